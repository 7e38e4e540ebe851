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
    proposal.patched = proposal.baseline.createCopy();
    proposal.undoName = "Capture Macro 1 endpoints";
    proposal.parameterIds = {"master_volume"};
    proposal.macro = 1;
    authoring::parameterNode (proposal.patched, "master_volume").setProperty ("value", base, nullptr);

    const auto source = authoring::sourceIndexForMacro (1);
    const auto target = authoring::targetForParameter ("master_volume");
    auto matrix = rows::getOrCreateRoot (proposal.patched, nullptr);
    const auto existing = rows::findAssignmentRow (matrix, source, target);
    auto row = rows::ensureRow (matrix, existing >= 0 ? existing : matrix.getNumChildren(), nullptr);
    rows::setRowProperties (row, source, target, (float)(1.0 - base), 0, true, nullptr);
    return proposal;
}
} // namespace

TEST (AuthoringApplyStress, ApplyUndoAndRedoWhileTheHostSavesAndRestores)
{
    juce::ScopedJuceInitialiser_GUI juce;
    MARLUMEAudioProcessor processor;

    juce::MemoryBlock initial;
    processor.getStateInformation (initial);

    std::atomic<bool> running{true};
    std::atomic<int> hostTurns{0};
    std::thread host ([&]
                      {
        while (running.load())
        {
            juce::MemoryBlock saved;
            processor.getStateInformation (saved);
            if (hostTurns.load() % 8 == 7)
                processor.setStateInformation (initial.getData(), (int) initial.getSize());
            ++hostTurns;
            std::this_thread::sleep_for (std::chrono::microseconds (300)); // lets the message thread take its turn
        } });

    int applied = 0, undone = 0, redone = 0;
    for (int i = 0; i < 200; ++i)
    {
        if (processor.applyPresetAuthoringProposal (makeCapture (processor, 0.1 + 0.004 * i), {}).wasOk())
            ++applied;

        bool replayed = false;
        if (processor.performUndoRedo (true, &replayed).wasOk() && replayed)
            ++undone;
        if (processor.performUndoRedo (false, &replayed).wasOk() && replayed)
            ++redone;
    }

    running = false;
    host.join();

    EXPECT_GT (hostTurns.load(), 0);
    EXPECT_GT (applied, 0);
    EXPECT_GT (undone, 0);
    EXPECT_GT (redone, 0);
}
