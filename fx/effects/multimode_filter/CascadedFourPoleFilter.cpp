#include "fx/effects/multimode_filter/CascadedFourPoleFilter.h"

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
    cutoffRamp.setCurrentAndTargetValue (Config::warpedCoefficient (cutoffHz, sampleRate));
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
    cutoffRamp.restart (Config::warpedCoefficient (f, sampleRate), Config::rampSamples (0.03, sampleRate));
}

void CascadedFourPoleFilter::setResonanceTargets (float newResonance, bool immediate) noexcept
{
    resonance = clampResonance (newResonance);
    coefficientsSettled = false;
    const auto q = qualityTargets (resonance);
    const auto [lp, hp] = compensationGains (resonance);
    const float targets[]{1.0f / q.qa, 1.0f / q.qb, 1.0f / q.qc, 1.0f / q.qd, lp, hp};
    dsp::LinearRamp* ramps[]{&dampingA, &dampingB, &dampingC, &dampingD, &compLP, &compHP};
    const auto n = Config::rampSamples (0.05, sampleRate);
    for (size_t i = 0; i < 6; ++i)
    {
        if (immediate)
            ramps[i]->setCurrentAndTargetValue (targets[i]);
        else
            ramps[i]->restart (targets[i], n);
    }
}

void CascadedFourPoleFilter::updateKernelLanes() noexcept
{
    // Lanes 0 and 2 run a stage that passes its low output on, lanes 1 and 3
    // one that passes its high output on. With d = 1 + g (g + k):
    //   band = a1 ic1 + a2 t,  low = ic2 + a2 ic1 + a3 t,
    //   high = x − k band − low = a1 t − (g + k) a1 ic1   (1 − k a2 − a3 = a1),
    //   ic1' = 2 band − ic1 = (2 a1 − 1) ic1 + 2 a2 t,
    //   ic2' = 2 low − ic2 = (ic2 + 2 a2 ic1) + 2 a3 t.
    // A stage whose coefficients are invalid gets zeros throughout: with its
    // memories cleared it stays silent, as the stage does.
    const auto g = cutoffRamp.getCurrentValue();
    const auto fill = [g] (KernelLanes::Stage& stage, size_t lane, const SecondOrderCoefficients& c, float k, bool passesHigh)
    {
        if (!c.valid)
        {
            stage.m11[lane] = stage.b1[lane] = stage.m21[lane] = stage.b2[lane] = stage.p[lane] = stage.q[lane] = stage.r[lane] = 0.0f;
            return;
        }
        stage.m11[lane] = 2.0f * c.a1 - 1.0f;
        stage.b1[lane] = 2.0f * c.a2;
        stage.m21[lane] = 2.0f * c.a2;
        stage.b2[lane] = 2.0f * c.a3;
        stage.p[lane] = passesHigh ? -(g + k) * c.a1 : c.a2;
        stage.q[lane] = passesHigh ? c.a1 : c.a3;
        stage.r[lane] = passesHigh ? 0.0f : 1.0f;
    };
    for (size_t channel = 0; channel < 2; ++channel)
    {
        fill (lanes.first, 2 * channel, coefficients[0], dampingInUse[0], false);
        fill (lanes.first, 2 * channel + 1, coefficients[2], dampingInUse[2], true);
        fill (lanes.second, 2 * channel, coefficients[1], dampingInUse[1], false);
        fill (lanes.second, 2 * channel + 1, coefficients[3], dampingInUse[3], true);
    }
    lanes.gains = {lowGain, highGain, lowGain, highGain};

    const auto clearInvalid = [] (const SecondOrderCoefficients& c, std::array<float, 4>& ic1, std::array<float, 4>& ic2, size_t lane)
    {
        if (!c.valid)
            ic1[lane] = ic1[lane + 2] = ic2[lane] = ic2[lane + 2] = 0.0f;
    };
    clearInvalid (coefficients[0], memories.firstIc1, memories.firstIc2, 0);
    clearInvalid (coefficients[2], memories.firstIc1, memories.firstIc2, 1);
    clearInvalid (coefficients[1], memories.secondIc1, memories.secondIc2, 0);
    clearInvalid (coefficients[3], memories.secondIc1, memories.secondIc2, 1);
}

