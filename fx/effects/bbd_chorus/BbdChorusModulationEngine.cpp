#include "fx/effects/bbd_chorus/BbdChorusModulationEngine.h"

#include <algorithm>
#include <cmath>

namespace marlume::fx
{
namespace
{
float roundingOf (float r) noexcept
{
    return (std::isfinite (r) && r > 0.0f) ? std::min (r, 1.0f) : 0.0f;
}

float skewOf (float s) noexcept
{
    return std::isfinite (s) ? std::clamp (s, 0.05f, 0.95f) : 0.5f;
}

} // namespace

void BbdChorusModulationEngine::prepare (double rate, const BbdChorusProfile& p) noexcept
{
    profile = p;
    const auto oscillatorRate = std::max (8000.0, rate);
    const auto rounding = roundingOf (p.lfoRounding);

    const auto setUp = [&] (Oscillator& o, float hz, float skew)
    {
        o.sampleRate = oscillatorRate;
        o.rateHz = hz;
        o.increment = hz / oscillatorRate;
        o.skew = skew;
        o.rise = 2.0 / (double)skew;
        o.fall = 2.0 / (1.0 - (double)skew);
        o.rounding = rounding;
    };
    setUp (oscillatorA, (p.modeIRateHz > 0.0f && std::isfinite (p.modeIRateHz)) ? p.modeIRateHz : 0.5f, skewOf (p.modeILfoSkew));
    setUp (oscillatorB, (p.modeIIRateHz > 0.0f && std::isfinite (p.modeIIRateHz)) ? p.modeIIRateHz : 0.5f, skewOf (p.modeIILfoSkew));
    const auto driftHz = std::isinf (p.driftRateHz) ? 0.5f : (p.driftRateHz > 0.0f ? p.driftRateHz : 0.1f);
    setUp (drift, driftHz, 0.5f);

    auto t = (double)p.modeFadeMs * 0.001;
    if (!(t >= 0.001))
        t = 0.001;
    else if (t > 1.0)
        t = 1.0;
    fadeCoefficient = (float)std::exp (-1.0 / (rate * t));

    weights = weightTargets;
    driftWeight = driftWeightTarget;
    cacheValid = false;
}

void BbdChorusModulationEngine::setWeightTargets (float modeI, float modeII, float driftTarget) noexcept
{
    weightTargets = {modeI, modeII};
    driftWeightTarget = driftTarget;
}

} // namespace marlume::fx
