/*
 * Checks how edits to modulation routes are applied, refused and undone; the routes are child rows
 * of a root tree inside the processor's parameter state. Test rows are written straight into that
 * tree without undo, so the undo history shows what the operations recorded. Each edit answers
 * applied, skipped when the request no longer fits the rows or would change nothing, or busy while
 * the state lock is held elsewhere. Menu-style edits find a row by a key of index, source and
 * target, while connection edits take the row's tree itself. Where a test holds the lock, it calls
 * release() before it touches the tree again.
 */
#include "modulation/AssignmentState.h"
#include "support/HostHoldsState.h"
#include "plugin/ModulationRouteOperations.h"
#include "support/ProcessorFixture.h"

#include <future>
#include <limits>
#include <thread>

namespace state = marlume::modulation::assignment_state;
using Operations = marlume::product::ModulationRouteOperations;
using Outcome = Operations::Outcome;

// The helpers reach into the processor's parameter tree directly, while operations works on the
// same tree through the processor, so each side sees the other's writes at once.
class ModulationRouteOperationsTest : public marlume::test::ProcessorFixture
{
protected:
    // The initialiser dereferences processor while the fixture object is being constructed, so the
    // base class must have created it in its constructor, before SetUp runs.
    Operations operations { *processor };

    // Creates the root if needed and fills the row with amount 0.5, polarity 0 and enabled. The
    // null undo manager keeps this setup out of the undo history. Tests add rows in ascending
    // order from 0, so the row number equals the child position that row() looks up.
    void addRoute (int row, int source, int target)
    {
        auto tree = processor->getParameterState().state;
        auto root = state::getOrCreateRoot (tree, nullptr);
        auto entry = state::ensureRow (root, row, nullptr);
        state::setRowProperties (entry, source, target, 0.5f, 0, true, nullptr);
    }

    // Looks the row up afresh on each call, so it follows a replaced root or shifted rows. The
    // returned ValueTree is a handle to shared data: setting a property on it changes the stored
    // row. An index past the end gives an invalid tree.
    juce::ValueTree row (int index) { return state::getRoot (processor->getParameterState().state).getChild (index); }
};

// Bypasses and then removes three routes of source 4, with a route of source 5 beside them to show
// that rows outside the key list stay as they were.
TEST_F (ModulationRouteOperationsTest, AllRoutesOfASourceChangeInOneUndoStep)
{
    for (int i = 0; i < 3; ++i)
        addRoute (i, 4, 23 + i);
    addRoute (3, 5, 23);
    auto& undo = processor->getUndoManager();
    undo.clearUndoHistory();

    // A key is row, source, target. Row 3 shares target 23 with the first key but has source 5 and
    // is not listed.
    const std::vector<Operations::RowKey> keys { { 0, 4, 23 }, { 1, 4, 24 }, { 2, 4, 25 } };
    EXPECT_EQ (operations.bypassAll (keys), Outcome::applied);
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE (state::isEnabled (row (i), true));
    // The second argument differs from the expected result, here and in the other reads of this
    // kind, so a getter that merely handed it back would fail the check.
    EXPECT_TRUE (state::isEnabled (row (3), false));
    EXPECT_EQ (undo.getUndoDescription(), "Bypass modulators");

    bool replayed = false;
    // Passing true undoes. A single call has to bring back all three routes, which shows that the
    // bulk bypass was one step and not three.
    ASSERT_TRUE (processor->performUndoRedo (true, &replayed).wasOk());
    EXPECT_TRUE (replayed);
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE (state::isEnabled (row (i), false));

    EXPECT_EQ (operations.removeAll (keys), Outcome::applied);
    EXPECT_EQ (undo.getUndoDescription(), "Remove modulators");
    // Removal leaves the row in its place with amount 0, so the indexes of later rows, and keys
    // that name them, stay valid.
    EXPECT_EQ (state::getAmount (row (1), 1.0f), 0.0f);
}

