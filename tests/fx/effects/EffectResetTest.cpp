// Every effect of the rack reset after loud noise has filled its delay
// lines, rings and histories: what follows on silence is what a freshly
// prepared instance makes of silence, with nothing of the noise left in it.
// The resets forget their buffers without zeroing them, so this is what
// proves that every read behind a reset sees silence.

#include "fx/RackEffectProcessor.h"
#include "fx/effects/EffectDescriptors.h"
#include "tests/fx/effects/EffectTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

using namespace marlume;
using namespace marlume::test;

namespace
{
float peakOf (const juce::AudioBuffer<float>& buffer)
{
    float peak = 0.0f;
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            peak = std::max (peak, std::abs (buffer.getSample (c, i)));
    return peak;
}
} // namespace

TEST (EffectReset, EveryEffectReadsSilenceBehindAReset)
{
    for (const auto rate : {48000.0, 192000.0})
    {
        for (const auto& effect : productEffects)
        {
            fx::RackEffectParameterBlock block;
            block.count = 0; // the host defaults
            const auto make = [&]
            {
                auto processor = effect.describe().createProcessor (makeRackCreationContext (4));
                processor->setParameterState (block);
                processor->prepare (stereoSpec (rate, 256));
                return processor;
            };

            // Two seconds of loud noise, then a reset and one second of silence.
            auto used = make();
            juce::AudioBuffer<float> noise (2, (int)(2.0 * rate));
            std::minstd_rand random (11);
            std::uniform_real_distribution<float> value (-0.9f, 0.9f);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < noise.getNumSamples(); ++i)
                    noise.setSample (c, i, value (random));
            processInBlocks (*used, noise, 256);
            used->reset();
            auto afterReset = silence ((int)rate);
            processInBlocks (*used, afterReset, 256);

            auto fresh = make();
            auto fromFresh = silence ((int)rate);
            processInBlocks (*fresh, fromFresh, 256);

            // Hiss and hum beds make a little of their own; the noise was at 0.9.
            EXPECT_LE (peakOf (afterReset), std::max (1.0e-4f, 2.0f * peakOf (fromFresh)))
                << effect.name << " at " << rate << " (a fresh instance peaks at " << peakOf (fromFresh) << ")";
        }
    }
}
