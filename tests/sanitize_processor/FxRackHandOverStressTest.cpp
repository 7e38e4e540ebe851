// Under ThreadSanitizer: the message thread republishes the rack's chain as
// fast as it can while the audio thread takes a chain per block and walks it
// twice, as the engine does (the pitch-tracking scan, then the processing).
// Every published chain carries one tag in all its entries; a torn copy would
// mix tags, and a race on the chain memory fails the sanitizer.

#include "fx/FxRackEngine.h"
#include "fx/RackEffectProcessor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

TEST (FxRackHandOverStress, EveryBlockRunsOneWholeChain)
{
    marlume::fx::FxRackEngine rack;
    rack.setProcessSpec ({ 48000.0, 256, 2 });
    const marlume::fx::FxRackEngine::ProcessorFactory registry = [] (const juce::String&, const marlume::fx::RackProcessorCreationContext&)
    { return std::unique_ptr<marlume::fx::RackEffectProcessor>(); };

    constexpr std::int64_t publications = 20000;
    std::atomic<bool> done { false };

    std::thread message ([&]
    {
        for (std::int64_t tag = 1; tag <= publications; ++tag)
        {
            marlume::fx::FxRackLayout layout;
            layout.count = (std::uint8_t) (1 + tag % 16);
            for (int i = 0; i < layout.count; ++i)
            {
                auto& slot = layout.slots[(size_t) i];
                slot.slotId = i + 1;
                slot.generation = tag;
                slot.instanceUuid = "slot";
                slot.type = "stereo_delay";
            }
            EXPECT_TRUE (rack.synchronise (layout, registry));
        }
        done = true;
    });

    std::uint64_t lastSequence = 0;
    int blocks = 0, torn = 0, wentBack = 0;
    while (! done.load() || rack.getConsumedSequence() < (std::uint64_t) publications)
    {
        const auto& snapshot = rack.acquireProcessingSnapshot();
        const auto count = snapshot.chain.entryCount;

        for (int pass = 0; pass < 2; ++pass)
            for (int i = 0; i < count; ++i)
                if (snapshot.chain.entries[(size_t) i].generation != (std::int64_t) snapshot.sequence
                    || count != 1 + (int) (snapshot.sequence % 16))
                    ++torn;

        if (snapshot.sequence < lastSequence)
            ++wentBack;
        lastSequence = snapshot.sequence;
        ++blocks;
    }

    message.join();
    EXPECT_EQ (torn, 0);
    EXPECT_EQ (wentBack, 0);
    EXPECT_EQ (lastSequence, (std::uint64_t) publications);
    EXPECT_GT (blocks, 0);
}
