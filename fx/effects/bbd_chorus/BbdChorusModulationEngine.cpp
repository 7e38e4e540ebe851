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

double wrap (double p) noexcept
{
    p -= std::floor (p);
    return p >= 1.0 ? 0.0 : p;
}
} // namespace

float BbdChorusModulationEngine::Oscillator::valueAt (double p) const noexcept
{
    const auto s = (double)skew;
    const auto x = (float)(p < s ? 2.0 * p / s - 1.0 : 1.0 - 2.0 * (p - s) / (1.0 - s));
    return x + rounding * (x * (3.0f - x * x) * 0.5f - x);
}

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

BbdChorusModulation BbdChorusModulationEngine::advance() noexcept
{
    for (auto* o : {&oscillatorA, &oscillatorB, &drift})
    {
        o->phase += o->increment;
        if (o->phase >= 1.0)
            o->phase -= 1.0;
    }

    for (size_t m = 0; m < 2; ++m)
        weights[m] = weightTargets[m] + fadeCoefficient * (weights[m] - weightTargets[m]);
    driftWeight = driftWeightTarget + fadeCoefficient * (driftWeight - driftWeightTarget);

    if (!cacheValid || weights != cachedWeights)
    {
        normaliser = 1.0f / std::max (0.1f, (profile.combinedNormalisation - 1.0f) * std::min (weights[0], weights[1]) + 1.0f);
        wetFactor = std::clamp (weights[0] + weights[1], 0.0f, 1.0f);
        cachedWeights = weights;
        cacheValid = true;
    }

    BbdChorusModulation out;
    out.modulationA = normaliser * (weights[0] * oscillatorA.valueAt (oscillatorA.phase) + weights[1] * oscillatorB.valueAt (oscillatorB.phase));
    out.modulationB = normaliser * (weights[0] * oscillatorA.valueAt (wrap (oscillatorA.phase + profile.modeIPhaseOffset)) + weights[1] * oscillatorB.valueAt (wrap (oscillatorB.phase + profile.modeIIPhaseOffset)));
    out.weights = weights;
    out.wetFactor = wetFactor;
    out.driftMs = drift.valueAt (drift.phase) * driftWeight * profile.driftDepthMs;
    return out;
}
} // namespace marlume::fx
