#include "fx/effects/multimode_filter/CascadedFourPoleFilter.h"

#include <algorithm>
#include <cmath>

namespace marlume::fx
{
namespace
{
using Config = MultimodeFilterConfig;

constexpr float minimumDamping = 1.0f / 18.0f;

float clampResonance (float r) noexcept
{
    return std::isfinite (r) ? std::clamp (r, 0.0f, 1.0f) : 0.0f;
}

struct Targets
{
    float qa, qb, qc, qd;
};

Targets qualityTargets (float r) noexcept
{
    const auto r2 = r * r;
    return {0.5411961f * std::pow (5.173725f, r2), 1.306563f * std::pow (7.6536684f, r2),
            1.306563f * std::pow (6.1229348f, r2), 0.5411961f * std::pow (4.8041735f, r2)};
}
} // namespace

std::pair<float, float> CascadedFourPoleFilter::compensationGains (float newResonance) noexcept
{
    const auto r = clampResonance (newResonance);
    const auto q = qualityTargets (r);
    const auto r2 = r * r;
    const auto lp = std::clamp (0.7071068f * std::pow (10.0f, 27.0103f * r2 / 20.0f) / (q.qa * q.qb), 0.2f, 1.0f);
    const auto hp = std::clamp (0.7071068f * std::pow (10.0f, 24.0103f * r2 / 20.0f) / (q.qc * q.qd), 0.2f, 1.0f);
    return {lp, hp};
}

void CascadedFourPoleFilter::prepare (double rate, FxFilterMode newMode, float cutoff, float newResonance) noexcept
{
    sampleRate = Config::sanitiseSampleRate (rate);
    mode = newMode == FxFilterMode::highPass24 ? FxFilterMode::highPass24 : FxFilterMode::lowPass24;
    lowPassWeight = mode == FxFilterMode::lowPass24 ? 1.0f : 0.0f;
    highPassWeight = 1.0f - lowPassWeight;
    cutoffHz = Config::sanitiseCutoff (cutoff, Config::highestCutoffHz (sampleRate));
    cutoffRamp.setImmediately (Config::warpedCoefficient (cutoffHz, sampleRate));
    coefficientsSettled = false;
    setResonanceTargets (newResonance, true);
    for (auto& c : channels)
        c.clear();
    prepared = true;
}

void CascadedFourPoleFilter::setCutoffControl (float cutoff, float semitoneOffset, const GlobalPitchTrackingState& pitch, float keyTrack) noexcept
{
    const auto f = Config::sanitiseCutoff (Config::effectiveCutoffHz (cutoff, semitoneOffset, pitch, keyTrack, mode, sampleRate),
                                           Config::highestCutoffHz (sampleRate));
    if (std::abs (f - cutoffHz) <= 1.0e-4f)
        return;
    cutoffHz = f;
    cutoffRamp.retarget (Config::warpedCoefficient (f, sampleRate), Config::rampSamples (0.03, sampleRate));
}

void CascadedFourPoleFilter::setResonanceTargets (float newResonance, bool immediate) noexcept
{
    resonance = clampResonance (newResonance);
    coefficientsSettled = false;
    const auto q = qualityTargets (resonance);
    const auto [lp, hp] = compensationGains (resonance);
    const float targets[]{1.0f / q.qa, 1.0f / q.qb, 1.0f / q.qc, 1.0f / q.qd, lp, hp};
    CoefficientRamp* ramps[]{&dampingA, &dampingB, &dampingC, &dampingD, &compLP, &compHP};
    const auto n = Config::rampSamples (0.05, sampleRate);
    for (size_t i = 0; i < 6; ++i)
    {
        if (immediate)
            ramps[i]->setImmediately (targets[i]);
        else
            ramps[i]->retarget (targets[i], n);
    }
}

float CascadedFourPoleFilter::processChannel (ChannelState& s, float in) noexcept
{
    const auto x = Config::sanitiseInput (in);
    StateVariableStage::Outputs oa, ob, oc, od;
    s.a.process (coefficients[0], dampingInUse[0], x, oa);
    s.b.process (coefficients[1], dampingInUse[1], oa.low, ob);
    s.c.process (coefficients[2], dampingInUse[2], x, oc);
    s.d.process (coefficients[3], dampingInUse[3], oc.high, od);

    const auto lp = ob.low * lowGain;
    const auto hp = od.high * highGain;
    const auto y = lowPassWeight * lp + highPassWeight * hp;
    const auto bad = [] (float v)
    { return !std::isfinite (v) || std::abs (v) > 128.0f; };
    if (bad (lp) || bad (hp) || bad (y))
    {
        s.clear();
        return 0.0f;
    }
    return Config::flushTiny (y);
}

std::pair<float, float> CascadedFourPoleFilter::processStereo (float left, float right) noexcept
{
    if (!prepared)
        return {Config::sanitiseInput (left), Config::sanitiseInput (right)};

    const auto moving = cutoffRamp.isMoving() || dampingA.isMoving() || dampingB.isMoving() || dampingC.isMoving() || dampingD.isMoving()
                        || compLP.isMoving() || compHP.isMoving();
    if (moving || !coefficientsSettled)
    {
        // A settled ramp's advance returns its value unchanged, so the values
        // computed here hold for every following sample until a ramp moves.
        const auto g = cutoffRamp.advance();
        CoefficientRamp* dampings[]{&dampingA, &dampingB, &dampingC, &dampingD};
        for (size_t i = 0; i < 4; ++i)
        {
            dampingInUse[i] = std::max (dampings[i]->advance(), minimumDamping);
            coefficients[i] = SecondOrderCoefficients::make (g, dampingInUse[i]);
        }
        lowGain = std::clamp (compLP.advance(), 0.2f, 1.0f);
        highGain = std::clamp (compHP.advance(), 0.2f, 1.0f);
        coefficientsSettled = !moving;
    }

    const auto l = processChannel (channels[0], left);
    const auto r = processChannel (channels[1], right);
    return {l, r};
}
} // namespace marlume::fx
