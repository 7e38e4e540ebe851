/*
 * Fades the last heard sample out over newly rendered audio. Each block adds what remains of the
 * fade and then records its own final sample, which arm() later copies as the next starting level.
 * The shared position counts samples since arming, and the fade is idle once it reaches length.
 */
#include "dsp/PresetRecallDeClick.h"

#include "common/SampleSanitiser.h"

#include <algorithm>
#include <cmath>

namespace marlume::dsp
{
int PresetRecallDeClick::lengthFor (double sampleRate) noexcept
{
    const auto samples = std::ceil (0.003 * sampleRate);

    // The minimum of 2 keeps length - 1, the divisor in process, above zero. A rate of 44100 gives
    // 132.3, rounded up to 133.
    if (! std::isfinite (samples) || samples < 3.0)
        return 2;

    return samples >= 1.0e9 ? 1000000000 : static_cast<int> (samples);
}

void PresetRecallDeClick::prepare (double sampleRate) noexcept
{
    length = lengthFor (sampleRate);
    reset();
}

void PresetRecallDeClick::reset() noexcept
{
    lastLeft = lastRight = fadeLeft = fadeRight = 0.0f;
    position = static_cast<std::uint32_t> (length);
}

void PresetRecallDeClick::arm() noexcept
{
    fadeLeft = lastLeft;
    fadeRight = lastRight;
    position = 0;
}

void PresetRecallDeClick::process (juce::AudioBuffer<float>& buffer) noexcept
{
    const auto numChannels = buffer.getNumChannels();
    const auto numSamples = buffer.getNumSamples();

    if (numChannels == 0 || numSamples == 0)
        return;

    // Taking the larger value keeps the unsigned subtraction below from wrapping when position is
    // past length.
    const auto end = std::max (static_cast<std::uint32_t> (length), position);
    const auto count = static_cast<int> (std::min (static_cast<std::uint32_t> (numSamples), end - position));

    if (count > 0)
    {
        auto* left = buffer.getWritePointer (0);
        auto* right = numChannels >= 2 ? buffer.getWritePointer (1) : nullptr;
        const auto denominator = static_cast<float> (length - 1);

        for (int i = 0; i < count; ++i)
        {
            // With length 133, position 0 gives gain 1, position 66 gives 0.5 and position 132
            // gives exactly 0.
            const auto x = static_cast<float> (position) / denominator;
            const auto g = 1.0f - x * x * (3.0f - 2.0f * x);
            left[i] += fadeLeft * g;

            if (right != nullptr)
                right[i] += fadeRight * g;

            ++position;
        }
    }

    // Recorded after the fade is added, so arming again in mid-fade continues from the level
    // actually output.
    lastLeft = SampleSanitiser::finiteOrZero (buffer.getReadPointer (0)[numSamples - 1]);

    if (numChannels >= 2)
        lastRight = SampleSanitiser::finiteOrZero (buffer.getReadPointer (1)[numSamples - 1]);
}

} // namespace marlume::dsp
