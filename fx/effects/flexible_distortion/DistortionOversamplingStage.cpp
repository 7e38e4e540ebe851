#include "fx/effects/flexible_distortion/DistortionOversamplingStage.h"

#include <cmath>

namespace marlume::fx
{
DistortionOversamplingStage::DistortionOversamplingStage() = default;
DistortionOversamplingStage::~DistortionOversamplingStage() = default;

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
    const auto stages = factor == 4 ? 2u : factor == 2 ? 1u
                                                       : 0u;

    auto fresh = std::make_unique<juce::dsp::Oversampling<float>> (2, stages, juce::dsp::Oversampling<float>::filterHalfBandPolyphaseIIR, true, true);
    fresh->initProcessing ((size_t)maximumBlockSize);
    fresh->reset();
    latencySamples = std::max (0, (int)std::lround (fresh->getLatencyInSamples()));
    oversampler = std::move (fresh);
    enabled = true;
}

void DistortionOversamplingStage::reset() noexcept
{
    if (oversampler != nullptr)
        oversampler->reset();
}

juce::dsp::AudioBlock<float> DistortionOversamplingStage::processUp (const juce::dsp::AudioBlock<float>& input) noexcept
{
    return oversampler->processSamplesUp (juce::dsp::AudioBlock<const float> (input));
}

void DistortionOversamplingStage::processDown (juce::dsp::AudioBlock<float>& output) noexcept
{
    oversampler->processSamplesDown (output);
}
} // namespace marlume::fx