// A key is a snapshot, so every operation has to compare it with the row's present source and
// target before writing.
TEST_F (ModulationRouteOperationsTest, ARowThatHoldsAnotherRouteNowIsSkipped)
{
    addRoute (0, 8, 23);
    addRoute (1, 8, 24);
    const std::vector<Operations::RowKey> keys { { 0, 8, 23 }, { 1, 8, 24 } };

    row (0).setProperty (state::targetProperty, 30, nullptr); // reused while a menu was open
    auto tree = processor->getParameterState().state;
    tree.removeChild (state::getRoot (tree), nullptr); // or a restore replaced every row
    addRoute (0, 2, 23);

    // The tree now has one row, 2 to 23. Key 0 agrees with it in row and target but not in source,
    // and key 1 points past the end, so the bulk call finds nothing to do either.
    EXPECT_EQ (operations.setEnabled (keys[0], false, true), Outcome::skipped);
    EXPECT_EQ (operations.bypassAll (keys), Outcome::skipped);
    EXPECT_TRUE (state::isEnabled (row (0), false));
    // Row numbers beyond both ends of the list are answered with skipped as well, so callers need
    // no range check of their own.
    EXPECT_EQ (operations.clear ({ 99999, 8, 23 }, true, true), Outcome::skipped);
    EXPECT_EQ (operations.setPolarity ({ -1, 8, 23 }, 1), Outcome::skipped);
}

// While the lock is held, operations must return at once with busy rather than wait or write.
TEST_F (ModulationRouteOperationsTest, BusyWhileAHostHoldsTheStateAndNothingChanges)
{
    addRoute (0, 8, 23);
    const std::vector<Operations::RowKey> keys { { 0, 8, 23 } };
    marlume::test::HostHoldsState host (processor->getStateLock());

    EXPECT_EQ (operations.setEnabled (keys[0], false, true), Outcome::busy);
    EXPECT_EQ (operations.setPolarity (keys[0], 1), Outcome::busy);
    // An empty optional means the state could not be read, which a caller can tell apart from an
    // empty list, meaning that there are no enabled routes.
    EXPECT_FALSE (operations.readEnabledRoutes().has_value());
    host.release();

    EXPECT_TRUE (state::isEnabled (row (0), false));
    // The same key works once the lock is free, so busy means try again, whereas skipped means the
    // key is out of date.
    EXPECT_EQ (operations.setPolarity (keys[0], 1), Outcome::applied);
    EXPECT_EQ (state::getPolarityIndex (row (0), 0), 1);
    EXPECT_EQ (processor->getUndoManager().getUndoDescription(), "Modulation polarity");
}

// Starts without any root, so the assignment has to create root and row together and undo has to
// take both effects back in one step.
TEST_F (ModulationRouteOperationsTest, AFirstAssignmentIsOneUndoStepThatLeavesNoRowBehind)
{
    auto tree = processor->getParameterState().state;
    tree.removeChild (state::getRoot (tree), nullptr);
    auto& undo = processor->getUndoManager();
    undo.clearUndoHistory();

    EXPECT_EQ (operations.assign (5, 23), Outcome::applied); // LFO 2
    ASSERT_EQ (state::getRoot (tree).getNumChildren(), 1);
    EXPECT_EQ (state::getSourceIndex (row (0), -1), 5);
    EXPECT_EQ (state::getTargetIndex (row (0), -1), 23);
    EXPECT_FLOAT_EQ (state::getAmount (row (0), 0.0f), 0.35f);
    EXPECT_EQ (state::getPolarityIndex (row (0), 0), 1);
    EXPECT_TRUE (state::isEnabled (row (0), false));
    EXPECT_EQ (undo.getUndoDescription(), "Assign modulation");

    ASSERT_TRUE (processor->performUndoRedo (true).wasOk());
    const auto root = state::getRoot (tree);
    // Undo may leave an empty root or none at all; what counts is that no row survives.
    EXPECT_TRUE (! root.isValid() || root.getNumChildren() == 0);
    // Nothing is left to undo, so creating the row and filling it did not become separate steps.
    EXPECT_FALSE (undo.canUndo());

    // An appended row (past a gap of reused rows) goes away with its step too.
    addRoute (0, 8, 23);
    undo.clearUndoHistory();
    // Row 0 is in use, so the new route is appended as row 1. Undoing it must bring the count back
    // from 2 to 1 and leave row 0 alone.
    EXPECT_EQ (operations.assign (0, 24), Outcome::applied);
    EXPECT_EQ (state::getPolarityIndex (row (1), -1), 0); // envelopes are unipolar
    ASSERT_TRUE (processor->performUndoRedo (true).wasOk());
    EXPECT_EQ (state::getRoot (tree).getNumChildren(), 1);
}

