#include "fx/effects/flexible_distortion/FlexibleDistortionRackProcessor.h"

#include "common/Numbers.h"

#include <algorithm>
#include <cmath>

namespace marlume::fx
{
namespace
{
float valueAt (const RackEffectParameterBlock& block, int index, float fallback) noexcept
{
    return block.count > index ? block.values[(size_t)index] : fallback;
}

/** A choice index: nearest with halves to even, clamped; NaN gives the lowest entry. */
int choiceAt (const RackEffectParameterBlock& block, int index, int fallback, int highest) noexcept
{
    if (block.count <= index)
        return fallback;
    return std::clamp (common::roundHalfToEvenToInt (block.values[(size_t)index]), 0, highest);
}
} // namespace

FlexibleDistortionRackProcessor::FlexibleDistortionRackProcessor (const RackProcessorCreationContext& context)
    : RackEffectProcessor (context)
{
}

FlexibleDistortionRackProcessor::~FlexibleDistortionRackProcessor() = default;

FlexibleDistortionParameters FlexibleDistortionRackProcessor::parametersFromBlock (const RackEffectParameterBlock& block, bool forceBypass) noexcept
{
    FlexibleDistortionParameters p;
    p.mode = static_cast<DistortionMode> (choiceAt (block, 41, 0, numDistortionModes - 1));
    p.drive = valueAt (block, 42, 0.35f);
    p.bias = valueAt (block, 43, 0.0f);
    p.tone = valueAt (block, 44, 0.0f);
    p.dynamics = valueAt (block, 45, 0.35f);
    p.mix = valueAt (block, 46, 0.45f);
    p.preFilter = {(std::uint8_t)choiceAt (block, 47, 0, numDistortionFilterTypes - 1), valueAt (block, 48, 12000.0f), valueAt (block, 49, 0.707f)};
    p.postFilter = {(std::uint8_t)choiceAt (block, 50, 1, numDistortionFilterTypes - 1), valueAt (block, 51, 16000.0f), valueAt (block, 52, 0.707f)};
    p.bypass = forceBypass || valueAt (block, 53, 0.0f) >= 0.5f;
    p.characterAmount = valueAt (block, 57, 1.0f);
    p.noiseMode = 0;
    return p;
}

void FlexibleDistortionRackProcessor::applyParameterState (bool forceBypass) noexcept
{
    currentParameters = parametersFromBlock (parameterBlock, forceBypass);
    engine.setParameters (currentParameters);
}

void FlexibleDistortionRackProcessor::prepare (const RackProcessSpec& spec)
{
    if (!(spec.sampleRate > 0.0) || spec.maximumBlockSize == 0)
    {
        prepared = false;
        return;
    }
    prepared = spec.numChannels == 2;
    if (!prepared)
        return;
    applyParameterState (false);
    engine.prepare (spec.sampleRate, spec.maximumBlockSize, currentParameters, getCreationContext().seed);
}

void FlexibleDistortionRackProcessor::reset() noexcept
{
    engine.reset();
}

void FlexibleDistortionRackProcessor::process (juce::AudioBuffer<float>& buffer) noexcept
{
    applyParameterState (false);
    engine.processBlock (buffer);
}

void FlexibleDistortionRackProcessor::processBypassed (juce::AudioBuffer<float>& buffer) noexcept
{
    applyParameterState (true);
    engine.processBlock (buffer);
}

void FlexibleDistortionRackProcessor::setParameterState (const RackEffectParameterBlock& block) noexcept
{
    parameterBlock = block;
}
} // namespace marlume::fx
