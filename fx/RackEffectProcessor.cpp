#include "fx/RackEffectProcessor.h"

#include "fx/RackParameterBankKind.h"

#include <algorithm>
#include <cmath>

namespace marlume::fx
{
RackEffectProcessor::RackEffectProcessor (const RackProcessorCreationContext& context)
    : creationContext (context)
{
    resetRackOutputGain (44100.0);
}

RackEffectProcessor::~RackEffectProcessor() = default;

void RackEffectProcessor::resetRackOutputGain (double sampleRate) noexcept
{
    outputGain.reset (dsp::LinearRamp::stepsFor (sampleRate, outputGainRampSeconds));
    outputGain.setCurrentAndTargetValue (1.0f);
    lastOutputGainDb = 0.0f;
    outputGainInitialised = false;
}

void RackEffectProcessor::setRackOutputGain (float gainDb, bool forceUnity) noexcept
{
    auto value = 0.0f;
    if (! forceUnity && std::isfinite (gainDb) && getParameterBankKind() != (int) RackParameterBankKind::ott)
        value = std::clamp (gainDb, -maximumOutputGainDb, maximumOutputGainDb);

    if (outputGainInitialised && value == lastOutputGainDb)
        return;

    lastOutputGainDb = value;
    const auto linear = value == 0.0f ? 1.0f : (value > -100.0f ? std::pow (10.0f, value / 20.0f) : 0.0f);

    if (outputGainInitialised)
        outputGain.setTargetValue (linear); // keeps an equal target, jumps with a length of 0
    else
        outputGain.setCurrentAndTargetValue (linear);

    outputGainInitialised = true;
}

void RackEffectProcessor::applyRackOutputGain (juce::AudioBuffer<float>& buffer) noexcept
{
    const auto numChannels = buffer.getNumChannels();
    const auto numSamples = buffer.getNumSamples();

    if (! outputGain.isSmoothing())
    {
        const auto gain = outputGain.getTargetValue();
        if (gain != 1.0f && ! buffer.hasBeenCleared())
            buffer.applyGain (gain);
        return;
    }

    auto* const* channels = buffer.getArrayOfWritePointers(); // marks the buffer not clear
    for (int i = 0; i < numSamples; ++i)
    {
        const auto gain = outputGain.getNextValue();
        for (int channel = 0; channel < numChannels; ++channel)
            channels[channel][i] *= gain;
    }
}
} // namespace marlume::fx
