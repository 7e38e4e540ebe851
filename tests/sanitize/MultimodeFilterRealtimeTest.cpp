// The multimode filter on a trapped audio thread: random modes (so comb and
// formant transitions), non-finite and missing block values, hostile pitch
// states, bypass fades, resets and removal tails, with no allocation, free
// or lock.

#include "RealtimeTrap.h"

#include "fx/effects/multimode_filter/MultimodeFilterRackProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace
{
using namespace marlume::fx;

// Runs a filter processor through 600 prepared pairs of parameter block and host context at each
// sample rate, with the trap active only around the processing loop. Parameters and host context
// are set before any reset, and each host block then takes exactly one of three paths: bypass,
// tail or normal processing. A shared telemetry flag is flipped along the way, so the processor
// meets both of its states.
RackEffectParameterBlock randomBlock (std::mt19937& random)
{
    std::uniform_real_distribution<float> unit (0.0f, 1.0f);
    RackEffectParameterBlock block;
    block.values[77] = (float)(random() % 13) - 1.0f;
    block.values[78] = 20.0f + unit (random) * 21000.0f;
    for (int i = 79; i <= 82; ++i)
        block.values[(std::size_t)i] = unit (random) * 1.2f - 0.1f;
    block.values[83] = unit (random) * 4.5f;
    block.values[84] = unit (random) < 0.2f ? 1.0f : 0.0f;
    block.values[85] = unit (random) * 60.0f - 30.0f;
    if (unit (random) < 0.1f)
        block.values[(std::size_t) (77 + random() % 9)] = std::numeric_limits<float>::quiet_NaN();
    // Short counts run from 0 to 89: 80 keeps only 77 to 79 of the filter's values, and 86 or more
    // keeps all nine.
    block.count = unit (random) < 0.1f ? (int)(random() % 90) : 145;
    return block;
}

// Fields are drawn independently, so contradictory states occur, such as a valid one with no
// voices or with a NaN note. The weight is either -1 or between 0 and 3, which also goes beyond 1.
GlobalPitchTrackingState randomPitch (std::mt19937& random)
{
    std::uniform_real_distribution<float> unit (0.0f, 1.0f);
    GlobalPitchTrackingState p;
    p.note = unit (random) < 0.1f ? std::numeric_limits<float>::quiet_NaN() : unit (random) * 100.0f + 10.0f;
    p.latestNote = unit (random) * 127.0f;
    p.weight = unit (random) < 0.1f ? -1.0f : unit (random) * 3.0f;
    p.voiceCount = (int)(random() % 8);
    p.valid = unit (random) < 0.7f;
    return p;
}
} // namespace

TEST (MultimodeFilterRealtime, ProcessingAllocatesAndLocksNothing)
{
    for (const auto rate : {44100.0, 96000.0})
    {
        // The context hands the processor pointers to the bank and the flag, so both are declared
        // first and outlive it.
        MultimodeFilterTelemetryBank bank;
        std::atomic<bool> telemetry{true};
        RackProcessorCreationContext context;
        context.identity = {2, 1, "00112233445566778899aabbccddeeff"};
        context.slotIndex = 1;
        context.filterTelemetry = &bank;
        context.telemetryEnabled = &telemetry;
        MultimodeFilterRackProcessor processor (context);
        processor.prepare ({rate, 512, 2});

        std::mt19937 random (3);
        std::vector<RackEffectParameterBlock> blocks;
        std::vector<RackHostContext> hosts;
        // Blocks and pitch states take turns drawing from one generator, so an extra draw in
        // either helper shifts all later values of both.
        for (int b = 0; b < 600; ++b)
        {
            blocks.push_back (randomBlock (random));
            RackHostContext host;
            host.globalPitchTracking = randomPitch (random);
            hosts.push_back (host);
        }
        juce::AudioBuffer<float> storage (2, 512);

        marlume::testing::RealtimeViolations violations;
        {
            marlume::testing::ScopedRealtimeTrap trap;
            for (int b = 0; b < 600; ++b)
            {
                processor.setParameterState (blocks[(std::size_t)b]);
                processor.setHostContext (hosts[(std::size_t)b]);
                // As 37 and 512 share no factor, blocks 0 to 511 use each length from 1 to 512
                // once, never exceeding the prepared size.
                const auto n = 1 + (b * 37) % 512;
                auto* const* channels = storage.getArrayOfWritePointers();
                // Block 0 has a single sample and so no infinity; the first one arrives in block
                // 50, which is 315 samples long.
                for (int c = 0; c < 2; ++c)
                    for (int i = 0; i < n; ++i)
                        channels[c][i] = b % 50 == 0 && i == 3 ? std::numeric_limits<float>::infinity()
                                                               : std::sin (0.02f * (float)(i + 13 * b)) * 0.7f;
                juce::AudioBuffer<float> view (channels, 2, n);
                if (b % 29 == 0)
                    processor.reset();
                if (b % 31 == 0)
                    processor.processBypassed (view);
                else if (b % 47 == 0)
                {
                    // The tail call gets silence as input, so the sine written above has to be
                    // cleared first. Block 0 also divides by 47 but has already taken the bypass
                    // branch.
                    view.clear();
                    processor.processTail (view);
                }
                else
                    processor.process (view);
                // Flips after processing: block 0 runs with telemetry on, blocks 1 to 23 with it
                // off, and 24 to 46 with it on again.
                if (b % 23 == 0)
                    telemetry = !telemetry.load();
            }
            violations = trap.getViolations();
        }
        EXPECT_EQ (violations.allocations, 0) << rate;
        EXPECT_EQ (violations.frees, 0) << rate;
        EXPECT_EQ (violations.locks, 0) << rate;
    }
}
