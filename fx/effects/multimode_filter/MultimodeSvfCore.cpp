#include "fx/effects/multimode_filter/MultimodeSvfCore.h"

#include "fx/effects/multimode_filter/MultimodeFilterLanes.h"

#include <algorithm>
#include <cmath>
#include <tuple>

#include <emmintrin.h>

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
    cutoffRamp.setCurrentAndTargetValue (Config::warpedCoefficient (cutoffHz, sampleRate));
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
    cutoffRamp.restart (Config::warpedCoefficient (f, sampleRate), Config::rampSamples (0.03, sampleRate));
}

void MultimodeSvfCore::setResonanceTargets (float newResonance, bool immediate) noexcept
{
    const auto r = clampResonance (newResonance);
    resonance = r;
    if (immediate)
    {
        dampingRamp.setCurrentAndTargetValue (dampingFor (r));
        resonanceRamp.setCurrentAndTargetValue (r);
    }
    else
    {
        const auto n = Config::rampSamples (0.05, sampleRate);
        dampingRamp.restart (dampingFor (r), n);
        resonanceRamp.restart (r, n);
    }
    derivedGainsStale = true;
}

void MultimodeSvfCore::updateDerivedGains() noexcept
{
    dampingInUse = std::max (dampingRamp.getCurrentValue(), minimumDamping);
    const auto r = std::clamp (resonanceRamp.getCurrentValue(), 0.0f, 1.0f);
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
    auto& l = channels[0];
    auto& r = channels[1];
    if (!coefficients.valid)
    {
        for (int i = 0; i < n; ++i)
            left[i] = processChannelAs<response> (l, left[i]), right[i] = processChannelAs<response> (r, right[i]);
        return;
    }

    // processChannelAs on both channels at once, left in lane 0 and right in
    // lane 1, every lane doing the scalar arithmetic in the scalar order. A
    // frame in which the state or the output leaves its range (never in
    // normal use) is redone by the scalar code from the state before it.
    const auto magnitude = [] (__m128 v) { return _mm_andnot_ps (_mm_set1_ps (-0.0f), v); };
    const auto flushTiny = [magnitude] (__m128 v) { return _mm_andnot_ps (_mm_cmplt_ps (magnitude (v), _mm_set1_ps (1.0e-25f)), v); };
    const auto pair = [] (float a, float b) { return _mm_setr_ps (a, b, 0.0f, 0.0f); };
    const auto a1 = _mm_set1_ps (coefficients.a1), a2 = _mm_set1_ps (coefficients.a2), a3 = _mm_set1_ps (coefficients.a3);
    const auto k = _mm_set1_ps (dampingInUse), two = _mm_set1_ps (2.0f), stateLimit = _mm_set1_ps (1.0e6f), outputLimit = _mm_set1_ps (128.0f);
    const auto outputNorm = _mm_set1_ps (norm), bandScale = _mm_set1_ps (bandGain * dampingInUse), peakScale = _mm_set1_ps (peakBoost * dampingInUse);

    auto ic1 = pair (l.ic1, r.ic1), ic2 = pair (l.ic2, r.ic2);
    for (int i = 0; i < n; ++i)
    {
        const auto x = MultimodeFilterLanes::sanitised (pair (left[i], right[i]), 32.0f);
        const auto t = _mm_sub_ps (x, ic2);
        const auto band = _mm_add_ps (_mm_mul_ps (a1, ic1), _mm_mul_ps (a2, t));
        const auto low = _mm_add_ps (_mm_add_ps (ic2, _mm_mul_ps (a2, ic1)), _mm_mul_ps (a3, t));
        const auto next1 = flushTiny (_mm_sub_ps (_mm_mul_ps (two, band), ic1));
        const auto next2 = flushTiny (_mm_sub_ps (_mm_mul_ps (two, low), ic2));

        __m128 y;
        if constexpr (response == FxFilterMode::highPass12)
            y = _mm_mul_ps (_mm_sub_ps (_mm_sub_ps (x, _mm_mul_ps (k, band)), low), outputNorm);
        else if constexpr (response == FxFilterMode::bandPass)
            y = _mm_mul_ps (bandScale, band);
        else if constexpr (response == FxFilterMode::notch)
            y = _mm_sub_ps (x, _mm_mul_ps (k, band));
        else if constexpr (response == FxFilterMode::peak)
            y = _mm_add_ps (x, _mm_mul_ps (peakScale, band));
        else
            y = _mm_mul_ps (low, outputNorm);

        const auto inRange = _mm_and_ps (_mm_and_ps (_mm_cmple_ps (magnitude (next1), stateLimit), _mm_cmple_ps (magnitude (next2), stateLimit)),
                                         _mm_cmple_ps (magnitude (y), outputLimit));
        if ((_mm_movemask_ps (inRange) & 3) != 3)
        {
            alignas (16) float a[4], b[4];
            _mm_store_ps (a, ic1);
            _mm_store_ps (b, ic2);
            l.ic1 = a[0], r.ic1 = a[1], l.ic2 = b[0], r.ic2 = b[1];
            left[i] = processChannelAs<response> (l, left[i]);
            right[i] = processChannelAs<response> (r, right[i]);
            ic1 = pair (l.ic1, r.ic1), ic2 = pair (l.ic2, r.ic2);
            continue;
        }
        ic1 = next1, ic2 = next2;
        alignas (16) float out[4];
        _mm_store_ps (out, flushTiny (y));
        left[i] = out[0];
        right[i] = out[1];
    }
    alignas (16) float a[4], b[4];
    _mm_store_ps (a, ic1);
    _mm_store_ps (b, ic2);
    l.ic1 = a[0], r.ic1 = a[1], l.ic2 = b[0], r.ic2 = b[1];
}

void MultimodeSvfCore::processBlock (float* left, float* right, int n) noexcept
{
    if (n <= 0)
        return;
    if (!prepared || cutoffRamp.isSmoothing() || dampingRamp.isSmoothing() || resonanceRamp.isSmoothing() || derivedGainsStale || coefficientsStale)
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

    const auto cutoffMoving = cutoffRamp.isSmoothing();
    const auto g = cutoffRamp.getNextValue();
    const auto dampingMoving = dampingRamp.isSmoothing() || resonanceRamp.isSmoothing();
    dampingRamp.getNextValue();
    resonanceRamp.getNextValue();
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
