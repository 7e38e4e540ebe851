#include "fx/effects/multimode_filter/CascadedFourPoleFilter.h"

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
    memories.clear();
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

namespace
{
/** StateVariableStage::process on four lanes: the outputs, with zeros and
    cleared memories in every lane whose coefficients are invalid or whose
    memories left the finite range or grew past 1e6. */
struct FourStages
{
    __m128 low, band, high;
};

__attribute__ ((always_inline)) inline FourStages processStages (__m128 x, __m128 a1, __m128 a2, __m128 a3, __m128 k, __m128 valid, __m128& ic1Lanes, __m128& ic2Lanes) noexcept
{
    const auto signMask = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
    const auto flushTiny = [signMask] (__m128 v) { return _mm_andnot_ps (_mm_cmplt_ps (_mm_and_ps (v, signMask), _mm_set1_ps (1.0e-25f)), v); };

    const auto ic1 = ic1Lanes, ic2 = ic2Lanes;
    const auto t = _mm_sub_ps (x, ic2);
    const auto band = _mm_add_ps (_mm_mul_ps (a1, ic1), _mm_mul_ps (a2, t));
    const auto low = _mm_add_ps (_mm_add_ps (ic2, _mm_mul_ps (a2, ic1)), _mm_mul_ps (a3, t));
    const auto two = _mm_set1_ps (2.0f);
    const auto next1 = flushTiny (_mm_sub_ps (_mm_mul_ps (two, band), ic1));
    const auto next2 = flushTiny (_mm_sub_ps (_mm_mul_ps (two, low), ic2));

    // In range: |v| <= 1e6, false for NaN and infinity.
    const auto limit = _mm_set1_ps (1.0e6f);
    const auto ok = _mm_and_ps (valid, _mm_and_ps (_mm_cmple_ps (_mm_and_ps (next1, signMask), limit), _mm_cmple_ps (_mm_and_ps (next2, signMask), limit)));
    const auto high = _mm_sub_ps (_mm_sub_ps (x, _mm_mul_ps (k, band)), low);
    // Every lane in range (the usual case, taken on a predicted branch, so
    // the mask stays off the memories' recursion): nothing to clear.
    if (__builtin_expect (_mm_movemask_ps (ok) == 0xf, 1))
    {
        ic1Lanes = next1;
        ic2Lanes = next2;
        return {low, band, high};
    }
    ic1Lanes = _mm_and_ps (ok, next1);
    ic2Lanes = _mm_and_ps (ok, next2);
    return {_mm_and_ps (ok, low), _mm_and_ps (ok, band), _mm_and_ps (ok, high)};
}

__m128 lanes (float a, float b) noexcept
{
    return _mm_setr_ps (a, b, a, b);
}

__m128 validLanes (bool a, bool b) noexcept
{
    const auto m = [] (bool v) { return v ? -1 : 0; };
    return _mm_castsi128_ps (_mm_setr_epi32 (m (a), m (b), m (a), m (b)));
}
} // namespace

/** The settled cascade's constants in lanes, and one frame of it on memories held in registers. */
struct CascadedFourPoleFilter::SettledFrame
{
    SettledFrame (const CascadedFourPoleFilter& f) noexcept
        : a1First (lanes (f.coefficients[0].a1, f.coefficients[2].a1)), a2First (lanes (f.coefficients[0].a2, f.coefficients[2].a2)),
          a3First (lanes (f.coefficients[0].a3, f.coefficients[2].a3)), kFirst (lanes (f.dampingInUse[0], f.dampingInUse[2])),
          validFirst (validLanes (f.coefficients[0].valid, f.coefficients[2].valid)),
          a1Second (lanes (f.coefficients[1].a1, f.coefficients[3].a1)), a2Second (lanes (f.coefficients[1].a2, f.coefficients[3].a2)),
          a3Second (lanes (f.coefficients[1].a3, f.coefficients[3].a3)), kSecond (lanes (f.dampingInUse[1], f.dampingInUse[3])),
          validSecond (validLanes (f.coefficients[1].valid, f.coefficients[3].valid)),
          lowGain (f.lowGain), highGain (f.highGain), lowPassWeight (f.lowPassWeight), highPassWeight (f.highPassWeight)
    {
    }

    __m128 a1First, a2First, a3First, kFirst, validFirst, a1Second, a2Second, a3Second, kSecond, validSecond;
    float lowGain, highGain, lowPassWeight, highPassWeight;