// Disabled rows come in two kinds, told apart by amount: a bypassed row keeps a real amount and
// still belongs to its pair, while a removed row has amount 0 and may be reused.
TEST_F (ModulationRouteOperationsTest, AssigningRevivesItsPairReusesRemovedRowsAndKeepsBypassedRoutes)
{
    addRoute (0, 8, 23);  // bypassed below: still has its amount
    addRoute (1, 9, 23);  // removed below: free
    addRoute (2, 4, 24);
    row (0).setProperty (state::enabledProperty, false, nullptr);
    row (1).setProperty (state::enabledProperty, false, nullptr);
    row (1).setProperty (state::amountProperty, 0.0f, nullptr);
    // Polarity 0 and amount -0.6 are set by hand so that a reset to the starting amount of 0.35
    // would show up in the checks on row 2.
    row (2).setProperty (state::polarityProperty, 0, nullptr);
    row (2).setProperty (state::amountProperty, -0.6f, nullptr);

    // Same pair: amount and polarity kept.
    EXPECT_EQ (operations.assign (4, 24), Outcome::applied);
    EXPECT_FLOAT_EQ (state::getAmount (row (2), 0.0f), -0.6f);
    EXPECT_EQ (state::getPolarityIndex (row (2), -1), 0);

    // A new pair takes the removed row 1, never the bypassed row 0.
    EXPECT_EQ (operations.assign (16, 30), Outcome::applied);
    EXPECT_EQ (state::getSourceIndex (row (0), -1), 8);
    EXPECT_EQ (state::getSourceIndex (row (1), -1), 16);
    EXPECT_EQ (state::getTargetIndex (row (1), -1), 30);

    // The bypassed pair revives with its amount; a removed pair with 0.35.
    EXPECT_EQ (operations.assign (8, 23), Outcome::applied);
    EXPECT_TRUE (state::isEnabled (row (0), false));
    EXPECT_FLOAT_EQ (state::getAmount (row (0), 0.0f), 0.5f);
    // An amount as small as 0.00005 counts as none: assigning the pair again raises it to 0.35,
    // yet the polarity set on the next line is kept.
    row (0).setProperty (state::amountProperty, 0.00005f, nullptr);
    row (0).setProperty (state::polarityProperty, 1, nullptr);
    EXPECT_EQ (operations.assign (8, 23), Outcome::applied);
    EXPECT_FLOAT_EQ (state::getAmount (row (0), 0.0f), 0.35f);
    EXPECT_EQ (state::getPolarityIndex (row (0), -1), 1);

    // Out-of-range sources clamp; waveform and unknown targets are refused
    // without an undo step.
    EXPECT_EQ (operations.assign (45, 31), Outcome::applied);
    // Rows 0 to 2 are all in use by now, so the route is appended as row 3. Source 45 is stored as
    // 29, the highest source index.
    EXPECT_EQ (state::getSourceIndex (row (3), -1), 29);
    auto& undo = processor->getUndoManager();
    undo.clearUndoHistory();
    // The count is taken before the refused calls, so a row appended and left empty by one of them
    // would be noticed.
    const auto rows = state::getRoot (processor->getParameterState().state).getNumChildren();
    for (const auto target : { 80, 81, 82, 83, -1, 1726 })
        EXPECT_EQ (operations.assign (4, target), Outcome::skipped) << target;
    EXPECT_FALSE (undo.canUndo());
    EXPECT_EQ (state::getRoot (processor->getParameterState().state).getNumChildren(), rows);
}

