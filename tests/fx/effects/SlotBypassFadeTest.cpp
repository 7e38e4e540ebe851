// Every effect of the rack switched into and out of its slot's bypass while
// a tone plays: the switch fades, so no output sample moves further from the
// last than a few times the tone itself moves, or than the effect's own
// output moves while it runs or rests in bypass.

#include "fx/RackEffectProcessor.h"
#include "fx/effects/EffectDescriptors.h"
#include "tests/fx/effects/EffectTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

using namespace marlume;
using namespace marlume::test;

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 64;

/** The largest sample-to-sample move of either channel over [from, to). */
float largestStep (const juce::AudioBuffer<float>& y, int from, int to)
{
    float largest = 0.0f;
    for (int c = 0; c < 2; ++c)
    {
        const auto* s = y.getReadPointer (c);
        for (int i = std::max (1, from); i < to; ++i)
            largest = std::max (largest, std::abs (s[i] - s[i - 1]));
    }
    return largest;
}
} // namespace

TEST (SlotBypass, EveryEffectFadesInAndOutOfItsSlotBypassWithoutAStep)
{
    // A 110 Hz tone at −6 dBFS (its largest step is 0.0072) with a slow
    // swell, so the wet paths are busy; the slot is bypassed at 1 s and back
    // at 2 s, both on a crest of the tone, where a gain that jumps shows
    // most. Each effect runs at its host defaults (an empty block).
    const auto length = (int)(3.0 * rate);
    juce::AudioBuffer<float> tone (2, length);
    for (int i = 0; i < length; ++i)
    {
        const auto t = (double)i / rate;
        const auto v = (float)(0.5 * (0.8 + 0.2 * std::sin (2.0 * 3.141592653589793 * 0.7 * t)) * std::cos (2.0 * 3.141592653589793 * 110.0 * t));
        tone.setSample (0, i, v);
        tone.setSample (1, i, v);
    }
    const auto toneStep = largestStep (tone, 1, length);
    const auto bypassAt = (int)rate, returnAt = (int)(2.0 * rate);
    const auto settle = (int)(0.1 * rate);

    for (const auto& effect : productEffects)
    {
        auto processor = effect.describe().createProcessor (makeRackCreationContext (4));
        ASSERT_NE (processor, nullptr) << effect.name;
        fx::RackEffectParameterBlock block;
        block.count = 0;
        processor->setParameterState (block);
        processor->prepare (stereoSpec (rate, blockSize));
        processor->resetRackOutputGain (rate);

        auto y = tone;
        for (int start = 0; start < length; start += blockSize)
        {
            juce::AudioBuffer<float> view (y.getArrayOfWritePointers(), 2, start, blockSize);
            processor->setParameterState (block);
            if (start >= bypassAt && start < returnAt)
                processor->processBypassed (view);
            else
                processor->process (view);
        }

        // What the effect does by itself, running and bypassed, away from the switches.
        const auto ownStep = std::max ({largestStep (y, settle, bypassAt - settle), largestStep (y, bypassAt + settle, returnAt - settle),
                                        largestStep (y, returnAt + settle, length)});
        const auto allowed = std::max (3.0f * toneStep, 1.5f * ownStep);
        EXPECT_LE (largestStep (y, bypassAt - blockSize, bypassAt + settle), allowed)
            << effect.name << " into bypass (tone step " << toneStep << ", own step " << ownStep << ")";
        EXPECT_LE (largestStep (y, returnAt - blockSize, returnAt + settle), allowed)
            << effect.name << " out of bypass (tone step " << toneStep << ", own step " << ownStep << ")";
    }
}
