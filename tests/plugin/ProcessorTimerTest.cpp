// The timer publishes what changed since its last tick: edits written
// straight into the state tree, their undo, and the OTT bypass the host
// automates; an unchanged tick publishes nothing (its cost is a benchmark).

#include "dsp/synth/DspEngine.h"
#include "modulation/AssignmentState.h"
#include "parameters/ParameterIds.h"
#include "support/ProcessorFixture.h"

#include <functional>
#include <utility>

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
// edit then waits, without the layout being built again at every tick (and
// with the timer dozing), and goes to the engine at the first tick after
// audio runs again.
TEST_F (ProcessorTimer, ARackEditWhileNoAudioRunsWaitsUnbuiltForTheAudio)
{
    processor->assignFxSlot (2, "ott", -1, 0, marlume::fx::ParallelFxBranch::A);
    processor->timerCallback(); // published; no block adopts it
    ASSERT_NE (entryForSlot (2), nullptr) << "the published chain holds the first edit";

    processor->assignFxSlot (3, "bbd_chorus", -1, 0, marlume::fx::ParallelFxBranch::A);
    const auto builds = processor->getFxRackLayoutBuildsForDebug();
    for (int tick = 0; tick <= MARLUMEAudioProcessor::quietTicksBeforeDozing; ++tick)
        processor->timerCallback();
    EXPECT_EQ (processor->getFxRackLayoutBuildsForDebug(), builds) << "a second of ticks without audio builds nothing";
    EXPECT_EQ (entryForSlot (3), nullptr);
    EXPECT_TRUE (processor->isTimerDozing()) << "the waiting edit keeps the timer awake for nothing";

    play (2);
    EXPECT_FALSE (processor->isTimerDozing());
    EXPECT_NE (entryForSlot (3), nullptr) << "the edit goes once the audio has adopted the last publication";
    EXPECT_NE (entryForSlot (2), nullptr);
}

// With no audio and nothing changing the timer dozes, and whatever can give
// it work wakes it at the tick after: a block, a host parameter, a tree edit.
TEST_F (ProcessorTimer, DozesAfterASecondOfNothingAndWakesForABlockAParameterOrATreeEdit)
{
    const auto activeInterval = 1000 / MARLUMEAudioProcessor::activeTimerHz;
    const auto dozingInterval = 1000 / MARLUMEAudioProcessor::dozingTimerHz;

    play (MARLUMEAudioProcessor::quietTicksBeforeDozing + 5);
    EXPECT_FALSE (processor->isTimerDozing()) << "blocks keep it awake";
    EXPECT_EQ (processor->getTimerInterval(), activeInterval);

    const std::pair<const char*, std::function<void()>> wakers[] {
        { "block", [this] { juce::AudioBuffer<float> b (2, 256); juce::MidiBuffer m; processor->processBlock (b, m); } },
        { "parameter", [this] {
             auto* cutoff = processor->getParameterState().getParameter ("filter_cutoff");
             cutoff->setValueNotifyingHost (cutoff->getValue() > 0.5f ? 0.2f : 0.8f);
         } },
        { "tree edit", [this] {
             auto state = processor->getParameterState().state;
             routes::getOrCreateRoot (state, nullptr).appendChild (juce::ValueTree (routes::assignmentTreeType), nullptr);
         } },
    };

    for (const auto& [name, wake] : wakers)
    {
        SCOPED_TRACE (name);
        for (int tick = 0; tick < MARLUMEAudioProcessor::quietTicksBeforeDozing; ++tick)
            processor->timerCallback();
        ASSERT_TRUE (processor->isTimerDozing());
        EXPECT_EQ (processor->getTimerInterval(), dozingInterval);

        wake();
        processor->timerCallback();
        EXPECT_FALSE (processor->isTimerDozing());
        EXPECT_EQ (processor->getTimerInterval(), activeInterval);
    }
}
