/*
 * Picks an oversampling factor from the sample rate and moves stereo blocks through a half-band
 * oversampler. prepare comes first, since it sets the factor, the stage count and the latency.
 * processDown then reads what the preceding processUp left in the oversampler, so the two run as a
 * pair.
 */
#include "fx/effects/flexible_distortion/DistortionOversamplingStage.h"

#include <cmath>

namespace marlume::fx
{
int DistortionOversamplingStage::factorForRate (double rate) noexcept
{
    return rate <= 48000.0 ? 4 : rate <= 96000.0 ? 2
                                                 : 1;
}

void DistortionOversamplingStage::prepare (double rate, int blockSize)
{
    sampleRate = std::isfinite (rate) && rate > 0.0 ? rate : 44100.0;
    maximumBlockSize = std::max (1, blockSize);
    factor = factorForRate (sampleRate);
    // The oversampler takes a number of doubling stages, not a factor: 4 becomes 2, 2 becomes 1
    // and 1 becomes 0.
    oversampler.prepare (factor == 4 ? 2 : factor == 2 ? 1
                                                       : 0,
                         maximumBlockSize);
    latencySamples = std::max (0, (int)std::lround (oversampler.getLatencySamples()));
    enabled = true;
}

void DistortionOversamplingStage::reset() noexcept
{
    oversampler.reset();
}

juce::dsp::AudioBlock<float> DistortionOversamplingStage::processUp (const juce::dsp::AudioBlock<float>& input) noexcept
{
    // Channels 0 and 1 are both read, so the block needs two channels.
    return oversampler.processUp (input.getChannelPointer (0), input.getChannelPointer (1), (int)input.getNumSamples());
}

void DistortionOversamplingStage::processDown (juce::dsp::AudioBlock<float>& output) noexcept
{
    oversampler.processDown (output.getChannelPointer (0), output.getChannelPointer (1), (int)output.getNumSamples());
}
} // namespace marlume::fx
