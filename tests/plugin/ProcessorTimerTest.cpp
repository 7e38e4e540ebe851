// The 30 Hz timer publishes what changed since its last tick: edits written
// straight into the state tree, their undo, and the OTT bypass the host
// automates; an unchanged tick publishes nothing (its cost is a benchmark).

#include "dsp/synth/DspEngine.h"
#include "modulation/AssignmentState.h"
#include "parameters/ParameterIds.h"
#include "support/ProcessorFixture.h"

namespace
{
namespace routes = marlume::modulation::assignment_state;
namespace ids = marlume::parameters::ids;

class ProcessorTimer : public marlume::test::ProcessorFixture
{
protected:
    void SetUp() override
    {
        processor->prepareToPlay (48000.0, 256);
        play (2);
    }

    /** Blocks and ticks, as a host playing with the editor closed. */
    void play (int ticks)
    {
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;
        for (int t = 0; t < ticks; ++t)
        {
            processor->processBlock (buffer, midi);
            processor->timerCallback();
        }
    }

    const marlume::fx::FxChainEntry* entryForSlot (int slotId)
    {
        published = processor->getEngine().getPublishedFxRackSnapshotForDiagnostics();
        for (int i = 0; i < published.count; ++i)
            if (published.entries[(size_t) i].slotIndex == slotId - 1)
                return &published.entries[(size_t) i];
        return nullptr;
    }

    marlume::fx::FxChainSnapshot published;
};
} // namespace

TEST_F (ProcessorTimer, ARouteWrittenIntoTheTreeAndItsUndoReachTheEngine)
{
    const auto before = processor->getPublishedModulationAssignmentCount();

    ASSERT_TRUE (processor->beginUndoTransaction ("Add route"));
    auto state = processor->getParameterState().state;
    auto root = routes::getOrCreateRoot (state, &processor->getUndoManager());
    juce::ValueTree row (routes::assignmentTreeType);
    row.setProperty (routes::sourceProperty, 4, nullptr);
    row.setProperty (routes::targetProperty, 1, nullptr);
    row.setProperty (routes::enabledProperty, true, nullptr);
    row.setProperty (routes::amountProperty, 0.5, nullptr);
    root.appendChild (row, &processor->getUndoManager());

    EXPECT_EQ (processor->getPublishedModulationAssignmentCount(), before) << "nothing publishes before the tick";
    play (1);
    EXPECT_EQ (processor->getPublishedModulationAssignmentCount(), before + 1);

    play (3);
    EXPECT_EQ (processor->getPublishedModulationAssignmentCount(), before + 1) << "unchanged ticks keep it";

    ASSERT_TRUE (processor->performUndoRedo (true).wasOk());
    play (1);
    EXPECT_EQ (processor->getPublishedModulationAssignmentCount(), before);
}

TEST_F (ProcessorTimer, TheRackFollowsTheTreeAndTheAutomatedOttBypass)
{
    processor->assignFxSlot (2, "ott", -1, 0, marlume::fx::ParallelFxBranch::A);
    play (3);
    const auto* entry = entryForSlot (2);
    ASSERT_NE (entry, nullptr);
    EXPECT_FALSE (entry->bypassed);

    // The host automates the bypass: no tree edit, only the parameter moves.
    auto* bypass = processor->getParameterState().getParameter (ids::fxRack::ott[1][24]);
    ASSERT_NE (bypass, nullptr);
    bypass->setValueNotifyingHost (1.0f);
    play (3);
    entry = entryForSlot (2);
    ASSERT_NE (entry, nullptr);
    EXPECT_TRUE (entry->bypassed);

    // Removing the slot straight in the tree (as undo of "Add effect" does).
    ASSERT_TRUE (processor->performUndoRedo (true).wasOk());
    play (3);
    EXPECT_EQ (entryForSlot (2), nullptr);
}

// A host that stops processing leaves the last publication unadopted; a rack
// edit then waits, without the layout being built again at every tick, and
// goes to the engine at the first tick after audio runs again.
TEST_F (ProcessorTimer, ARackEditWhileNoAudioRunsWaitsUnbuiltForTheAudio)
{
    processor->assignFxSlot (2, "ott", -1, 0, marlume::fx::ParallelFxBranch::A);
    processor->timerCallback(); // published; no block adopts it
    ASSERT_NE (entryForSlot (2), nullptr) << "the published chain holds the first edit";

    processor->assignFxSlot (3, "bbd_chorus", -1, 0, marlume::fx::ParallelFxBranch::A);
    const auto builds = processor->getFxRackLayoutBuildsForDebug();
    for (int tick = 0; tick < 30; ++tick)
        processor->timerCallback();
    EXPECT_EQ (processor->getFxRackLayoutBuildsForDebug(), builds) << "a second of ticks without audio builds nothing";
    EXPECT_EQ (entryForSlot (3), nullptr);

    play (2);
    EXPECT_NE (entryForSlot (3), nullptr) << "the edit goes once the audio has adopted the last publication";
    EXPECT_NE (entryForSlot (2), nullptr);
}
