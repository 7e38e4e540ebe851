// The time-based effects under the rack's rules: untouched buffers
// when they cannot run, finite bounded output from hostile input and
// parameters, and no allocation or lock on the audio thread.

#include "fx/effects/EffectDescriptors.h"
#include "fx/effects/algorithmic_reverb/AlgorithmicReverbRackProcessor.h"
#include "fx/effects/bbd_chorus/BbdChorusRackProcessor.h"
#include "fx/effects/rotary/RotaryRackProcessor.h"
#include "fx/effects/stereo_delay/StereoDelayRackProcessor.h"
#include "tests/fx/effects/EffectTestSupport.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/LockCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <random>

using namespace marlume;
using namespace marlume::test;

namespace
{
struct Kind
{
    const char* name;
    fx::FxDescriptor (*describe)();
    int bankKind;
    float bound;
    std::pair<int, int> indices;   // the block range the effect reads
    bool hasTail;                  // processes a rack-bypassed buffer even when it is quiet
    bool quietPassThrough = false; ///< bypassed (by the rack or by itself) while quiet, passes the buffer on untouched; checked whenever it rings
    bool holdsBypassedInput = false; ///< a rack-bypassed buffer it passes on comes out held as its running path takes it in
};

const Kind kinds[]{
    {"stereo_delay", fx::createStereoDelayDescriptor, 3, 32.0f, {21, 57}, true},
    {"ping_pong_delay", fx::createPingPongDelayDescriptor, 4, 32.0f, {86, 99}, true},
    {"bbd_chorus", fx::createBbdChorusDescriptor, 9, 8.0f, {125, 129}, false, false, true},
    {"rotary", fx::createRotaryDescriptor, 10, 8.0f, {130, 134}, false, false, true},
    // The dry signal is held to ±32 and the wet to ±4; bypassed and quiet, it
    // passes the buffer on untouched.
    {"shimmer_reverb", fx::createShimmerDescriptor, 1, 36.0f, {0, 57}, false},
    // The dry signal passes as it came (only finiteness counts); bypassed and
    // quiet, it passes the buffer on untouched.
    {"algorithmic_reverb", fx::createAlgorithmicReverbDescriptor, 2, std::numeric_limits<float>::max(), {10, 57}, false, true},
    // The dry signal is held to ±16, and so is every stage of the wet.
    {"micro_grain", fx::createMicroGrainDescriptor, 6, 16.0f, {59, 76}, true},
};

std::unique_ptr<fx::RackEffectProcessor> create (const Kind& kind, int slot = 4)
{
    const auto descriptor = kind.describe();
    EXPECT_TRUE (descriptor.isComplete()) << kind.name;
    EXPECT_NE (descriptor.createEditor (fx::RackEditorCreationContext{}), nullptr) << kind.name;
    return descriptor.createProcessor (makeRackCreationContext (slot));
}

juce::AudioBuffer<float> noise (int channels, int samples, std::uint32_t seed)
{
    juce::AudioBuffer<float> buffer (channels, samples);
    std::mt19937 random (seed);
    std::uniform_real_distribution<float> value (-1.0f, 1.0f);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < samples; ++i)
            buffer.setSample (c, i, value (random));
    return buffer;
}

bool identical (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    for (int c = 0; c < a.getNumChannels(); ++c)
        for (int i = 0; i < a.getNumSamples(); ++i)
            if (std::memcmp (a.getReadPointer (c) + i, b.getReadPointer (c) + i, sizeof (float)) != 0)
                return false;
    return true;
}
} // namespace

TEST (RackTimeEffects, DescriptorsCreateTheirProcessors)
{
    for (const auto& kind : kinds)
    {
        const auto processor = create (kind);
        ASSERT_NE (processor, nullptr) << kind.name;
        EXPECT_EQ (processor->getParameterBankKind(), kind.bankKind) << kind.name;
        EXPECT_EQ (processor->getParameterBankIndex(), 3) << kind.name;
        EXPECT_EQ (processor->getLatencySamples(), 0) << kind.name;
    }
}

