// Under ThreadSanitizer: the message thread applies preset authoring
// proposals and undoes and redoes them while a host thread saves and
// restores the state. Apply and every replayed step take the processor's
// state lock (trying, never waiting), so a step either runs whole or answers
// that the state is busy; a host restore in between makes the next apply
// refuse its stale proposal. Nothing may race and the history must never be
// lost to a step that met a busy lock.

#include "../support/ScopedPresetFolders.h" // HOME in a scratch folder for the whole process
#include "modulation/AssignmentState.h"
#include "plugin/PluginProcessor.h"
#include "presets/authoring/AuthoringRules.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace
{
namespace authoring = marlume::presets::authoring;
namespace rows = marlume::modulation::assignment_state;

/** Macro 1 captures master_volume at `base`, reusing its route when there is one. */
authoring::Proposal makeCapture (MARLUMEAudioProcessor& processor, double base)
{
    // An editor captures on the message thread; here the host thread may be
    // replacing the tree meanwhile, so the test reads it under the lock.
    const juce::ScopedLock lock (processor.getStateLock());

    authoring::Proposal proposal;
    proposal.baseline = authoring::capture (processor.getValueTreeState()).state;
    proposal.proposed = proposal.baseline.createCopy();
    proposal.undoName = "Capture Macro 1 endpoints";
    proposal.parameterIds = {"master_volume"};
    proposal.macroNumber = 1;
    authoring::parameterNode (proposal.proposed, "master_volume").setProperty ("value", base, nullptr);

    const auto source = authoring::sourceIndexForMacro (1);
    const auto target = authoring::targetForParameter ("master_volume");
    auto matrix = rows::getOrCreateRoot (proposal.proposed, nullptr);
    const auto existing = rows::findAssignmentRow (matrix, source, target);
    auto row = rows::ensureRow (matrix, existing >= 0 ? existing : matrix.getNumChildren(), nullptr);
    rows::setRowProperties (row, source, target, (float)(1.0 - base), 0, true, nullptr);
    return proposal;
}

/** The host: saves the state again and again and restores the first save
    when asked, pausing between turns as a host does between its calls. */
void hostLoop (MARLUMEAudioProcessor& processor, const juce::MemoryBlock& initial, std::atomic<bool>& running,
               std::atomic<bool>& restoreRequested, std::atomic<int>& turns)
{
    while (running.load())
    {
        juce::MemoryBlock saved;
        processor.getStateInformation (saved);
        if (restoreRequested.exchange (false))
            processor.setStateInformation (initial.getData(), (int)initial.getSize());
        ++turns;
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }
}

/** The message thread never waits for the lock: a busy answer is retried a
    moment later, as a user would click again. */
template <typename Operation>
juce::Result untilNotBusy (Operation&& operation)
{
    for (int attempt = 0;; ++attempt)
    {
        const auto result = operation();
        if (result.wasOk() || !result.getErrorMessage().contains ("busy") || attempt == 200)
            return result;
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
}
} // namespace

TEST (AuthoringApplyStress, ApplyUndoAndRedoWhileTheHostSavesAndRestores)
{
    juce::ScopedJuceInitialiser_GUI juce;
    MARLUMEAudioProcessor processor;

    juce::MemoryBlock initial;
    processor.getStateInformation (initial);

    std::atomic<bool> running{true}, restoreRequested{false};
    std::atomic<int> hostTurns{0};
    std::thread host (hostLoop, std::ref (processor), std::cref (initial), std::ref (running), std::ref (restoreRequested),
                      std::ref (hostTurns));

    // Every fifth round asks the host for a restore, which lands somewhere in
    // that round; the other rounds find the history their apply made.
    int applied = 0, undone = 0, redone = 0;
    for (int i = 0; i < 30; ++i)
    {
        if (i % 5 == 4)
            restoreRequested = true;

        const auto proposal = makeCapture (processor, 0.1 + 0.01 * i);
        if (untilNotBusy ([&]
                          { return processor.applyPresetAuthoringProposal (proposal, {}); })
                .wasOk())
            ++applied;

        bool replayed = false;
        const auto undo = untilNotBusy ([&]
                                        { return processor.performUndoRedo (true, &replayed); });
        undone += undo.wasOk() && replayed ? 1 : 0;
        const auto redo = untilNotBusy ([&]
                                        { return processor.performUndoRedo (false, &replayed); });
        redone += redo.wasOk() && replayed ? 1 : 0;
    }

    // On a busy machine the host thread may not have had a turn yet.
    const auto giveUpAt = std::chrono::steady_clock::now() + std::chrono::minutes (1);
    while (hostTurns.load() == 0 && std::chrono::steady_clock::now() < giveUpAt)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));

    running = false;
    host.join();

    EXPECT_GT (hostTurns.load(), 0);
    EXPECT_GT (applied, 0);
    EXPECT_GT (undone, 0);
    EXPECT_GT (redone, 0);
}
