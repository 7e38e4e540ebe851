// The cassette effect on a trapped audio thread: randomised parameter
// blocks (with missing and non-finite values), resets, bypassed blocks and
// host blocks up to twice the prepared size, with no allocation, free or lock.

#include "RealtimeTrap.h"

#include "fx/effects/cassette/CassetteRackProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace
{
using namespace marlume::fx;

// Draws all parameter blocks before the trap starts, then drives one processor per sample rate
// through 400 host blocks while the trap counts heap and lock calls. Each host block sets its
// parameters, may reset, and is then either processed or bypassed. The generator restarts from
// seed 3 for each rate, so all rates receive the same parameter sequence.
RackEffectParameterBlock randomBlock (std::mt19937& random)
{
    std::uniform_real_distribution<float> unit (0.0f, 1.0f);
    RackEffectParameterBlock block;
    for (int i = 135; i < 144; ++i)
        block.values[(std::size_t)i] = unit (random) * 1.4f - 0.2f;
    block.values[136] = unit (random) * 2.0f - 1.0f;
    // Must come after the range writes above, or they would replace the NaN placed in one of 135
    // to 143.
    if (unit (random) < 0.1f)
        block.values[(std::size_t) (135 + random() % 9)] = std::numeric_limits<float>::quiet_NaN();
    // A count of 140 leaves indices 140 to 143 outside the block, so they read as missing.
    block.count = unit (random) < 0.1f ? (int)(random() % 146) : 145;
    return block;
}
} // namespace

TEST (CassetteRealtime, ProcessingAllocatesAndLocksNothing)
{
    for (const auto rate : {44100.0, 96000.0, 192000.0})
    {
        RackProcessorCreationContext context;
        context.identity = {2, 1, "00112233445566778899aabbccddeeff"};
        context.slotIndex = 1;
        context.seed = 77;
        CassetteRackProcessor processor (context);
        processor.prepare ({rate, 256, 2});

        std::mt19937 random (3);
        std::vector<RackEffectParameterBlock> blocks;
        for (int b = 0; b < 400; ++b)
            blocks.push_back (randomBlock (random));
        juce::AudioBuffer<float> storage (2, 512);

        marlume::testing::RealtimeViolations violations;
        {
            marlume::testing::ScopedRealtimeTrap trap;
            for (int b = 0; b < 400; ++b)
            {
                processor.setParameterState (blocks[(std::size_t)b]);
                // Lengths stay within 1 to 512: block 6 gives 223, and block 7 gives 260, already
                // past the prepared 256.
                const auto n = 1 + (b * 37) % 512;
                auto* const* channels = storage.getArrayOfWritePointers();
                for (int c = 0; c < 2; ++c)
                    for (int i = 0; i < n; ++i)
                        channels[c][i] = std::sin (0.02f * (float)(i + 13 * b)) * (b % 50 == 0 ? 1.0e30f : 0.7f);
                juce::AudioBuffer<float> view (channels, 2, n);
                if (b % 29 == 0)
                    processor.reset();
                if (b % 31 == 0)
                    processor.processBypassed (view);
                else
                    processor.process (view);
            }
            // Read while the trap is still in scope; the expectations wait until it has ended
            // because a failure message may allocate.
            violations = trap.getViolations();
        }
        EXPECT_EQ (violations.allocations, 0) << rate;
        EXPECT_EQ (violations.frees, 0) << rate;
        EXPECT_EQ (violations.locks, 0) << rate;
    }
}