namespace
{
struct StageRegisters
{
    __m128 m11, b1, m21, b2, p, q, r;
};

template <typename Stage>
StageRegisters load (const Stage& s) noexcept
{
    return {_mm_load_ps (s.m11.data()), _mm_load_ps (s.b1.data()), _mm_load_ps (s.m21.data()), _mm_load_ps (s.b2.data()),
            _mm_load_ps (s.p.data()), _mm_load_ps (s.q.data()), _mm_load_ps (s.r.data())};
}

/** One sample of four stages: their outputs, the memories updated. */
__attribute__ ((always_inline)) inline __m128 step (const StageRegisters& c, __m128 x, __m128& ic1, __m128& ic2) noexcept
{
    const auto t = _mm_sub_ps (x, ic2);
    const auto out = _mm_add_ps (_mm_add_ps (_mm_mul_ps (c.p, ic1), _mm_mul_ps (c.q, t)), _mm_mul_ps (c.r, ic2));
    const auto next1 = _mm_add_ps (_mm_mul_ps (c.m11, ic1), _mm_mul_ps (c.b1, t));
    const auto next2 = _mm_add_ps (_mm_add_ps (ic2, _mm_mul_ps (c.m21, ic1)), _mm_mul_ps (c.b2, t));
    ic1 = next1;
    ic2 = next2;
    return out;
}

__m128 magnitude (__m128 v) noexcept
{
    return _mm_andnot_ps (_mm_set1_ps (-0.0f), v);
}

/** Lanes of a channel's memories (0, 1 left; 2, 3 right) kept where keep is set. */
__m128 channelMask (bool keepLeft, bool keepRight) noexcept
{
    const auto m = [] (bool v) { return v ? -1 : 0; };
    return _mm_castsi128_ps (_mm_setr_epi32 (m (keepLeft), m (keepLeft), m (keepRight), m (keepRight)));
}
} // namespace