// clearTarget takes a target and a source; a source of -1 matches every source. Rows are chosen by
// being enabled, not by the size of their amount.
TEST_F (ModulationRouteOperationsTest, ClearingATargetRemovesEveryEnabledRouteOfIt)
{
    addRoute (0, 8, 23);
    addRoute (1, 9, 23);
    addRoute (2, 8, 24);
    row (1).setProperty (state::amountProperty, 0.00005f, nullptr); // too small for a badge, still cleared

    // Both row 0 and row 1 lead to target 23, but source 8 picks row 0 alone.
    EXPECT_EQ (operations.clearTarget (23, 8), Outcome::applied);
    EXPECT_FALSE (state::isEnabled (row (0), true));
    EXPECT_TRUE (state::isEnabled (row (1), false));
    EXPECT_EQ (processor->getUndoManager().getUndoDescription(), "Clear modulation");

    EXPECT_EQ (operations.clearTarget (23, -1), Outcome::applied);
    EXPECT_FALSE (state::isEnabled (row (1), true));
    EXPECT_EQ (state::getAmount (row (1), 1.0f), 0.0f);
    EXPECT_TRUE (state::isEnabled (row (2), false));
    // Both routes to target 23 are disabled now, so a repeated call finds nothing and reports
    // skipped.
    EXPECT_EQ (operations.clearTarget (23, -1), Outcome::skipped);
}

// The reader has to cope with whatever a saved state contains: it brings values into range, leaves
// out disabled rows and ignores children of another type.
TEST_F (ModulationRouteOperationsTest, ReadingRoutesClampsDamagedRowsAndKeepsNothingWhileBusy)
{
    addRoute (0, 8, 23);
    addRoute (1, 4, 24);
    addRoute (2, 4, 25);
    row (0).setProperty (state::sourceProperty, 99, nullptr);
    row (0).setProperty (state::targetProperty, -7, nullptr);
    row (0).setProperty (state::amountProperty, std::numeric_limits<double>::quiet_NaN(), nullptr);
    row (1).setProperty (state::amountProperty, 1.0e9, nullptr);
    row (1).setProperty (state::polarityProperty, 7, nullptr);
    row (2).setProperty (state::enabledProperty, false, nullptr);
    state::getRoot (processor->getParameterState().state).appendChild (juce::ValueTree ("foreign"), nullptr);

    auto routes = operations.readEnabledRoutes();
    ASSERT_TRUE (routes.has_value());
    // The root has four children: row 2 is disabled and the last one is foreign, which leaves rows
    // 0 and 1. Row 0 reads as source 99 to 29, target -7 to 0 and NaN to 0; row 1 as amount 1.0e9
    // to 1 and polarity 7 to 1.
    ASSERT_EQ (routes->size(), 2u);
    EXPECT_EQ ((*routes)[0].source, 29);
    EXPECT_EQ ((*routes)[0].target, 0);
    EXPECT_EQ ((*routes)[0].amount, 0.0f);
    EXPECT_EQ ((*routes)[1].row, 1);
    EXPECT_EQ ((*routes)[1].amount, 1.0f);
    EXPECT_EQ ((*routes)[1].polarity, 1);

    marlume::test::HostHoldsState host (processor->getStateLock());
    EXPECT_FALSE (operations.readEnabledRoutes().has_value());
    EXPECT_EQ (operations.assign (4, 23), Outcome::busy);
    EXPECT_EQ (operations.clearTarget (23, -1), Outcome::busy);
    host.release();
    // Three rows and the foreign child: the busy assign appended nothing.
    EXPECT_EQ (state::getRoot (processor->getParameterState().state).getNumChildren(), 4);
}

