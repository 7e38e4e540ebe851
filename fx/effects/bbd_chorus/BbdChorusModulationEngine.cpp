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
    if (p >= 0.0 && p < 1.0)
        return p;
    if (p >= 1.0 && p < 2.0)
        return p - 1.0; // what p - floor (p) gives there
    p -= std::floor (p);
    return p >= 1.0 ? 0.0 : p;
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

    // A mode whose weight is exactly 0 adds exactly 0 (the triangles are
    // finite): its oscillator keeps turning but is not evaluated.
    BbdChorusModulation out;
    auto a = 0.0f, b = 0.0f;
    if (weights[0] != 0.0f)
    {
        a = weights[0] * oscillatorA.valueAt (oscillatorA.phase);
        b = weights[0] * oscillatorA.valueAt (wrap (oscillatorA.phase + profile.modeIPhaseOffset));
    }
    if (weights[1] != 0.0f)
    {
        a += weights[1] * oscillatorB.valueAt (oscillatorB.phase);
        b += weights[1] * oscillatorB.valueAt (wrap (oscillatorB.phase + profile.modeIIPhaseOffset));
    }
    out.modulationA = normaliser * a;
    out.modulationB = normaliser * b;
    out.weights = weights;
    out.wetFactor = wetFactor;
    out.driftMs = driftWeight != 0.0f ? drift.valueAt (drift.phase) * driftWeight * profile.driftDepthMs : 0.0f;
    return out;
}
} // namespace marlume::fx
