// Every effect through the rack's own step (processInRack, which skips an
// idle effect) beside a twin that processes every block: the chord, a long
// silence, the chord again. Skipping may only drop what stays below the idle
// floor, so the two agree within it until the chord comes back; the upward
// compressor idles only once nothing lingers for it to lift (its crossover
// and bands at exact rest).

#include "fx/RackEffectProcessor.h"
#include "fx/effects/EffectDescriptors.h"
#include "tests/fx/effects/EffectTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

using namespace marlume;
using namespace marlume::test;

namespace
{
struct Effect
{
    const char* name;
    fx::FxDescriptor (*describe)();
    bool idlesAtDefaults;
};

const Effect effects[]{
    {"shimmer_reverb", fx::createShimmerDescriptor, true},
    {"algorithmic_reverb", fx::createAlgorithmicReverbDescriptor, true},
    {"stereo_delay", fx::createStereoDelayDescriptor, true},
    {"ping_pong_delay", fx::createPingPongDelayDescriptor, true},
    {"bbd_chorus", fx::createBbdChorusDescriptor, true},
    {"rotary", fx::createRotaryDescriptor, true},
    {"micro_grain", fx::createMicroGrainDescriptor, true},
    {"ott", fx::createOttDescriptor, true},
    {"cassette", fx::createCassetteDescriptor, true},
    {"flexible_distortion", fx::createFlexibleDistortionDescriptor, true},
    {"multimode_filter", fx::createMultimodeFilterDescriptor, true},
};

/** C3 E3 G3 C4 with a decay, at about -10 dBFS. */
void chord (juce::AudioBuffer<float>& buffer, int start, int numSamples, double rate)
{
    for (int i = 0; i < numSamples; ++i)
    {
        const auto t = (double)i / rate;
        auto v = 0.0;
        for (const auto f : {130.81, 164.81, 196.0, 261.63})
            v += std::sin (2.0 * std::numbers::pi * f * t);
        for (int c = 0; c < 2; ++c)
            buffer.setSample (c, start + i, (float)(0.08 * v * std::exp (-3.0 * t)));
    }
}
} // namespace

TEST (EffectIdle, SkippingAnIdleEffectDropsNothingAboveTheFloor)
{
    constexpr double rate = 48000.0;
    constexpr int blockSize = 256;
    const auto chordLength = (int)(0.5 * rate), silenceLength = (int)(20.0 * rate);
    const auto total = 2 * chordLength + silenceLength;

    juce::AudioBuffer<float> input (2, total);
    input.clear();
    chord (input, 0, chordLength, rate);
    chord (input, chordLength + silenceLength, chordLength, rate);

    fx::RackEffectParameterBlock block;
    block.count = 0; // the host defaults

    for (const auto& effect : effects)
    {
        const auto make = [&]
        {
            auto processor = effect.describe().createProcessor (makeRackCreationContext (4));
            processor->setParameterState (block);
            processor->prepare (stereoSpec (rate, blockSize));
            processor->resetRackOutputGain (rate);
            return processor;
        };
        auto inRack = make(), always = make();

        float largestDifference = 0.0f, wokenPeak = 0.0f, referencePeak = 0.0f;
        bool wasIdle = false, finite = true;
        juce::AudioBuffer<float> a (2, blockSize), b (2, blockSize);
        for (int start = 0; start < total; start += blockSize)
        {
            for (int c = 0; c < 2; ++c)
            {
                a.copyFrom (c, 0, input, c, start, blockSize);
                b.copyFrom (c, 0, input, c, start, blockSize);
            }
            // The rack's position, as the engine passes it: an effect whose
            // phases run on (the rotors) catches up the blocks it skipped.
            fx::RackBlockContext context;
            context.host.sampleRate = rate;
            context.host.numSamples = blockSize;
            context.host.rackSamplePosition = start;
            inRack->setBlockContext (context);
            always->setBlockContext (context);
            inRack->setRackParameterState (block);
            inRack->processInRack (a, false);
            always->setParameterState (block);
            always->process (b);

            const auto woken = start >= chordLength + silenceLength;
            if (!woken)
                wasIdle = wasIdle || inRack->isIdleInRack();
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < blockSize; ++i)
                {
                    finite = finite && std::isfinite (a.getSample (c, i));
                    if (woken)
                    {
                        wokenPeak = std::max (wokenPeak, std::abs (a.getSample (c, i)));
                        referencePeak = std::max (referencePeak, std::abs (b.getSample (c, i)));
                    }
                    else
                    {
                        largestDifference = std::max (largestDifference, std::abs (a.getSample (c, i) - b.getSample (c, i)));
                    }
                }
        }

        EXPECT_EQ (wasIdle, effect.idlesAtDefaults) << effect.name;
        EXPECT_LE (largestDifference, 2.0f * fx::RackEffectProcessor::idleOutputFloor) << effect.name;
        EXPECT_TRUE (finite) << effect.name;
        // Woken, it plays the chord about as loud as its twin: not silent, not
        // blown up (free-running LFO phases resume where they stopped).
        EXPECT_GT (wokenPeak, 0.5f * referencePeak) << effect.name;
        EXPECT_LT (wokenPeak, 2.0f * referencePeak) << effect.name;
        EXPECT_FALSE (inRack->isIdleInRack()) << effect.name;
    }
}
