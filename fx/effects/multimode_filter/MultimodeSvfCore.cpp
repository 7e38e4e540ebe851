#include "fx/effects/multimode_filter/MultimodeSvfCore.h"

#include <algorithm>
#include <cmath>
#include <tuple>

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

float dampingFor (float r) noexcept
{
    return 1.0f / (0.5f * std::pow (36.0f, r * r));
}

FxFilterMode svfMode (FxFilterMode mode) noexcept
{
    switch (mode)
    {
        case FxFilterMode::lowPass12:
        case FxFilterMode::highPass12:
        case FxFilterMode::bandPass:
        case FxFilterMode::notch:
        case FxFilterMode::peak:
            return mode;
        default:
            return FxFilterMode::lowPass12;
    }
}
} // namespace

void MultimodeSvfCore::prepare (double rate, FxFilterMode newMode, float cutoff, float newResonance) noexcept
{
    sampleRate = Config::sanitiseSampleRate (rate);
    mode = svfMode (newMode);
    cutoffHz = Config::sanitiseCutoff (cutoff, Config::highestCutoffHz (sampleRate));
    resonance = clampResonance (newResonance);
    cutoffRamp.setImmediately (Config::warpedCoefficient (cutoffHz, sampleRate));
    coefficientsStale = true;
    setResonanceTargets (resonance, true);
    for (auto& c : channels)
        c.clear();
    prepared = true;
}

void MultimodeSvfCore::setCutoffControl (float cutoff, float semitoneOffset, const GlobalPitchTrackingState& pitch, float keyTrack) noexcept
{
    const auto f = Config::sanitiseCutoff (Config::effectiveCutoffHz (cutoff, semitoneOffset, pitch, keyTrack, mode, sampleRate),
                                           Config::highestCutoffHz (sampleRate));
    if (std::abs (f - cutoffHz) <= 1.0e-4f)
        return;
    cutoffHz = f;
    cutoffRamp.retarget (Config::warpedCoefficient (f, sampleRate), Config::rampSamples (0.03, sampleRate));
}

void MultimodeSvfCore::setResonanceTargets (float newResonance, bool immediate) noexcept
{
    const auto r = clampResonance (newResonance);
    resonance = r;
    if (immediate)
    {
        dampingRamp.setImmediately (dampingFor (r));
        resonanceRamp.setImmediately (r);
    }
    else
    {
        const auto n = Config::rampSamples (0.05, sampleRate);
        dampingRamp.retarget (dampingFor (r), n);
        resonanceRamp.retarget (r, n);
    }
    derivedGainsStale = true;
}

void MultimodeSvfCore::updateDerivedGains() noexcept
{
    dampingInUse = std::max (dampingRamp.current, minimumDamping);
    const auto r = std::clamp (resonanceRamp.current, 0.0f, 1.0f);
    const auto r2 = r * r;
    bandGain = 1.0f + 1.5f * r2;
    peakBoost = std::pow (10.0f, 18.0f * r2 / 20.0f) - 1.0f;
    norm = 1.0f / std::sqrt (1.0f + 0.08f * r2 * std::max (1.0f / dampingInUse - 0.5f, 0.0f));
}

template <FxFilterMode response>
__attribute__ ((always_inline)) inline float MultimodeSvfCore::processChannelAs (StateVariableStage& stage, float in) noexcept
{
    const auto x = Config::sanitiseInput (in);
    StateVariableStage::Outputs o;
    if (!stage.process (coefficients, dampingInUse, x, o))
        return 0.0f;

    float y = 0.0f;
    if constexpr (response == FxFilterMode::highPass12)
        y = o.high * norm;
    else if constexpr (response == FxFilterMode::bandPass)
        y = bandGain * dampingInUse * o.band;
    else if constexpr (response == FxFilterMode::notch)
        y = x - dampingInUse * o.band;
    else if constexpr (response == FxFilterMode::peak)
        y = x + peakBoost * dampingInUse * o.band;
    else
        y = o.low * norm;

    if (!std::isfinite (y) || std::abs (y) > 128.0f)
    {
        stage.clear();
        return 0.0f;
    }
    return Config::flushTiny (y);
}

float MultimodeSvfCore::processChannel (StateVariableStage& stage, float in) noexcept
{
    switch (mode)
    {
        case FxFilterMode::highPass12:
            return processChannelAs<FxFilterMode::highPass12> (stage, in);
        case FxFilterMode::bandPass:
            return processChannelAs<FxFilterMode::bandPass> (stage, in);
        case FxFilterMode::notch:
            return processChannelAs<FxFilterMode::notch> (stage, in);
        case FxFilterMode::peak:
            return processChannelAs<FxFilterMode::peak> (stage, in);
        default:
            return processChannelAs<FxFilterMode::lowPass12> (stage, in);
    }
}

template <FxFilterMode response>
void MultimodeSvfCore::processSettledBlock (float* left, float* right, int n) noexcept
{
    auto l = channels[0], r = channels[1];
    for (int i = 0; i < n; ++i)
    {
        left[i] = processChannelAs<response> (l, left[i]);
        right[i] = processChannelAs<response> (r, right[i]);
    }
    channels[0] = l;
    channels[1] = r;
}

void MultimodeSvfCore::processBlock (float* left, float* right, int n) noexcept
{
    if (n <= 0)
        return;
    if (!prepared || cutoffRamp.isMoving() || dampingRamp.isMoving() || resonanceRamp.isMoving() || derivedGainsStale || coefficientsStale)
    {
        for (int i = 0; i < n; ++i)
            std::tie (left[i], right[i]) = processStereo (left[i], right[i]);
        return;
    }

    // Nothing moves: processStereo would only run the channels.
    switch (mode)
    {
        case FxFilterMode::highPass12:
            return processSettledBlock<FxFilterMode::highPass12> (left, right, n);
        case FxFilterMode::bandPass:
            return processSettledBlock<FxFilterMode::bandPass> (left, right, n);
        case FxFilterMode::notch:
            return processSettledBlock<FxFilterMode::notch> (left, right, n);
        case FxFilterMode::peak:
            return processSettledBlock<FxFilterMode::peak> (left, right, n);
        default:
            return processSettledBlock<FxFilterMode::lowPass12> (left, right, n);
    }
}

std::pair<float, float> MultimodeSvfCore::processStereo (float left, float right) noexcept
{
    if (!prepared)
        return {Config::sanitiseInput (left), Config::sanitiseInput (right)};

    const auto cutoffMoving = cutoffRamp.isMoving();
    const auto g = cutoffRamp.advance();
    const auto dampingMoving = dampingRamp.isMoving() || resonanceRamp.isMoving();
    dampingRamp.advance();
    resonanceRamp.advance();
    if (dampingMoving || derivedGainsStale)
    {
        updateDerivedGains();
        derivedGainsStale = false;
        coefficientsStale = true;
    }
    // Settled ramps return the same g and damping, so the coefficients (and
    // their division) are only recomputed while one of them moves.
    if (cutoffMoving || coefficientsStale)
    {
        coefficients = SecondOrderCoefficients::make (g, dampingInUse);
        coefficientsStale = false;
    }

    const auto l = processChannel (channels[0], left);
    const auto r = processChannel (channels[1], right);
    return {l, r};
}
} // namespace marlume::fx
