/*
 * Runs the route operations against a real processor and checks three things: the returned
 * outcome, the rows in the state tree and the undo history. Applied means something was written,
 * skipped means the request was refused or changed nothing, and busy means the state lock was held
 * elsewhere. Edits and deletions carry a key of row index, source and target, which must match
 * what the row holds at that moment. Rows used as a starting point are written without the undo
 * manager, so they add no steps of their own.
 */
#include "modulation/AssignmentState.h"
#include "support/HostHoldsState.h"
#include "modulation/RouteExpression.h"
#include "plugin/ModulationRouteOperations.h"
#include "support/ProcessorFixture.h"

#include <future>
#include <limits>
#include <thread>

// The matrix page's edits: named undo steps, rows named by the route they
// held, nothing written while a host holds the state.
namespace
{
namespace state = marlume::modulation::assignment_state;
using Operations = marlume::product::ModulationRouteOperations;
using Outcome = Operations::Outcome;
using Values = Operations::MatrixRowValues;

class MatrixRouteOperations : public marlume::test::ProcessorFixture
{
protected:
    // These initialisers run during construction, before SetUp, so the base fixture must already
    // have created the processor in its constructor.
    Operations operations { *processor };
    juce::UndoManager& undo = processor->getUndoManager();

    // Looks the root up again on each call, so a test sees the current tree after an edit or undo
    // rather than an old handle.
    juce::ValueTree root() { return state::getRoot (processor->getParameterState().state); }
    juce::ValueTree row (int index) { return root().getChild (index); }

    // Appends a row straight to the state, past the checks of the operations. Polarity 1 and
    // enabled are fixed here, and the tests rely on them when they build an equal edit.
    void addRow (int source, int target, float amount = 0.5f)
    {
        auto tree = processor->getParameterState().state;
        auto r = state::getOrCreateRoot (tree, nullptr);
        auto entry = state::ensureRow (r, r.getNumChildren(), nullptr);
        state::setRowProperties (entry, source, target, amount, 1, true, nullptr);
    }
};
} // namespace

TEST_F (MatrixRouteOperations, AddingToAnEmptyStateIsOneStepThatUndoesToNothing)
{
    ASSERT_EQ (root().getNumChildren(), 0);
    undo.clearUndoHistory();
    int index = -1;
    EXPECT_EQ (operations.addMatrixRoute (4, 1, 1, &index), Outcome::applied);
    EXPECT_EQ (index, 0);
    const auto added = row (0);
    // The fallbacks passed to these getters differ from the expected values, so a missing property
    // fails the test instead of passing by default.
    EXPECT_EQ (state::getSourceIndex (added, -1), 4);
    EXPECT_EQ (state::getTargetIndex (added, -1), 1);
    EXPECT_EQ (state::getAmount (added, 1.0f), 0.0f);
    EXPECT_EQ (state::getPolarityIndex (added, 0), 1);
    EXPECT_TRUE (state::isEnabled (added, false));
    EXPECT_EQ (undo.getUndoDescription(), "Add modulation route");

    undo.undo();
    EXPECT_EQ (root().getNumChildren(), 0);
    // One undo emptied the history, so creating the root and filling the row belonged to the same
    // step.
    EXPECT_FALSE (undo.canUndo());

    // Refused: nothing to undo afterwards.
    for (const auto& [source, target] : { std::pair { 4, 0 }, { 4, 81 }, { 4, 1726 }, { 4, -1 }, { 30, 1 }, { -1, 1 } })
        EXPECT_EQ (operations.addMatrixRoute (source, target, 0), Outcome::skipped) << source << " -> " << target;
    // A refused target or source must not leave an empty step behind, which would cost the user an
    // undo that does nothing.
    EXPECT_FALSE (undo.canUndo());
}

