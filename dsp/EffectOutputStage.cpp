#include "dsp/EffectOutputStage.h"

#include "common/SampleSanitiser.h"
#include "dsp/OutputRamps.h"

#include <algorithm>
#include <cmath>

namespace marlume::dsp
{
namespace
{
// Gain and width targets: 0 to 2, unity when the value is not finite.
float sanitisedTarget (float value) noexcept
{
    return SampleSanitiser::clampedOr (value, 0.0f, 2.0f, 1.0f);
}

// The filter's coefficients need a positive rate and a cutoff below Nyquist.
// Rates a host never uses (not finite, or so low that 120 Hz is above Nyquist)
// fall back to values that keep the filter stable instead of producing NaN.
double filterSampleRateFor (double sampleRate) noexcept
{
    return std::isfinite (sampleRate) && sampleRate > 0.0 ? sampleRate : 48000.0;
}

float filterCutoffFor (double filterRate) noexcept
{
    return std::min (EffectOutputStage::monoBassCutoffHz, static_cast<float> (0.45 * filterRate));
}
} // namespace

EffectOutputStage::EffectOutputStage()
{
    // Sized for one channel now, so that even a stray block before the first
    // prepare() finds the filter's state allocated.
    sideHighPass.setType (juce::dsp::LinkwitzRileyFilterType::highpass);
    sideHighPass.prepare ({ 44100.0, 512, 1 });
    sideHighPass.setCutoffFrequency (monoBassCutoffHz);
}

void EffectOutputStage::prepare (double sampleRate, int maximumBlockSize)
{
    const auto steps = LinearRamp::stepsFor (sampleRate, rampSeconds);

    gain.reset (steps);
    width.reset (steps);
    monoBassMix.reset (steps);
    gain.setCurrentAndTargetValue (1.0f);
    width.setCurrentAndTargetValue (1.0f);
    monoBassMix.setCurrentAndTargetValue (0.0f);

    const auto filterRate = filterSampleRateFor (sampleRate);
    sideHighPass.setType (juce::dsp::LinkwitzRileyFilterType::highpass);
    sideHighPass.prepare ({ filterRate, static_cast<juce::uint32> (std::max (1, maximumBlockSize)), 1 });
    sideHighPass.setCutoffFrequency (filterCutoffFor (filterRate));
    filterActive = false;
}

void EffectOutputStage::reset() noexcept
{
    sideHighPass.reset();
    gain.setCurrentAndTargetValue (gain.getTargetValue());
    width.setCurrentAndTargetValue (width.getTargetValue());
    monoBassMix.setCurrentAndTargetValue (monoBassMix.getTargetValue());
}

void EffectOutputStage::process (juce::AudioBuffer<float>& buffer, float gainValue, float widthValue, bool monoBass) noexcept
{
    const auto numSamples = buffer.getNumSamples();

    gain.setTargetValue (sanitisedTarget (gainValue));
    width.setTargetValue (sanitisedTarget (widthValue));
    monoBassMix.setTargetValue (monoBass ? 1.0f : 0.0f);

    if (monoBass || monoBassMix.isSmoothing())
    {
        if (! filterActive)
        {
            sideHighPass.reset();
            filterActive = true;
        }

        processMonoBass (buffer, numSamples);
    }
    else
    {
        filterActive = false;
        processWidth (buffer, numSamples);
    }

    OutputRamps::applyRampedGain (buffer, gain);
}

void EffectOutputStage::processMonoBass (juce::AudioBuffer<float>& buffer, int numSamples) noexcept
{
    if (buffer.getNumChannels() < 2)
    {
        width.skip (numSamples);
        monoBassMix.skip (numSamples);
        return;
    }

    auto* left = buffer.getWritePointer (0);
    auto* right = buffer.getWritePointer (1);

    for (int i = 0; i < numSamples; ++i)
    {
        const auto mix = monoBassMix.getNextValue();
        const auto side = (left[i] - right[i]) * 0.5f;

        // Host audio can carry NaN or infinity; one such sample in the
        // filter's state would keep every later output non-finite. The filter
        // sees 0 instead, and starts afresh should its output still go bad.
        auto highSide = sideHighPass.processSample (0, SampleSanitiser::finiteOrZero (side));
        if (! std::isfinite (highSide))
        {
            sideHighPass.reset();
            highSide = 0.0f;
        }

        const auto w = width.getNextValue();
        const auto mid = (left[i] + right[i]) * 0.5f;
        const auto newSide = (mix * (highSide - side) + side) * w;
        left[i] = mid + newSide;
        right[i] = mid - newSide;
    }

    sideHighPass.snapToZero();
}

void EffectOutputStage::processWidth (juce::AudioBuffer<float>& buffer, int numSamples) noexcept
{
    if (buffer.getNumChannels() < 2 || ! (width.isSmoothing() || width.getCurrentValue() != 1.0f))
    {
        width.skip (numSamples);
        monoBassMix.skip (numSamples);
        return;
    }

    OutputRamps::applyWidthToSamples (buffer.getWritePointer (0), buffer.getWritePointer (1), numSamples, width);
}

} // namespace marlume::dsp
