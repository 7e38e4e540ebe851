#include "fx/effects/micro_grain/MicroGrainOutputMixer.h"

#include <algorithm>
#include <cmath>

namespace marlume::fx
{
namespace
{
constexpr float halfPi = 1.57079632679489661923f;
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

void MicroGrainOutputMixer::setPair (float m) noexcept
{
    pairMix = m;
    pairCos = std::cos (halfPi * m);
    pairSin = std::sin (halfPi * m);
}

float MicroGrainOutputMixer::softLimitAbove (float v) noexcept
{
    return std::copysign (4.0f + std::tanh (std::abs (v) - 4.0f), v);
}
} // namespace marlume::fx
