/*
 * Drives applyWithUndo through callbacks that read and write a one-property tree, and checks the
 * written values, the error text and the undo history. A proposal is applied only while the live
 * state still equals its baseline; undo then writes the baseline and redo the final state. Refused
 * or failed applies must leave no undo step behind. The last case checks the guard that decides
 * whether matrix rows of a given tree may be patched.
 */
#include "presets/authoring/MatrixPatchContext.h"
#include "presets/authoring/ProposalApply.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
using namespace marlume::presets::authoring;

/** A proposal over a tiny state: "v" 1 in the baseline, 2 in the patch. The
    "live" tree stands for the processor's state; the steps record what they
    were asked to write. */
class ApplyWithUndo : public ::testing::Test
{
protected:
    juce::UndoManager undoManager;
    // Has to stand before proposal, whose initialiser calls makeProposal and writes to this tree.
    juce::ValueTree live{"MARLUME"};
    Proposal proposal = makeProposal();
    // Holds accepted writes only; a refused one returns before it is recorded.
    std::vector<int> written;
    bool refuseWrites = false;
    // Refuses only the value 1, the baseline, so the apply itself goes through and just the way
    // back fails.
    bool refuseRollback = false;

    CurrentState currentState = [this]
    { return live.createCopy(); };
    ApplyState applyState = [this] (const juce::ValueTree& tree)
    {
        const auto value = (int)tree.getProperty ("v");
        if (refuseWrites || (refuseRollback && value == 1))
            return false;

        written.push_back (value);
        // Written without the undo manager, so that the write adds no action of its own to the
        // history.
        live.setProperty ("v", tree.getProperty ("v"), nullptr);
        return true;
    };
    BeginTransaction beginTransaction = [this] (const juce::String& name)
    { undoManager.beginNewTransaction (name); };

    Proposal makeProposal()
    {
        live.setProperty ("v", 1, nullptr);
        Proposal p;
        p.baseline = live.createCopy();
        p.proposed = live.createCopy();
        p.proposed.setProperty ("v", 2, nullptr);
        p.undoName = "Step";
        p.parameterIds = {"v"};
        return p;
    }

    juce::String apply (AfterApply after = nullptr)
    {
        const auto result = applyWithUndo (proposal, undoManager, currentState, applyState, beginTransaction, std::move (after));
        return result.wasOk() ? "ok" : result.getErrorMessage();
    }
};

TEST_F (ApplyWithUndo, RefusalsLeaveNoStep)
{
    auto invalid = proposal;
    invalid.proposed = {};
    EXPECT_EQ (applyWithUndo (invalid, undoManager, currentState, applyState, beginTransaction, nullptr).getErrorMessage(), "Invalid proposal");
    EXPECT_EQ (applyWithUndo (proposal, undoManager, nullptr, applyState, beginTransaction, nullptr).getErrorMessage(), "Missing apply callbacks");

    // "v" still matches the baseline; one additional property is enough to make the proposal
    // outdated. Removing it below makes the states equal again.
    live.setProperty ("other", 1, nullptr);
    EXPECT_EQ (apply(), "Preset changed since capture; capture again before Apply");
    live.removeProperty ("other", nullptr);

    refuseWrites = true;
    EXPECT_EQ (apply(), "Parent rejected state apply");
    // Holds for all the refusals above, since they share this undo manager.
    EXPECT_FALSE (undoManager.canUndo());
    EXPECT_TRUE (written.empty());
}

TEST_F (ApplyWithUndo, AFailedAfterStepRollsBackAndSaysSo)
{
    EXPECT_EQ (apply ([] (juce::ValueTree&)
                      { return juce::Result::fail ("Disk full"); }),
               "Disk full");
    // The patch is written first, then the after step fails and the baseline is written back: 2,
    // then 1.
    EXPECT_EQ (written, (std::vector<int>{2, 1}));
    EXPECT_EQ ((int)live["v"], 1);
    EXPECT_FALSE (undoManager.canUndo());

    // Now 2 is accepted and the write of 1 is refused, so the live tree keeps 2. There must be no
    // undo step even then.
    refuseRollback = true;
    EXPECT_EQ (apply ([] (juce::ValueTree&)
                      { return juce::Result::fail ("Disk full"); }),
               "Disk full; rollback failed");
    EXPECT_FALSE (undoManager.canUndo());
}

TEST_F (ApplyWithUndo, TheAfterStepRunsOnceAndItsStateIsWhatRedoWrites)
{
    int afterRuns = 0;
    ASSERT_EQ (apply ([&] (juce::ValueTree& target)
                      {
                          ++afterRuns;
                          target.setProperty ("v", 3, nullptr);
                          return juce::Result::ok(); }),
               "ok");
    EXPECT_EQ (undoManager.getUndoDescriptions(), juce::StringArray ("Step"));

    ASSERT_TRUE (undoManager.undo());
    ASSERT_TRUE (undoManager.redo());
    EXPECT_EQ (afterRuns, 1);
    // The apply writes 2, undo writes 1 and redo writes 3, the value the after step left in its
    // target. That change is not written during the apply itself, and redo does not run the step
    // again.
    EXPECT_EQ (written, (std::vector<int>{2, 1, 3}));

    // A new edit after the apply gets a transaction of its own.
    live.setProperty ("w", 1, &undoManager);
    EXPECT_EQ (undoManager.getUndoDescriptions().size(), 2);
}

TEST_F (ApplyWithUndo, NothingIsAppliedFromInsideUndoOrRedo)
{
    // Calls back in the middle of its own undo, which is the only moment at which the apply below
    // is attempted.
    struct Reentrant : juce::UndoableAction
    {
        std::function<void()> during;
        bool perform() override { return true; }
        bool undo() override
        {
            during();
            return true;
        }
    };

    juce::String inside;
    // The undo manager takes ownership in perform and deletes the action, so it must not be
    // deleted here.
    auto* action = new Reentrant();
    action->during = [&]
    { inside = apply(); };
    undoManager.perform (action);
    undoManager.undo();
    EXPECT_EQ (inside, "Cannot apply during Undo/Redo");
}

TEST (MatrixPatchContextGuard, RefusesRowsItDoesNotKnow)
{
    juce::ValueTree live ("MARLUME");
    live.appendChild (juce::ValueTree ("mod_assignments"), nullptr);

    Proposal proposal;
    proposal.baseline = live.createCopy();
    proposal.proposed = live.createCopy();
    proposal.proposed.getChildWithName ("mod_assignments").appendChild (juce::ValueTree ("mod_assignment").setProperty ("source", 8, nullptr), nullptr);

    MatrixPatchContext context (live, proposal);
    EXPECT_TRUE (context.canApply (live, proposal.proposed));
    // Equal content is not enough: the context accepts the tree it was built with, not a copy of
    // it.
    EXPECT_FALSE (context.canApply (live.createCopy(), proposal.proposed)); // another state
    EXPECT_FALSE (context.canApply (live, juce::ValueTree ("MARLUME")));   // rows of neither tree

    // A matrix replaced meanwhile (a preset load, say) is never patched.
    live.removeAllChildren (nullptr);
    // The new matrix is as empty as the old one but is another node, so the context must refuse
    // it.
    live.appendChild (juce::ValueTree ("mod_assignments"), nullptr);
    EXPECT_FALSE (context.canApply (live, proposal.proposed));
}
} // namespace