// Unlike the route edits, storing the curve editor's tree opens no undo step of its own, so the
// caller has to begin one first.
TEST_F (ModulationRouteOperationsTest, CurveEditorStateIsStoredAsTheGivenTreeInTheOpenStep)
{
    auto& undo = processor->getUndoManager();
    // Each call builds a new tree, so two calls with the same version give equal content in
    // different objects. ValueTree's == compares the object, not the content, which is what the
    // identity checks below rely on.
    const auto curves = [] (int version) {
        juce::ValueTree tree ("performance_curve_ui");
        tree.appendChild (juce::ValueTree ("key_curve", { { "version", version } }), nullptr);
        return tree;
    };

    ASSERT_TRUE (processor->beginUndoTransaction ("Edit performance sources"));
    const auto first = curves (1);
    EXPECT_EQ (operations.storeCurveEditorState (first), Outcome::applied);
    const auto stored = processor->getParameterState().state.getChildWithName ("performance_curve_ui");
    EXPECT_EQ (stored, first); // the very tree, so its owner hears undo and redo
    EXPECT_EQ (undo.getUndoDescription(), "Edit performance sources");

    // An equivalent tree changes nothing; a foreign type is refused.
    EXPECT_EQ (operations.storeCurveEditorState (curves (1)), Outcome::skipped);
    EXPECT_EQ (operations.storeCurveEditorState (juce::ValueTree ("key_curve")), Outcome::skipped);

    // A second transaction keeps the two stores apart: the first undo brings back the tree of
    // version 1, as the same object, and the second leaves no curve tree at all.
    ASSERT_TRUE (processor->beginUndoTransaction ("Edit performance sources"));
    EXPECT_EQ (operations.storeCurveEditorState (curves (2)), Outcome::applied);
    ASSERT_TRUE (undo.undo());
    EXPECT_EQ (processor->getParameterState().state.getChildWithName ("performance_curve_ui"), first);
    ASSERT_TRUE (undo.undo());
    EXPECT_FALSE (processor->getParameterState().state.getChildWithName ("performance_curve_ui").isValid());

    marlume::test::HostHoldsState host (processor->getStateLock());
    EXPECT_EQ (operations.storeCurveEditorState (curves (3)), Outcome::busy);
    host.release();
    EXPECT_FALSE (processor->getParameterState().state.getChildWithName ("performance_curve_ui").isValid());
}

//==============================================================================
// Connection lists

TEST_F (ModulationRouteOperationsTest, AConnectionDragIsOneStepAndADeletionItsOwn)
{
    addRoute (0, 0, 23);
    addRoute (1, 4, 23);
    auto& undo = processor->getUndoManager();
    undo.clearUndoHistory();
    // Keeps the handle instead of looking the row up again, because these edits identify a row by
    // its tree and must notice when it has left the root.
    const auto route = row (1);

    // Drag start opens the step, the moves add to it.
    EXPECT_EQ (operations.editConnection (route, { 0.2f, true, false, true }), Outcome::applied);
    // The braces hold amount, enabled, delete and start of a new step. With the last one false,
    // this write joins the step that is already open.
    EXPECT_EQ (operations.editConnection (route, { -0.4f, true, false, false }), Outcome::applied);
    EXPECT_EQ (operations.editConnection (route, { -0.7f, false, false, false }), Outcome::applied);
    EXPECT_FLOAT_EQ (state::getAmount (route, 0.0f), -0.7f);
    EXPECT_FALSE (state::isEnabled (route, true));
    EXPECT_EQ (undo.getUndoDescription(), "Edit connection");
    ASSERT_TRUE (undo.undo());
    // One undo passes over all three writes, from -0.7 straight back to the 0.5 set by addRoute.
    EXPECT_FLOAT_EQ (state::getAmount (route, 0.0f), 0.5f);
    EXPECT_TRUE (state::isEnabled (route, false));
    EXPECT_FALSE (undo.canUndo());

    // Here the row really leaves the root and the count drops from 2 to 1, unlike removeAll, which
    // keeps an emptied row. Undo must put the same tree back at index 1 so that handles held
    // elsewhere still refer to it.
    EXPECT_EQ (operations.editConnection (route, { 0.5f, true, true, true }), Outcome::applied);
    EXPECT_EQ (state::getRoot (processor->getParameterState().state).getNumChildren(), 1);
    EXPECT_EQ (undo.getUndoDescription(), "Delete connection");
    ASSERT_TRUE (undo.undo());
    EXPECT_EQ (row (1), route);

    // A removed row is no longer written.
    state::getRoot (processor->getParameterState().state).removeChild (route, nullptr);
    EXPECT_EQ (operations.editConnection (route, { 0.1f, true, false, true }), Outcome::skipped);
    EXPECT_FLOAT_EQ (state::getAmount (route, 0.0f), 0.5f);
}

