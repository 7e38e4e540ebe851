// The micro-grain effect under the rack's rules: randomised runs with
// algorithm, trigger and hold changes, MIDI floods, hostile input and
// parameters and restores posted between blocks allocate and lock nothing on
// the audio side and stay finite within the effect's bound.

#include "fx/effects/micro_grain/MicroGrainRackProcessor.h"
#include "tests/fx/effects/micro_grain/MicroGrainProcessorRig.h"
#include "tests/fx/effects/micro_grain/MicroGrainTestSources.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/LockCounter.h"

#include <gtest/gtest.h>

#include <iterator>
#include <limits>
#include <string>
#include <random>

using namespace marlume;
using S = fx::MicroGrainParameterStore;

// One processor lives through all 1,500 rounds, so each round starts from the state the previous
// ones left behind. Rounds pick their special cases by remainders of different numbers, which lets
// the cases overlap in changing combinations.
TEST (MicroGrainProcessorRealtime, RandomisedRunsAllocateAndLockNothingAndStayBounded)
{
    // The fixed seeds here and on the generator below make a failing round come back on the next
    // run.
    test::MicroGrainRig rig (48000.0, 512, 0x5EED);
    auto& p = *rig.processor;
    std::mt19937 random (2024);
    std::uniform_real_distribution<float> unit (0.0f, 1.0f);
    const auto nan = std::numeric_limits<float>::quiet_NaN();
    const auto inf = std::numeric_limits<float>::infinity();
    const float specials[]{nan, inf, -inf, 1.0e30f, -1.0e30f, 1.0e-40f};
    // Scaling by 5.99 keeps the index in 0 to 5 even if the distribution rounds a draw up to
    // exactly 1.
    const auto special = [&]
    { return specials[(size_t)(unit (random) * 5.99f)]; };

    const auto loop = test::drumLoop (48000.0, 48000);
    juce::AudioBuffer<float> buffer (2, 512);
    std::size_t allocations = 0, locks = 0;
    float largest = 0.0f;
    bool finite = true;
    int restores = 0;

    for (int round = 0; round < 1500; ++round)
    {
        // Parameters: mostly sensible with a new setting now and then, some absurd, some missing.
        auto& block = rig.parameters;
        // A fresh block every 40 rounds also wipes out absurd values written since the last one.
        // The truncated draws give algorithms 0 to 10 and variations 0 to 3, while trigger source
        // and space mode step through their values in turn: round 120 gives source 0 and space
        // mode 1.
        if (round % 40 == 0)
            block = test::microGrainBlock ({{S::algorithmIndex, (float)(int)(unit (random) * 11.0f)}, {S::variationIndex, (float)(int)(unit (random) * 4.0f)}, {S::triggerSourceIndex, (float)(round / 40 % 3)}, {S::timeModeIndex, unit (random) < 0.5f ? 1.0f : 0.0f}, {S::spaceModeIndex, (float)(round / 80 % 4)}, {S::mixIndex, 0.5f + 0.5f * unit (random)}, {S::modDepthIndex, unit (random)}, {S::spaceIndex, unit (random)}, {S::filterCutoffIndex, 200.0f + 20000.0f * unit (random)}, {S::filterResonanceIndex, 0.5f + 11.5f * unit (random)}, {S::activityIndex, unit (random)}, {S::repeatsIndex, unit (random)}, {S::timeIndex, 0.3f * unit (random)}});
        // About three in ten parameters are overwritten, half of those from the specials and half
        // with values from -60 to 60. They stay until the next multiple of 40, so those of round
        // 97 last through round 119.
        if (round % 97 == 0)
            for (int i = S::firstIndex; i <= S::bypassIndex; ++i)
                if (unit (random) < 0.3f)
                    block.values[(size_t)i] = unit (random) < 0.5f ? special() : (unit (random) * 4.0f - 2.0f) * 30.0f;
        // Hold and bypass are written after the absurd values, so both stay exactly 0 or 1. Hold
        // alternates every 150 rounds, and bypass covers rounds 281 to 299 of each 300, while hold
        // is on.
        block.values[S::holdIndex] = (round / 150) % 2 == 1 ? 1.0f : 0.0f;
        block.values[S::bypassIndex] = round % 300 > 280 ? 1.0f : 0.0f;
        block.count = round % 53 == 0 ? (int)(unit (random) * 192.0f) : fx::RackEffectParameterBlock::capacity;

        // Tempo 0, NaN or absurd now and then; a MIDI flood now and then.
        rig.bpm = round % 31 == 0 ? 0.0 : (round % 37 == 0 ? std::numeric_limits<double>::quiet_NaN() : (round % 41 == 0 ? 1.0e6 : 90.0 + round % 60));
        // The length changes every round and cannot pass the 512 samples the rig was prepared for.
        const auto length = 1 + (int)(unit (random) * 511.0f);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < length; ++i)
            {
                const auto pick = unit (random);
                // Reading by rack position carries the loop on smoothly from one block to the
                // next, wrapping after its 48,000 samples.
                const auto v = loop.getSample (c, (int)((rig.position + i) % 48000));
                buffer.setSample (c, i, pick < 0.01f ? special() : (pick < 0.03f ? v * 40.0f : v));
            }

        // Message side, between blocks: restores and clears of the hold.
        if (round % 89 == 5)
        {
            // This sits outside the counters because building a snapshot may allocate. Stepping by
            // 89, an odd number, alternates the parity of the round and with it the snapshot's
            // rate.
            p.requestHoldRestore (test::makeSnapshot (round % 2 == 0 ? 44100.0 : 96000.0, 20000 + (std::uint32_t)round, test::sine (220.0, 44100.0)));
            ++restores;
        }
        else if (round % 211 == 7)
        {
            p.requestHoldClear();
        }

        {
            // Whatever runs inside this scope counts as audio-side work, so test data is prepared
            // before it and results are examined after it.
            test::ScopedAllocationCounter allocationCounter;
            test::ScopedLockCounter lockCounter;
            auto& context = *rig.blockContext;
            // The context is reused between rounds, so without this the events of an earlier flood
            // would be delivered again.
            context.eventCount = 0;
            if (round % 23 == 0)
                for (int e = 0; e < 512; ++e)
                {
                    auto& event = context.events[context.eventCount++];
                    event = {};
                    // The flood mixes note-offs, note-ons with velocity 0, which MIDI reads as
                    // note-offs, and real note-ons: events 0, 2 and 1 are the first of each.
                    event.data[0] = (std::uint8_t) (e % 3 == 0 ? 0x80 : 0x90);
                    event.data[1] = (std::uint8_t) (e % 128);
                    event.data[2] = (std::uint8_t) (e % 2 == 0 ? 0 : 100);
                    event.numBytes = 3;
                    // Offsets run from -2 to length + 2 and then start over, so events fall before
                    // and after the block and arrive out of time order.
                    event.sampleOffset = e % (length + 5) - 2;
                    event.sequence = (std::uint32_t) (round * 1000 + e);
                }
            context.host.positionJumped = round % 43 == 0;
            p.setParameterState (block);
            context.host.sampleRate = 48000.0;
            context.host.bpm = rig.bpm;
            context.host.rackSamplePosition = rig.position;
            context.host.numSamples = length;
            p.setBlockContext (context);

            // The view shares the buffer's samples, and JUCE keeps two channel pointers inside the
            // object, so making it adds nothing to the allocation count.
            juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), 2, 0, length);
            // The bypass test comes first, so a round divisible by both 19 and 29, such as 551, is
            // bypassed.
            if (round % 19 == 0)
                p.processBypassed (view);
            else if (round % 29 == 0)
                p.processTail (view);
            else
                p.process (view);
            // Resets fall in rounds 400, 801 and 1202, inside the counted scope, so they must not
            // allocate or lock either.
            if (round % 401 == 400)
                p.reset();
            (void)p.isTailActive();
            (void)p.getEstimatedTailSeconds();
            rig.position += length;
            allocations += allocationCounter.getCount();
            locks += lockCounter.getCount();
        }

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < length; ++i)
            {
                const auto v = buffer.getSample (c, i);
                // A separate flag is needed because std::max keeps its first argument when the
                // second is NaN, so a NaN would leave the peak unchanged.
                finite = finite && std::isfinite (v);
                largest = std::max (largest, std::abs (v));
            }
        // Collecting belongs to the message side and therefore happens after the counters have
        // closed.
        p.collectFinishedHoldRequests();
    }

    EXPECT_EQ (allocations, 0u);
    EXPECT_EQ (locks, 0u);
    EXPECT_TRUE (finite);
    EXPECT_LE (largest, 16.0f);
    // Restores are due in 17 rounds. This guards against a changed schedule that would let the
    // test pass without exercising them.
    EXPECT_GT (restores, 10);
}