    __attribute__ ((always_inline)) std::pair<float, float> operator() (float left, float right, __m128& firstIc1, __m128& firstIc2, __m128& secondIc1, __m128& secondIc2) const noexcept
    {
        // Path a-b (low) and path c-d (high) of both channels, lane for lane
        // the stage arithmetic: first stages a, c on the input, then b on a's
        // low and d on c's high.
        const auto xl = Config::sanitiseInput (left), xr = Config::sanitiseInput (right);
        const auto first = processStages (_mm_setr_ps (xl, xl, xr, xr), a1First, a2First, a3First, kFirst, validFirst, firstIc1, firstIc2);
        // Lanes 0 and 2 take a's low, lanes 1 and 3 c's high.
        const auto pick = _mm_castsi128_ps (_mm_setr_epi32 (-1, 0, -1, 0));
        const auto secondInput = _mm_or_ps (_mm_and_ps (pick, first.low), _mm_andnot_ps (pick, first.high));
        const auto second = processStages (secondInput, a1Second, a2Second, a3Second, kSecond, validSecond, secondIc1, secondIc2);

        // Both channels' path gains and weights in lanes 0 and 2 (b's low
        // there already, d's high moved over from lanes 1 and 3).
        const auto highLanes = _mm_shuffle_ps (second.high, second.high, _MM_SHUFFLE (3, 3, 1, 1));
        const auto lp = _mm_mul_ps (second.low, _mm_set1_ps (lowGain));
        const auto hp = _mm_mul_ps (highLanes, _mm_set1_ps (highGain));
        const auto y = _mm_add_ps (_mm_mul_ps (_mm_set1_ps (lowPassWeight), lp), _mm_mul_ps (_mm_set1_ps (highPassWeight), hp));
        const auto magnitude = [] (__m128 v) { return _mm_andnot_ps (_mm_set1_ps (-0.0f), v); };
        const auto limit = _mm_set1_ps (128.0f);
        const auto inRange = _mm_and_ps (_mm_and_ps (_mm_cmple_ps (magnitude (lp), limit), _mm_cmple_ps (magnitude (hp), limit)), _mm_cmple_ps (magnitude (y), limit));
        if ((_mm_movemask_ps (inRange) & 5) == 5)
        {
            const auto flushed = _mm_andnot_ps (_mm_cmplt_ps (magnitude (y), _mm_set1_ps (1.0e-25f)), y);
            return {_mm_cvtss_f32 (flushed), _mm_cvtss_f32 (_mm_movehl_ps (flushed, flushed))};
        }

        alignas (16) float lows[4], highs[4];
        _mm_store_ps (lows, second.low);
        _mm_store_ps (highs, second.high);

        const auto finishChannel = [&] (int channel, float bLow, float dHigh)
        {
            const auto lp = bLow * lowGain;
            const auto hp = dHigh * highGain;
            const auto y = lowPassWeight * lp + highPassWeight * hp;
            const auto bad = [] (float v) { return !std::isfinite (v) || std::abs (v) > 128.0f; };
            if (bad (lp) || bad (hp) || bad (y))
            {
                // The channel's memories cleared (lanes 2c and 2c + 1).
                const auto keep = _mm_castsi128_ps (channel == 0 ? _mm_setr_epi32 (0, 0, -1, -1) : _mm_setr_epi32 (-1, -1, 0, 0));
                firstIc1 = _mm_and_ps (keep, firstIc1), firstIc2 = _mm_and_ps (keep, firstIc2);
                secondIc1 = _mm_and_ps (keep, secondIc1), secondIc2 = _mm_and_ps (keep, secondIc2);
                return 0.0f;
            }
            return Config::flushTiny (y);
        };
        const auto l = finishChannel (0, lows[0], highs[1]);
        return {l, finishChannel (1, lows[2], highs[3])};
    }
};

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
    auto firstIc1 = _mm_load_ps (memories.firstIc1.data()), firstIc2 = _mm_load_ps (memories.firstIc2.data());
    auto secondIc1 = _mm_load_ps (memories.secondIc1.data()), secondIc2 = _mm_load_ps (memories.secondIc2.data());
    const auto y = SettledFrame (*this) (left, right, firstIc1, firstIc2, secondIc1, secondIc2);
    _mm_store_ps (memories.firstIc1.data(), firstIc1), _mm_store_ps (memories.firstIc2.data(), firstIc2);
    _mm_store_ps (memories.secondIc1.data(), secondIc1), _mm_store_ps (memories.secondIc2.data(), secondIc2);
    return y;
}

bool CascadedFourPoleFilter::isSettled() const noexcept
{
    return prepared && coefficientsSettled
           && !(cutoffRamp.isMoving() || dampingA.isMoving() || dampingB.isMoving() || dampingC.isMoving() || dampingD.isMoving()
                || compLP.isMoving() || compHP.isMoving());
}

void CascadedFourPoleFilter::processSettledBlock (float* left, float* right, int n) noexcept
{
    const SettledFrame frame (*this);
    auto firstIc1 = _mm_load_ps (memories.firstIc1.data()), firstIc2 = _mm_load_ps (memories.firstIc2.data());
    auto secondIc1 = _mm_load_ps (memories.secondIc1.data()), secondIc2 = _mm_load_ps (memories.secondIc2.data());
    for (int i = 0; i < n; ++i)
        std::tie (left[i], right[i]) = frame (left[i], right[i], firstIc1, firstIc2, secondIc1, secondIc2);
    _mm_store_ps (memories.firstIc1.data(), firstIc1), _mm_store_ps (memories.firstIc2.data(), firstIc2);
    _mm_store_ps (memories.secondIc1.data(), secondIc1), _mm_store_ps (memories.secondIc2.data(), secondIc2);
}

} // namespace marlume::fx