// Same edit as editConnection, but with a check that the row's source is a macro and with amounts
// limited to -1 to 1.
TEST_F (ModulationRouteOperationsTest, MacroConnectionsEditOnlyMacroRowsWithFiniteAmounts)
{
    addRoute (0, 9, 23);  // macro 2
    addRoute (1, 4, 24);  // an LFO
    auto& undo = processor->getUndoManager();
    undo.clearUndoHistory();

    struct Case
    {
        float amount;
        float stored;
    };
    // The cases run in order on one row. 4 is stored as 1 and -1.0e9 as -1; NaN and infinity leave
    // the amount as it was, so they expect the -1 of the case before them. Reordering the list
    // would change those expectations.
    for (const auto c : { Case { 0.35f, 0.35f }, Case { 4.0f, 1.0f }, Case { -1.0e9f, -1.0f },
                          Case { std::numeric_limits<float>::quiet_NaN(), -1.0f },
                          Case { std::numeric_limits<float>::infinity(), -1.0f } })
    {
        EXPECT_EQ (operations.editMacroConnection (row (0), { c.amount, true, false, true }), Outcome::applied);
        EXPECT_FLOAT_EQ (state::getAmount (row (0), 0.0f), c.stored) << c.amount;
        EXPECT_EQ (undo.getUndoDescription(), "Edit Macro connection");
    }

    EXPECT_EQ (operations.editMacroConnection (row (1), { 0.1f, true, false, true }), Outcome::skipped);
    EXPECT_FLOAT_EQ (state::getAmount (row (1), 0.0f), 0.5f);

    // The row given another source after the list was made is left alone.
    const auto macroRow = row (0);
    // macroRow shares its data with row (0), so the new source shows through the old handle.
    // Source 2 is no macro, and even a delete request is then refused without an undo step.
    row (0).setProperty (state::sourceProperty, 2, nullptr);
    undo.clearUndoHistory();
    EXPECT_EQ (operations.editMacroConnection (macroRow, { 0.1f, true, true, true }), Outcome::skipped);
    EXPECT_FALSE (undo.canUndo());

    // Source 15 is a macro again, so the same request on the same handle now goes through and
    // removes the row.
    row (0).setProperty (state::sourceProperty, 15, nullptr);
    EXPECT_EQ (operations.editMacroConnection (macroRow, { 0.1f, true, true, true }), Outcome::applied);
    EXPECT_EQ (undo.getUndoDescription(), "Delete Macro connection");
    EXPECT_EQ (state::getRoot (processor->getParameterState().state).getNumChildren(), 1);
}

TEST_F (ModulationRouteOperationsTest, ABusyConnectionEditWritesNothingAndOpensNoStep)
{
    addRoute (0, 8, 23);
    auto& undo = processor->getUndoManager();
    undo.clearUndoHistory();
    const auto route = row (0);

    marlume::test::HostHoldsState host (processor->getStateLock());
    // The two requests would change amount and enabled flag and delete the row, so the checks
    // after release() cover each of these effects.
    EXPECT_EQ (operations.editConnection (route, { 0.1f, false, false, true }), Outcome::busy);
    EXPECT_EQ (operations.editMacroConnection (route, { 0.1f, false, true, true }), Outcome::busy);
    host.release();

    EXPECT_FLOAT_EQ (state::getAmount (route, 0.0f), 0.5f);
    EXPECT_TRUE (state::isEnabled (route, false));
    EXPECT_EQ (route.getParent(), state::getRoot (processor->getParameterState().state));
    EXPECT_FALSE (undo.canUndo());
}