TEST (RackTimeEffects, UnpreparedMonoOrEmptyBuffersPassUntouched)
{
    for (const auto& kind : kinds)
    {
        // Never prepared, or prepared for a spec it cannot run.
        for (const auto spec : {fx::RackProcessSpec{0.0, 512, 2}, fx::RackProcessSpec{48000.0, 0, 2}, fx::RackProcessSpec{48000.0, 512, 1}})
        {
            auto processor = create (kind);
            processor->setParameterState (effectBlock());
            processor->prepare (spec);
            auto buffer = noise (2, 256, 1);
            const auto copy = buffer;
            processor->process (buffer);
            processor->processBypassed (buffer);
            EXPECT_TRUE (identical (buffer, copy)) << kind.name << " rate " << spec.sampleRate << " channels " << spec.numChannels;
        }

        auto processor = create (kind);
        processor->setParameterState (effectBlock());
        processor->prepare (stereoSpec());
        auto mono = noise (1, 256, 2);
        const auto monoCopy = mono;
        processor->process (mono);
        EXPECT_TRUE (identical (mono, monoCopy)) << kind.name;

        juce::AudioBuffer<float> empty (2, 0);
        processor->process (empty);
    }
}

TEST (RackTimeEffects, HostileBlocksStayFiniteAndAllocateAndLockNothing)
{
    for (const auto& kind : kinds)
    {
        auto processor = create (kind);
        processor->setParameterState (effectBlock());
        processor->prepare (stereoSpec (48000.0, 512));

        std::mt19937 random (1234);
        std::uniform_real_distribution<float> unit (0.0f, 1.0f);
        const float specials[]{std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(), 1.0e30f, -1.0e30f, 1.0e-40f};
        auto buffer = noise (2, 512, 3);
        auto block = effectBlock();
        float largest = 0.0f;
        bool allFinite = true;

        ScopedAllocationCounter allocations;
        ScopedLockCounter locks;
        for (int round = 0; round < 300; ++round)
        {
            // Random parameters, some absurd, some missing.
            for (int i = kind.indices.first; i <= kind.indices.second; ++i)
            {
                const auto pick = unit (random);
                block.values[(size_t)i] = pick < 0.1f ? specials[(size_t)(unit (random) * 5.99f)] : (unit (random) * 2.0f - 0.5f) * (i == 24 || i == 25 || i == 26 || i == 89 ? 9000.0f : 2.0f);
            }
            block.count = unit (random) < 0.1f ? (int)(unit (random) * 192.0f) : fx::RackEffectParameterBlock::capacity;
            processor->setParameterState (block);

            fx::RackHostContext host;
            host.bpm = round % 7 == 0 ? std::numeric_limits<double>::quiet_NaN() : (round % 11 == 0 ? 1.0e6 : 40.0 + round);
            host.bpmValid = round % 5 != 0;
            fx::RackBlockContext context;
            context.host = host;
            processor->setBlockContext (context);

            const auto length = 1 + (int)(unit (random) * 511.0f);
            juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), 2, 0, length);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < length; ++i)
                {
                    const auto pick = unit (random);
                    view.setSample (c, i, pick < 0.02f ? specials[(size_t)(unit (random) * 5.99f)] : (unit (random) * 2.0f - 1.0f) * (pick < 0.1f ? 30.0f : 1.0f));
                }

            // The shimmer passes a rack-bypassed buffer on bit for bit, hostile
            // values included, and so does the reverb, bypassed by the rack or
            // by itself, once its tail is quiet; only what they process is
            // checked. The chorus and the rotary hold what they pass on.
            const auto bypassedRound = round % 13 == 0 || round % 29 == 0;
            const auto quietBefore = !processor->isTailActive();
            if (round % 13 == 0)
                processor->processBypassed (view);
            else if (round % 29 == 0)
                processor->processTail (view);
            else
                processor->process (view);
            const auto* reverb = dynamic_cast<const fx::AlgorithmicReverbRackProcessor*> (processor.get());
            const auto bypassedByItself = reverb != nullptr && reverb->isBypassed();
            if (kind.quietPassThrough ? (bypassedRound || bypassedByItself) && quietBefore : bypassedRound && !kind.hasTail && !kind.holdsBypassedInput)
                continue;
            if (round % 97 == 0)
                processor->reset();

            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < length; ++i)
                {
                    const auto v = view.getSample (c, i);
                    allFinite = allFinite && std::isfinite (v);
                    largest = std::max (largest, std::abs (v));
                }
            (void)processor->isTailActive();
            (void)processor->getEstimatedTailSeconds();
        }
        EXPECT_EQ (allocations.getCount(), 0u) << kind.name;
        EXPECT_EQ (locks.getCount(), 0u) << kind.name;
        EXPECT_TRUE (allFinite) << kind.name;
        EXPECT_LE (largest, kind.bound) << kind.name;
    }
}

