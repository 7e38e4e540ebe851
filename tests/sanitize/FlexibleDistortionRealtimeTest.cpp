// The flexible distortion on a trapped audio thread: randomised parameter
// blocks (missing, non-finite and out-of-range values, a new mode every few
// blocks), resets, bypassed blocks, hostile samples and host blocks up to
// twice the prepared size, with no allocation, free or lock.

#include "RealtimeTrap.h"

#include "fx/effects/flexible_distortion/FlexibleDistortionRackProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace
{
using namespace marlume::fx;

// Feeds a distortion processor prebuilt random parameter blocks and partly non-finite audio, once
// per sample rate, and checks both the trap's counters and the output samples. Parameters are set
// before the optional reset, so a reset block already runs with its new values. Vectors, buffer
// and processor are set up before the trap begins, which leaves only the per-block work to be
// counted.
RackEffectParameterBlock randomBlock (std::mt19937& random, int index)
{
    std::uniform_real_distribution<float> unit (0.0f, 1.0f);
    RackEffectParameterBlock block;
    // The centre steps through 0 to 8, holding each for three blocks: blocks 3 to 5 give 1, and
    // block 27 wraps to 0. The added offset keeps the value within half a step, so it is rarely a
    // whole number.
    block.values[41] = (float)(index / 3 % 9) + unit (random) - 0.5f;
    // Default spread of -0.2 to 1.2, slightly beyond 0 to 1 on both sides; the lines below
    // overwrite the indices that need another range.
    for (int i = 42; i <= 57; ++i)
        block.values[(std::size_t)i] = unit (random) * 1.4f - 0.2f;
    block.values[43] = unit (random) * 2.0f - 1.0f;
    block.values[44] = unit (random) * 2.0f - 1.0f;
    block.values[47] = (float)(random() % 5);
    block.values[48] = 20.0f + unit (random) * 20000.0f;
    block.values[49] = 0.35f + unit (random) * 17.65f;
    block.values[50] = (float)(random() % 5);
    block.values[51] = 20.0f + unit (random) * 20000.0f;
    block.values[52] = 0.35f + unit (random) * 17.65f;
    if (unit (random) < 0.1f)
        block.values[(std::size_t) (41 + random() % 17)] = std::numeric_limits<float>::quiet_NaN();
    // A short count of 58 or 59 still covers 41 to 57, while 41 or less leaves all of them
    // missing.
    block.count = unit (random) < 0.1f ? (int)(random() % 60) : 145;
    return block;
}
} // namespace

TEST (FlexibleDistortionRealtime, ProcessingAllocatesAndLocksNothing)
{
    for (const auto rate : {44100.0, 96000.0, 192000.0})
    {
        RackProcessorCreationContext context;
        context.identity = {5, 1, "00112233445566778899aabbccddeeff"};
        context.slotIndex = 4;
        context.seed = 91;
        FlexibleDistortionRackProcessor processor (context);
        processor.prepare ({rate, 256, 2});

        std::mt19937 random (5);
        std::vector<RackEffectParameterBlock> blocks;
        for (int b = 0; b < 400; ++b)
            blocks.push_back (randomBlock (random, b));
        juce::AudioBuffer<float> storage (2, 512);

        marlume::testing::RealtimeViolations violations;
        {
            marlume::testing::ScopedRealtimeTrap trap;
            for (int b = 0; b < 400; ++b)
            {
                processor.setParameterState (blocks[(std::size_t)b]);
                const auto n = 1 + (b * 37) % 512;
                auto* const* channels = storage.getArrayOfWritePointers();
                // Block 200 mixes infinities at every seventh sample with sines scaled by 1e30,
                // and it goes through process().
                for (int c = 0; c < 2; ++c)
                    for (int i = 0; i < n; ++i)
                        channels[c][i] = b % 50 == 0 && i % 7 == 0 ? std::numeric_limits<float>::infinity()
                                                                   : std::sin (0.02f * (float)(i + 13 * b)) * (b % 40 == 0 ? 1.0e30f : 0.7f);
                juce::AudioBuffer<float> view (channels, 2, n);
                if (b % 29 == 0)
                    processor.reset();
                if (b % 31 == 0)
                    processor.processBypassed (view);
                else
                    processor.process (view);
                // The bound holds for bypassed blocks too: block 0 is a single infinite sample
                // sent through processBypassed(). These checks run under the trap, so they must
                // not allocate when they pass.
                for (int c = 0; c < 2; ++c)
                    for (int i = 0; i < n; ++i)
                        ASSERT_TRUE (std::isfinite (channels[c][i]) && std::abs (channels[c][i]) <= 16.0f);
            }
            violations = trap.getViolations();
        }
        EXPECT_EQ (violations.allocations, 0) << rate;
        EXPECT_EQ (violations.frees, 0) << rate;
        EXPECT_EQ (violations.locks, 0) << rate;
    }
}
