#include "fx/RackEffectProcessor.h"

#include "fx/RackParameterBankKind.h"

#include <algorithm>
#include <cmath>
#include <cstring>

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
    idleWatch.sampleRate = sampleRate > 0.0 && std::isfinite (sampleRate) ? sampleRate : 44100.0;
    idleWatch.parametersKnown = false;
    bypassSettled = false;
    forgetIdle();
}

namespace
{
/** True when both channels hold nothing but zeros (either sign). A sounding
    block usually shows it in its first samples, so the scan stops at the
    first run of silentScanRun samples that holds a non-zero one. */
constexpr int silentScanRun = 32;

bool isExactlySilent (const juce::AudioBuffer<float>& buffer) noexcept
{
    const auto n = buffer.getNumSamples();
    for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
    {
        const auto* x = buffer.getReadPointer (channel);
        for (int start = 0; start < n; start += silentScanRun)
        {
            const auto end = std::min (n, start + silentScanRun);
            std::uint32_t bits = 0;
            for (int i = start; i < end; ++i)
            {
                std::uint32_t b;
                std::memcpy (&b, x + i, sizeof (b));
                bits |= b << 1; // the sign bit shifted out
            }
            if (bits != 0)
                return false;
        }
    }
    return true;
}

/** True when no channel holds a sample above the floor in magnitude (NaN counts as above). */
bool staysBelow (const juce::AudioBuffer<float>& buffer, float floor) noexcept
{
    const auto n = buffer.getNumSamples();
    for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
    {
        const auto* x = buffer.getReadPointer (channel);
        auto below = true;
        for (int i = 0; i < n; ++i)
            below = below & (std::abs (x[i]) <= floor);
        if (!below)
            return false;
    }
    return true;
}
} // namespace

void RackEffectProcessor::setRackParameterState (const RackEffectParameterBlock& parameters) noexcept
{
    setParameterState (parameters);

    auto& known = idleWatch.parameters;
    // Bit for bit, in one library compare (a NaN value equals itself here,
    // and a zero of the other sign counts as a change).
    if (idleWatch.parametersKnown && known.count == parameters.count
        && std::memcmp (known.values.data(), parameters.values.data(), sizeof (parameters.values)) == 0)
        return;

    known = parameters;
    idleWatch.parametersKnown = true;
    forgetIdle();
}

void RackEffectProcessor::processInRack (juce::AudioBuffer<float>& buffer, bool hasEvents) noexcept
{
    bypassSettled = false;
    const auto holdSeconds = getIdleHoldSeconds();
    const auto hold = holdSeconds > 0.0 ? (std::int64_t)std::ceil (std::min (holdSeconds, 60.0) * idleWatch.sampleRate) : 0;
    if (hold <= 0 || hasEvents || !idleWatch.parametersKnown || !isExactlySilent (buffer))
    {
        forgetIdle();
        process (buffer);
        return;
    }

    // A silent block, and nothing left that could sound: the effect would give silence.
    if (idleWatch.idle)
        return;

    process (buffer);
    if (staysBelow (buffer, idleOutputFloor) && !(hasTail() && isTailActive()))
    {
        idleWatch.silentSamples += buffer.getNumSamples();
        idleWatch.idle = idleWatch.silentSamples >= hold;
    }
    else
    {
        idleWatch.silentSamples = 0;
    }
}

void RackEffectProcessor::processBypassedInRack (juce::AudioBuffer<float>& buffer) noexcept
{
    forgetIdle();
    processBypassed (buffer);
    bypassSettled = isBypassSettled() && ! outputGain.isSmoothing() && outputGain.getTargetValue() == 1.0f;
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