TEST (RackTimeEffects, ChorusAndRotaryHoldWhatTheirRestingSlotBypassPassesOn)
{
    // The slot bypass toggled every block for a while, then held until its
    // fade has ended and blocks pass on: NaN and infinities come out as 0,
    // ±32 as ±8, denormals and clean samples as they went in, as the running
    // path takes its input in; blocks of 1 and 4,096 samples at 22.05 and
    // 384 kHz, through the rack's entry points, without allocating.
    constexpr auto nan = std::numeric_limits<float>::quiet_NaN();
    constexpr auto inf = std::numeric_limits<float>::infinity();
    const float hostile[]{nan, inf, -inf, 1.0e-40f, -1.0e-42f, 32.0f, -32.0f, 7.5f};
    for (const auto& kind : kinds)
    {
        if (!kind.holdsBypassedInput)
            continue;
        for (const auto rate : {22050.0, 384000.0})
            for (const auto blockSize : {1, 4096})
            {
                auto processor = create (kind);
                processor->setParameterState (effectBlock());
                processor->prepare (stereoSpec (rate, blockSize));
                processor->resetRackOutputGain (rate);
                const auto blocksFor = [&] (double seconds) { return std::max (1, (int)(seconds * rate) / blockSize); };
                auto buffer = noise (2, blockSize, 7);
                const auto clean = buffer;
                auto in = buffer;
                std::mt19937 random (11);

                ScopedAllocationCounter allocations;
                for (int i = 0; i < blocksFor (0.05); ++i)
                {
                    buffer.makeCopyOf (clean, true);
                    if (i % 2 == 0)
                        processor->processBypassedInRack (buffer);
                    else
                        processor->processInRack (buffer, false);
                }
                for (int i = 0; i < blocksFor (0.4); ++i)
                {
                    buffer.makeCopyOf (clean, true);
                    processor->processBypassedInRack (buffer);
                }
                ASSERT_TRUE (processor->isBypassSettledInRack()) << kind.name << " " << rate << " " << blockSize;

                for (int i = 0; i < blocksFor (0.02); ++i)
                {
                    buffer.makeCopyOf (clean, true);
                    for (int c = 0; c < 2; ++c)
                        for (int k = 0; k < blockSize; ++k)
                            if (random() % 5 == 0)
                                buffer.setSample (c, k, hostile[random() % std::size (hostile)]);
                    in.makeCopyOf (buffer, true);
                    processor->processBypassedInRack (buffer);
                    for (int c = 0; c < 2; ++c)
                        for (int k = 0; k < blockSize; ++k)
                        {
                            const auto x = in.getSample (c, k);
                            const auto expected = std::isfinite (x) ? std::clamp (x, -8.0f, 8.0f) : 0.0f;
                            const auto y = buffer.getSample (c, k);
                            ASSERT_EQ (std::memcmp (&y, &expected, sizeof (float)), 0) << kind.name << " " << rate << " " << blockSize << ": " << x << " gave " << y;
                        }
                }
                EXPECT_EQ (allocations.getCount(), 0u) << kind.name;
            }
    }
}
