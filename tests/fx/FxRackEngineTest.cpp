#include "fx/FxRackEngine.h"
#include "fx/RackEffectProcessor.h"

#include <gtest/gtest.h>

namespace
{
using marlume::fx::FxRackEngine;
using marlume::fx::FxRackLayout;

/** A rack of `count` slots whose every entry carries the generation `tag`. */
FxRackLayout layoutTagged (int count, std::int64_t tag)
{
    FxRackLayout layout;
    for (int i = 0; i < count; ++i)
    {
        auto& slot = layout.slots[(size_t) i];
        slot.slotId = i + 1;
        slot.generation = tag;
        slot.instanceUuid = "slot-" + juce::String (i + 1);
        slot.type = "stereo_delay";
        slot.order = i;
    }
    layout.count = (std::uint8_t) count;
    return layout;
}

void expectChain (const FxRackEngine::ProcessingSnapshot& snapshot, std::uint64_t sequence, int count, std::int64_t tag)
{
    EXPECT_EQ (snapshot.sequence, sequence);
    ASSERT_EQ (snapshot.chain.entryCount, count);
    for (int i = 0; i < count; ++i)
    {
        EXPECT_EQ (snapshot.chain.entries[(size_t) i].generation, tag) << i;
        EXPECT_EQ (snapshot.chain.entries[(size_t) i].slotIndex, i) << i;
    }
}
} // namespace

TEST (FxRackEngine, ABlockKeepsItsChainWhileTwoMoreArePublished)
{
    const FxRackEngine::ProcessorFactory registry = [] (const juce::String&, const marlume::fx::RackProcessorCreationContext&)
    { return std::unique_ptr<marlume::fx::RackEffectProcessor>(); };
    FxRackEngine rack;
    EXPECT_FALSE (rack.synchronise (layoutTagged (3, 1), registry)) << "not prepared";

    rack.setProcessSpec ({ 48000.0, 512, 2 });
    ASSERT_TRUE (rack.synchronise (layoutTagged (3, 1), registry));
    EXPECT_FALSE (rack.synchronise (layoutTagged (3, 1), registry)) << "same arrangement";

    // The audio thread takes chain 1 for its block ...
    const auto& running = rack.acquireProcessingSnapshot();
    expectChain (running, 1, 3, 1);
    EXPECT_EQ (rack.getConsumedSequence(), 1u);

    // ... while the message thread publishes twice.
    ASSERT_TRUE (rack.synchronise (layoutTagged (5, 2), registry));
    ASSERT_TRUE (rack.synchronise (layoutTagged (2, 3), registry));
    expectChain (running, 1, 3, 1);
    expectChain (rack.getPublishedSnapshot(), 3, 2, 3);
    EXPECT_EQ (rack.getConsumedSequence(), 1u);

    // The next block runs the newest chain; chain 2 was never run.
    expectChain (rack.acquireProcessingSnapshot(), 3, 2, 3);
    EXPECT_EQ (rack.getConsumedSequence(), 3u);
    expectChain (rack.acquireProcessingSnapshot(), 3, 2, 3);
}

TEST (FxRackEngine, DroppedMidiEventsAddUp)
{
    FxRackEngine rack;
    rack.setProcessSpec ({ 48000.0, 64, 2 });
    juce::AudioBuffer<float> buffer (2, 64);
    FxRackEngine::ParameterBlocks blocks {};
    marlume::fx::RackMidiEventBlock events;
    events.droppedCount = 7;

    const auto& snapshot = rack.acquireProcessingSnapshot();
    rack.processInternal (buffer, blocks, {}, events, snapshot);
    rack.processInternal (buffer, blocks, {}, events, snapshot);
    EXPECT_EQ (rack.getDroppedMidiEventCount(), 14u);
}