void CascadedFourPoleFilter::runKernel (float* left, float* right, int n) noexcept
{
    const auto first = load (lanes.first), second = load (lanes.second);
    const auto gains = _mm_load_ps (lanes.gains.data());
    const auto weights = _mm_setr_ps (lowPassWeight, highPassWeight, lowPassWeight, highPassWeight);
    const auto outputLimit = _mm_set1_ps (128.0f), tiny = _mm_set1_ps (1.0e-25f);
    auto firstIc1 = _mm_load_ps (memories.firstIc1.data()), firstIc2 = _mm_load_ps (memories.firstIc2.data());
    auto secondIc1 = _mm_load_ps (memories.secondIc1.data()), secondIc2 = _mm_load_ps (memories.secondIc2.data());

    for (int i = 0; i < n; ++i)
    {
        // (left, left, right, right), sanitised as the core's input.
        const auto pair = _mm_unpacklo_ps (_mm_load_ss (left + i), _mm_load_ss (right + i));
        const auto x = MultimodeFilterLanes::sanitised (_mm_unpacklo_ps (pair, pair), 32.0f);

        // Stage a (low) and c (high) on the input, then b on a's low and d
        // on c's high, lane for lane.
        const auto u = step (first, x, firstIc1, firstIc2);
        const auto paths = _mm_mul_ps (gains, step (second, u, secondIc1, secondIc2));

        // The weighted sum per channel in lanes 0 and 2 (a weight is 1 and
        // the other 0, so the sum is in range whenever both paths are).
        const auto weighted = _mm_mul_ps (weights, paths);
        auto y = _mm_add_ps (weighted, _mm_shuffle_ps (weighted, weighted, _MM_SHUFFLE (3, 3, 1, 1)));
        y = _mm_andnot_ps (_mm_cmplt_ps (magnitude (y), tiny), y);
        const auto inRange = _mm_movemask_ps (_mm_cmple_ps (magnitude (paths), outputLimit));
        if (__builtin_expect (inRange != 0xf, 0))
        {
            // A path out of range (or not finite) clears its channel's
            // memories and silences the channel for this sample.
            const auto keepLeft = (inRange & 3) == 3, keepRight = (inRange & 12) == 12;
            const auto keep = channelMask (keepLeft, keepRight);
            firstIc1 = _mm_and_ps (keep, firstIc1), firstIc2 = _mm_and_ps (keep, firstIc2);
            secondIc1 = _mm_and_ps (keep, secondIc1), secondIc2 = _mm_and_ps (keep, secondIc2);
            y = _mm_and_ps (keep, y);
        }
        _mm_store_ss (left + i, y);
        _mm_store_ss (right + i, _mm_movehl_ps (y, y));
    }

    // The memories' range and flush, once per call.
    const auto stateLimit = _mm_set1_ps (1.0e6f);
    const auto inRange = _mm_and_ps (_mm_and_ps (_mm_cmple_ps (magnitude (firstIc1), stateLimit), _mm_cmple_ps (magnitude (firstIc2), stateLimit)),
                                     _mm_and_ps (_mm_cmple_ps (magnitude (secondIc1), stateLimit), _mm_cmple_ps (magnitude (secondIc2), stateLimit)));
    const auto bits = _mm_movemask_ps (inRange);
    const auto keep = channelMask ((bits & 3) == 3, (bits & 12) == 12);
    const auto finish = [keep, tiny] (__m128 v) { return _mm_and_ps (keep, _mm_andnot_ps (_mm_cmplt_ps (magnitude (v), tiny), v)); };
    _mm_store_ps (memories.firstIc1.data(), finish (firstIc1)), _mm_store_ps (memories.firstIc2.data(), finish (firstIc2));
    _mm_store_ps (memories.secondIc1.data(), finish (secondIc1)), _mm_store_ps (memories.secondIc2.data(), finish (secondIc2));
}

std::pair<float, float> CascadedFourPoleFilter::processStereo (float left, float right) noexcept
{
    if (!prepared)
        return {Config::sanitiseInput (left), Config::sanitiseInput (right)};

    const auto moving = cutoffRamp.isSmoothing() || dampingA.isSmoothing() || dampingB.isSmoothing() || dampingC.isSmoothing() || dampingD.isSmoothing()
                        || compLP.isSmoothing() || compHP.isSmoothing();
    if (moving || !coefficientsSettled)
    {
        // A settled ramp's advance returns its value unchanged, so the values
        // computed here hold for every following sample until a ramp moves.
        const auto g = cutoffRamp.getNextValue();
        dsp::LinearRamp* dampings[]{&dampingA, &dampingB, &dampingC, &dampingD};
        for (size_t i = 0; i < 4; ++i)
        {
            dampingInUse[i] = std::max (dampings[i]->getNextValue(), minimumDamping);
            coefficients[i] = SecondOrderCoefficients::make (g, dampingInUse[i]);
        }
        lowGain = std::clamp (compLP.getNextValue(), 0.2f, 1.0f);
        highGain = std::clamp (compHP.getNextValue(), 0.2f, 1.0f);
        updateKernelLanes();
        coefficientsSettled = !moving;
    }
    runKernel (&left, &right, 1);
    return {left, right};
}

bool CascadedFourPoleFilter::isSettled() const noexcept
{
    return prepared && coefficientsSettled
           && !(cutoffRamp.isSmoothing() || dampingA.isSmoothing() || dampingB.isSmoothing() || dampingC.isSmoothing() || dampingD.isSmoothing()
                || compLP.isSmoothing() || compHP.isSmoothing());
}

void CascadedFourPoleFilter::processSettledBlock (float* left, float* right, int n) noexcept
{
    runKernel (left, right, n);
}

} // namespace marlume::fx
