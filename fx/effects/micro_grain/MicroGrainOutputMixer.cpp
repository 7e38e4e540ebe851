#include "fx/effects/micro_grain/MicroGrainOutputMixer.h"

#include <algorithm>
#include <cmath>

namespace marlume::fx
{
namespace
{
constexpr float halfPi = 1.57079632679489661923f;

float softLimit (float v) noexcept
{
    if (!std::isfinite (v))
        return 0.0f;
    const auto magnitude = std::abs (v);
    return magnitude <= 4.0f ? v : std::copysign (4.0f + std::tanh (magnitude - 4.0f), v);
}
} // namespace

void MicroGrainOutputMixer::prepare (double sampleRate) noexcept
{
    mix.reset (dsp::LinearRamp::stepsFor (sampleRate, 0.015));
    reset();
}

void MicroGrainOutputMixer::reset() noexcept
{
    mix.setCurrentAndTargetValue (0.5f);
    previousWet = {};
    dcState = {};
}

void MicroGrainOutputMixer::setMix (float newMix) noexcept
{
    mix.setTargetValue (std::isfinite (newMix) ? std::clamp (newMix, 0.0f, 1.0f) : 0.5f);
}

MicroGrainStereoFrame MicroGrainOutputMixer::processSample (MicroGrainStereoFrame dry, MicroGrainStereoFrame wet,
                                                            float dryGain, bool bypassed) noexcept
{
    const auto m = mix.getNextValue();
    if (bypassed)
        return sanitiseMicroGrainFrame (dry);

    const auto g = std::isfinite (dryGain) ? std::clamp (dryGain, 0.0f, 1.0f) : 1.0f;
    const auto duck = 1.0f - m * (1.0f - g);
    // The equal-power pair moves only while the mix ramps: a settled mix
    // reuses the pair of the last sample (the same values).
    if (m != pairMix)
    {
        pairMix = m;
        pairCos = std::cos (halfPi * m);
        pairSin = std::sin (halfPi * m);
    }
    const auto dryScale = pairCos * duck;
    const auto wetScale = pairSin;

    const float dryIn[2]{sanitiseMicroGrainSample (dry.left), sanitiseMicroGrainSample (dry.right)};
    const float wetIn[2]{sanitiseMicroGrainSample (wet.left), sanitiseMicroGrainSample (wet.right)};
    float out[2];
    for (size_t c = 0; c < 2; ++c)
    {
        auto y = 0.9975f * dcState[c] + (wetIn[c] - previousWet[c]);
        previousWet[c] = wetIn[c];
        if (std::abs (y) < 1.0e-30f)
            y = 0.0f;
        dcState[c] = y;
        out[c] = softLimit (dryIn[c] * dryScale + y * wetScale);
    }
    return {out[0], out[1]};
}
} // namespace marlume::fx
