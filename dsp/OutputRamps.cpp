/*
 * Applies ramped gain and stereo width to buffers in place. The ramps belong to the caller and
 * carry their position from block to block, so each path moves them on by the block's length even
 * when no sample is touched.
 */
#include "dsp/OutputRamps.h"

#include <cmath>

namespace marlume::dsp
{

void OutputRamps::applyRampedGain (juce::AudioBuffer<float>& buffer, LinearRamp& ramp) noexcept
{
    const auto numSamples = buffer.getNumSamples();
    const auto numChannels = buffer.getNumChannels();

    if (ramp.isSmoothing())
    {
        const auto start = ramp.getCurrentValue();
        // The ramp advances before the early return, so a fade keeps its timing through cleared
        // blocks.
        const auto end = ramp.skip (numSamples);

        if (buffer.hasBeenCleared() || numSamples <= 0)
            return;

        const auto n = static_cast<float> (numSamples);

        // Draws one straight line across the block. From 0 to 1 over 4 samples the gains are 0,
        // 0.25, 0.5 and 0.75; the end value is left for the next block's first sample, so no step
        // is repeated.
        for (int channel = 0; channel < numChannels; ++channel)
        {
            auto* samples = buffer.getWritePointer (channel);
            for (int i = 0; i < numSamples; ++i)
                samples[i] *= start + static_cast<float> (i) * (end - start) / n;
        }

        return;
    }

    const auto value = ramp.getCurrentValue();

    if (value == 1.0f || buffer.hasBeenCleared())
        return;

    for (int channel = 0; channel < numChannels; ++channel)
        juce::FloatVectorOperations::multiply (buffer.getWritePointer (channel), value, numSamples);
}

void OutputRamps::applyStereoWidth (juce::AudioBuffer<float>& buffer, LinearRamp& widthRamp, float width) noexcept
{
    widthRamp.setTargetValue (width);

    const auto numSamples = buffer.getNumSamples();

    if (buffer.getNumChannels() < 2)
    {
        widthRamp.skip (numSamples);
        return;
    }

    applyWidthToSamples (buffer.getWritePointer (0), buffer.getWritePointer (1), numSamples, widthRamp);
}

void OutputRamps::applyWidthToSamples (float* left, float* right, int numSamples, LinearRamp& widthRamp) noexcept
{
    for (int i = 0; i < numSamples; ++i)
    {
        const auto w = widthRamp.getNextValue();
        const auto mid = (left[i] + right[i]) * 0.5f;
        const auto side = (left[i] - right[i]) * 0.5f * w;
        left[i] = mid + side;
        right[i] = mid - side;
    }
}

void OutputRamps::applyMasterVolume (juce::AudioBuffer<float>& buffer, LinearRamp& gainRamp, float masterVolume) noexcept
{
    // A non-finite volume fades to silence rather than to unity.
    const auto gain = std::isfinite (masterVolume) ? masterVolume * masterVolumeFullScaleGain : 0.0f;
    gainRamp.setTargetValue (gain);
    applyRampedGain (buffer, gainRamp);
}

} // namespace marlume::dsp
