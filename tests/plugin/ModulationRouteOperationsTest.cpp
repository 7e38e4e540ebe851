#include "modulation/AssignmentState.h"
#include "plugin/ModulationRouteOperations.h"
#include "support/ProcessorFixture.h"

#include <future>
#include <thread>

namespace state = marlume::modulation::assignment_state;
using Operations = marlume::product::ModulationRouteOperations;
using Outcome = Operations::Outcome;

class ModulationRouteOperationsTest : public marlume::test::ProcessorFixture
{
protected:
    Operations operations { *processor };

    void addRoute (int row, int source, int target)
    {
        auto tree = processor->getParameterState().state;
        auto root = state::getOrCreateRoot (tree, nullptr);
        auto entry = state::ensureRow (root, row, nullptr);
        state::setRowProperties (entry, source, target, 0.5f, 0, true, nullptr);
    }

    juce::ValueTree row (int index) { return state::getRoot (processor->getParameterState().state).getChild (index); }
};

TEST_F (ModulationRouteOperationsTest, AllRoutesOfASourceChangeInOneUndoStep)
{
    for (int i = 0; i < 3; ++i)
        addRoute (i, 4, 23 + i);
    addRoute (3, 5, 23);
    auto& undo = processor->getUndoManager();
    undo.clearUndoHistory();

    const auto keys = operations.getRowsOfSource (4);
    ASSERT_EQ (keys.size(), 3u);
    EXPECT_EQ (operations.bypassAll (keys), Outcome::applied);
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE (state::isEnabled (row (i), true));
    EXPECT_TRUE (state::isEnabled (row (3), false));
    EXPECT_EQ (undo.getUndoDescription(), "Bypass modulators");

    bool replayed = false;
    ASSERT_TRUE (processor->performUndoRedo (true, &replayed).wasOk());
    EXPECT_TRUE (replayed);
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE (state::isEnabled (row (i), false));

    EXPECT_EQ (operations.removeAll (keys), Outcome::applied);
    EXPECT_EQ (undo.getUndoDescription(), "Remove modulators");
    EXPECT_EQ (state::getAmount (row (1), 1.0f), 0.0f);
}

TEST_F (ModulationRouteOperationsTest, ARowThatHoldsAnotherRouteNowIsSkipped)
{
    addRoute (0, 8, 23);
    addRoute (1, 8, 24);
    const auto keys = operations.getRowsOfSource (8);

    row (0).setProperty (state::targetProperty, 30, nullptr); // reused while a menu was open
    auto tree = processor->getParameterState().state;
    tree.removeChild (state::getRoot (tree), nullptr); // or a restore replaced every row
    addRoute (0, 2, 23);

    EXPECT_EQ (operations.setEnabled (keys[0], false, true), Outcome::skipped);
    EXPECT_EQ (operations.bypassAll (keys), Outcome::skipped);
    EXPECT_TRUE (state::isEnabled (row (0), false));
    EXPECT_EQ (operations.clear ({ 99999, 8, 23 }, true, true), Outcome::skipped);
    EXPECT_EQ (operations.setPolarity ({ -1, 8, 23 }, 1), Outcome::skipped);
}

TEST_F (ModulationRouteOperationsTest, BusyWhileAHostHoldsTheStateAndNothingChanges)
{
    addRoute (0, 8, 23);
    const auto keys = operations.getRowsOfSource (8);
    std::promise<void> held, release;
    std::thread host ([&] {
        const juce::ScopedLock lock (processor->getStateLock());
        held.set_value();
        release.get_future().wait();
    });
    held.get_future().wait();

    EXPECT_EQ (operations.setEnabled (keys[0], false, true), Outcome::busy);
    EXPECT_EQ (operations.setPolarity (keys[0], 1), Outcome::busy);
    EXPECT_TRUE (operations.getRowsOfSource (8).empty());
    release.set_value();
    host.join();

    EXPECT_TRUE (state::isEnabled (row (0), false));
    EXPECT_EQ (operations.setPolarity (keys[0], 1), Outcome::applied);
    EXPECT_EQ (state::getPolarityIndex (row (0), 0), 1);
    EXPECT_EQ (processor->getUndoManager().getUndoDescription(), "Modulation polarity");
}