// Each of the 32 combinations gets a fresh rig, so no state leaks from one to the next. Without
// toggling, every block goes through process; with it, odd blocks go through processBypassed.
TEST (MicroGrainProcessorRealtime, HostileInputAtTheRateAndBlockExtremesStaysFinite)
{
    // The layers' octave readers (each filtering its own stream) and
    // a dense cloud whose grains mostly wait: NaN, infinities, denormals and
    // ±32 in the input, at 22.05, 44.1, 192 and 384 kHz, in blocks of 1 and
    // 4,096 samples, with the bypass on throughout or toggled every block.
    const auto nan = std::numeric_limits<float>::quiet_NaN();
    const auto inf = std::numeric_limits<float>::infinity();
    const float specials[]{nan, inf, -inf, 1.0e-40f, -1.0e-42f, 32.0f, -32.0f};
    const std::initializer_list<std::pair<int, float>> settings[]{
        {{S::mixIndex, 1.0f}},
        {{S::mixIndex, 1.0f}, {S::algorithmIndex, 3.0f}, {S::variationIndex, 1.0f}, {S::activityIndex, 1.0f}, {S::timeIndex, 0.0f}, {S::modDepthIndex, 1.0f}},
    };
    for (const double rate : {22050.0, 44100.0, 192000.0, 384000.0})
        for (const int blockSize : {1, 4096})
            for (std::size_t setting = 0; setting < std::size (settings); ++setting)
                for (const bool toggled : {false, true})
                {
                    test::MicroGrainRig rig (rate, blockSize, 0xBADF00D);
                    rig.parameters = test::microGrainBlock (settings[setting]);
                    auto audio = test::drumLoop (rate, (int)(1.5 * rate));
                    // Left and right take neighbouring entries: NaN and infinity at sample 0, then
                    // infinity and minus infinity at 997. Even the shortest run, 33,075 samples,
                    // has 34 such positions, so every entry reaches both channels.
                    for (int i = 0; i < audio.getNumSamples(); i += 997)
                        for (int c = 0; c < 2; ++c)
                            audio.setSample (c, i, specials[(std::size_t)(i / 997 + c) % std::size (specials)]);

                    std::size_t allocations = 0, locks = 0;
                    {
                        test::ScopedAllocationCounter allocationCounter;
                        test::ScopedLockCounter lockCounter;
                        // The last block may be shorter: 576,000 samples at 384 kHz end in a block
                        // of 2,560 after 140 full ones.
                        for (int start = 0, b = 0; start < audio.getNumSamples(); start += blockSize, ++b)
                            rig.block (audio, start, std::min (blockSize, audio.getNumSamples() - start), {},
                                       toggled && b % 2 == 1 ? test::MicroGrainRig::Call::bypassed : test::MicroGrainRig::Call::process);
                        allocations = allocationCounter.getCount();
                        locks = lockCounter.getCount();
                    }

                    bool finite = true;
                    float largest = 0.0f;
                    for (int c = 0; c < 2; ++c)
                        for (int i = 0; i < audio.getNumSamples(); ++i)
                        {
                            finite = finite && std::isfinite (audio.getSample (c, i));
                            largest = std::max (largest, std::abs (audio.getSample (c, i)));
                        }
                    // The label is built once the counters are gone, since joining strings can
                    // allocate.
                    const auto where = "rate " + std::to_string (rate) + ", block " + std::to_string (blockSize) + ", setting " + std::to_string (setting)
                                       + (toggled ? ", bypass toggled" : "");
                    EXPECT_EQ (allocations, 0u) << where;
                    EXPECT_EQ (locks, 0u) << where;
                    EXPECT_TRUE (finite) << where;
                    EXPECT_LE (largest, 16.0f) << where;
                    // Silence would pass the finite and peak checks, so the second half must also
                    // carry some energy.
                    EXPECT_GT (test::energy (audio, audio.getNumSamples() / 2), 0.0) << "the effect sounds, " << where;
                }
}