TEST_F (MatrixRouteOperations, ARowEditIsOneNamedStepAndAStaleOrEqualEditWritesNothing)
{
    addRow (4, 23);
    undo.clearUndoHistory();
    const Operations::RowKey key { 0, 4, 23 };

    // These values equal what addRow wrote; the nullopt at the end does not count as a change. The
    // -1 in the next edit does, and is stored as via_source.
    EXPECT_EQ (operations.editMatrixRow (key, Values { 4, 23, 0.5f, 1, true, std::nullopt }, "Edit matrix row"), Outcome::skipped);
    EXPECT_FALSE (undo.canUndo()) << "an equal edit opens no step";

    EXPECT_EQ (operations.editMatrixRow (key, Values { 4, 23, 0.25f, 0, true, -1 }, "Edit matrix row"), Outcome::applied);
    EXPECT_EQ (undo.getUndoDescription(), "Edit matrix row");
    EXPECT_EQ (state::getAmount (row (0), 0.0f), 0.25f);
    EXPECT_EQ (row (0).getProperty ("via_source"), juce::var (-1));

    // The row now holds another route: a key of the old one is stale.
    EXPECT_EQ (operations.editMatrixRow ({ 0, 4, 24 }, Values { 5, 24, 0.1f, 0, true, {} }, "Edit matrix row"), Outcome::skipped);
    // The source and target are right but there is no row 3, so the route is not searched for at
    // other positions.
    EXPECT_EQ (operations.editMatrixRow ({ 3, 4, 23 }, Values { 5, 23, 0.1f, 0, true, {} }, "Edit matrix row"), Outcome::skipped);
    EXPECT_EQ (state::getSourceIndex (row (0), -1), 4);

    // Typed depths that are not numbers never reach the state.
    EXPECT_EQ (operations.editMatrixRow (key, Values { 4, 23, std::numeric_limits<float>::quiet_NaN(), 0, false, {} }, "Edit matrix row"),
               Outcome::applied);
    // The rest of that edit went through: the depth keeps its earlier 0.25 while the row is
    // switched off.
    EXPECT_EQ (state::getAmount (row (0), 0.0f), 0.25f);
    EXPECT_FALSE (state::isEnabled (row (0), true));
}

TEST_F (MatrixRouteOperations, ANewSourceResetsTheExpressionAndWaveformTargetsAreKeptNotChosen)
{
    addRow (4, 23);
    marlume::modulation::RouteExpression shaped;
    shaped.remapEnabled = true;
    shaped.remapCurve = 0.5f;
    shaped.viaSource = 6;
    EXPECT_EQ (operations.setRouteExpression ({ 0, 4, 23 }, shaped, "Edit route expression"), Outcome::applied);
    EXPECT_EQ (undo.getUndoDescription(), "Edit route expression");
    EXPECT_EQ (operations.setRouteExpression ({ 0, 4, 23 }, shaped, "Edit route expression"), Outcome::skipped);

    // The source goes from 4 to 5 and all else stays equal, so the cleared remap below comes from
    // the source change alone.
    EXPECT_EQ (operations.editMatrixRow ({ 0, 4, 23 }, Values { 5, 23, 0.5f, 1, true, std::nullopt }, "Edit matrix row"), Outcome::applied);
    const auto reset = marlume::modulation::RouteExpression::fromState (row (0), 30);
    EXPECT_FALSE (reset.remapEnabled);
    EXPECT_EQ (reset.remapCurve, 0.0f);

    // The key now names source 5, since the edit above changed the row. Moving a route to target
    // 81 is refused.
    EXPECT_EQ (operations.editMatrixRow ({ 0, 5, 23 }, Values { 5, 81, 0.5f, 1, true, {} }, "Edit matrix row"), Outcome::skipped);
    // Written directly because addMatrixRoute refuses target 81; it becomes row 1.
    addRow (4, 81);
    EXPECT_EQ (operations.editMatrixRow ({ 1, 4, 81 }, Values { 4, 81, -0.5f, 1, true, {} }, "Edit matrix row"), Outcome::applied)
        << "a legacy waveform route stays editable in its other columns";
}

TEST_F (MatrixRouteOperations, DeletingIsOneStepAndEverythingWaitsWhileAHostHoldsTheState)
{
    addRow (4, 23);
    addRow (5, 24);
    undo.clearUndoHistory();
    {
        // Holds the state lock while the operations are called. They must return busy at once
        // rather than wait, as the lock is not released until after the last call.
        marlume::test::HostHoldsState host (processor->getStateLock());
        EXPECT_EQ (operations.deleteMatrixRoute ({ 0, 4, 23 }), Outcome::busy);
        EXPECT_EQ (operations.addMatrixRoute (4, 1, 1), Outcome::busy);
        EXPECT_EQ (operations.editMatrixRow ({ 0, 4, 23 }, Values { 4, 23, 0.1f, 1, true, {} }, "Edit matrix row"), Outcome::busy);
        EXPECT_EQ (operations.setRouteExpression ({ 0, 4, 23 }, {}, {}), Outcome::busy);
        host.release();
    }
    EXPECT_EQ (root().getNumChildren(), 2);
    EXPECT_FALSE (undo.canUndo());

    // Route 5 to 24 does exist, but in row 1; the key says row 0, so nothing is deleted.
    EXPECT_EQ (operations.deleteMatrixRoute ({ 0, 5, 24 }), Outcome::skipped);
    EXPECT_EQ (operations.deleteMatrixRoute ({ 0, 4, 23 }), Outcome::applied);
    EXPECT_EQ (undo.getUndoDescription(), "Delete modulation route");
    // The later route moved up to index 0, so a key made for it before the deletion no longer
    // matches.
    EXPECT_EQ (state::getSourceIndex (row (0), -1), 5);
    undo.undo();
    EXPECT_EQ (root().getNumChildren(), 2);
}
