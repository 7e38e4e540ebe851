/*
 * Produces the chorus's modulation signals a run at a time. Targets set before prepare take effect
 * at once, because prepare copies them into the weights; targets set later are approached by
 * gliding. advanceRun checks isSettled once per call: while a weight still moves it steps
 * advance() sample by sample, otherwise it cuts the run into pieces for advanceSettledRun, which
 * turns the phases first and then evaluates the triangles with SSE2. Both paths share the phases,
 * weights, normaliser and wet factor and keep advance()'s order of operations, so changing from
 * one to the other leaves the phase sequence unbroken.
 */
#include "fx/effects/bbd_chorus/BbdChorusModulationEngine.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>

namespace marlume::fx
{
namespace
{
// Infinity and NaN count as no rounding rather than full rounding; finite values above 1 become 1.
float roundingOf (float r) noexcept
{
    return (std::isfinite (r) && r > 0.0f) ? std::min (r, 1.0f) : 0.0f;
}

// The bounds keep both slopes in prepare finite: the steepest is 2 / 0.05 = 40, and neither 2 /
// skew nor 2 / (1 - skew) can divide by zero.
float skewOf (float s) noexcept
{
    return std::isfinite (s) ? std::clamp (s, 0.05f, 0.95f) : 0.5f;
}

// Sizes the stack arrays in advanceSettledRun, so longer runs must be cut up first, as advanceRun
// does. Being a multiple of four, it leaves a full piece no scalar tail.
constexpr int runLength = 64;

/** Oscillator::valueAt of n phases, each moved on by offset first as
    wrapPhase brings it back (phases in [0, 1), offset in [0, 0.5], so the
    sum lies below 1.5 and wraps by one subtraction): the triangle two phases
    at a time in double, its rounding four at a time in float. */
void valuesAt (const BbdChorusModulationEngine::Oscillator& o, const double* phases, double offset, float* out, int n) noexcept
{
    const auto skew = _mm_set1_pd ((double)o.skew), rise = _mm_set1_pd (o.rise), fall = _mm_set1_pd (o.fall), one = _mm_set1_pd (1.0);
    const auto shift = _mm_set1_pd (offset);
    const auto triangle = [&] (const double* p)
    {
        auto q = _mm_add_pd (_mm_loadu_pd (p), shift);
        // The mask keeps the 1.0 only in lanes that reached it: 0.7 + 0.5 = 1.2 becomes 0.2, while
        // 0.3 + 0.5 = 0.8 stays.
        q = _mm_sub_pd (q, _mm_and_pd (_mm_cmpge_pd (q, one), one));
        const auto rising = _mm_cmplt_pd (q, skew);
        const auto up = _mm_sub_pd (_mm_mul_pd (q, rise), one);
        const auto down = _mm_sub_pd (one, _mm_mul_pd (_mm_sub_pd (q, skew), fall));
        // Both slopes are computed and the mask picks one per lane. With skew 0.5 both slopes are
        // 4, so phase 0.25 gives 0.25 * 4 - 1 = 0 and phase 0.75 gives 1 - 0.25 * 4 = 0. The two
        // floats land in the low half, hence the join of two results below.
        return _mm_cvtpd_ps (_mm_or_pd (_mm_and_pd (rising, up), _mm_andnot_pd (rising, down)));
    };
    const auto rounding = _mm_set1_ps (o.rounding), three = _mm_set1_ps (3.0f), half = _mm_set1_ps (0.5f);
    auto k = 0;
    for (; k + 4 <= n; k += 4)
    {
        const auto x = _mm_movelh_ps (triangle (phases + k), triangle (phases + k + 2));
        // Grouped as in valueAt so the rounding errors match: x = 0.5 gives 0.5 * 2.75 * 0.5 =
        // 0.6875, and a rounding of 0.06 then moves x to 0.51125.
        const auto cubic = _mm_mul_ps (_mm_mul_ps (x, _mm_sub_ps (three, _mm_mul_ps (x, x))), half);
        _mm_storeu_ps (out + k, _mm_add_ps (x, _mm_mul_ps (rounding, _mm_sub_ps (cubic, x))));
    }
    for (; k < n; ++k)
    {
        auto q = phases[k] + offset;
        if (q >= 1.0)
            q -= 1.0;
        out[k] = o.valueAt (q);
    }
}

} // namespace

void BbdChorusModulationEngine::prepare (double rate, const BbdChorusProfile& p) noexcept
{
    profile = p;
    // The floor of 8000 applies to the phase increments only; the fade coefficient below uses the
    // rate as passed.
    const auto oscillatorRate = std::max (8000.0, rate);
    const auto rounding = roundingOf (p.lfoRounding);

    // Leaves phase alone, so a repeated prepare changes speed and shape without restarting the
    // cycle.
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
    // An infinite rate becomes 0.5 Hz; zero, negative and NaN fail the comparison and become 0.1
    // Hz.
    const auto driftHz = std::isinf (p.driftRateHz) ? 0.5f : (p.driftRateHz > 0.0f ? p.driftRateHz : 0.1f);
    setUp (drift, driftHz, 0.5f);

    auto t = (double)p.modeFadeMs * 0.001;
    // Written as a negated comparison so that NaN also ends at the 1 ms minimum.
    if (!(t >= 0.001))
        t = 0.001;
    else if (t > 1.0)
        t = 1.0;
    // One-pole factor per sample: 50 ms at 48 kHz is 2400 samples, giving exp (-1 / 2400), about
    // 0.99958, so about 37 % of the distance is left after 50 ms.
    fadeCoefficient = (float)std::exp (-1.0 / (rate * t));

    weights = weightTargets;
    driftWeight = driftWeightTarget;
    // Makes the next advance() recompute the normaliser, which depends on the new profile. Until
    // then isSettled is false, so the first run after prepare goes sample by sample.
    cacheValid = false;
}

void BbdChorusModulationEngine::setWeightTargets (float modeI, float modeII, float driftTarget) noexcept
{
    weightTargets = {modeI, modeII};
    driftWeightTarget = driftTarget;
}

bool BbdChorusModulationEngine::isSettled() const noexcept
{
    // A weight that advance()'s glide step leaves where it is stays there:
    // on its target, or stalled a unit in the last place short of it, where
    // c·(w − target) rounds back to the same w.
    const auto holds = [this] (float w, float target) { return target + fadeCoefficient * (w - target) == w; };
    // The settled path reads normaliser and wetFactor without recomputing them, so they must
    // belong to the present weights. A NaN weight equals nothing and therefore stays on the sample
    // path.
    if (!cacheValid || cachedWeights != weights || !holds (weights[0], weightTargets[0]) || !holds (weights[1], weightTargets[1])
        || !holds (driftWeight, driftWeightTarget))
        return false;
    const auto offsetFits = [] (float offset) { return offset >= 0.0f && offset <= 0.5f; };
    // With phase and increment both below 1 their sum is below 2, so a single subtraction brings
    // it back into [0, 1).
    const auto turns = [] (const Oscillator& o) { return o.phase >= 0.0 && o.phase < 1.0 && o.increment >= 0.0 && o.increment < 1.0; };
    return offsetFits (profile.modeIPhaseOffset) && offsetFits (profile.modeIIPhaseOffset) && turns (oscillatorA) && turns (oscillatorB) && turns (drift);
}

void BbdChorusModulationEngine::advanceRun (float* modulationA, float* modulationB, float* driftMs, float* wetFactors, int n) noexcept
{
    if (!isSettled())
    {
        for (int k = 0; k < n; ++k)
        {
            const auto m = advance();
            modulationA[k] = m.modulationA;
            modulationB[k] = m.modulationB;
            driftMs[k] = m.driftMs;
            wetFactors[k] = m.wetFactor;
        }
        return;
    }
    // One isSettled check covers all pieces: advanceSettledRun moves no weight and leaves each
    // phase in [0, 1).
    for (int start = 0; start < n; start += runLength)
    {
        const auto count = std::min (runLength, n - start);
        advanceSettledRun (modulationA + start, modulationB + start, driftMs + start, wetFactors + start, count);
    }
}

void BbdChorusModulationEngine::advanceSettledRun (float* modulationA, float* modulationB, float* driftMs, float* wetFactors, int n) noexcept
{
    // The phases first, each as advance() turns it; they stay in [0, 1).
    double phases[3][runLength];
    Oscillator* oscillators[3]{&oscillatorA, &oscillatorB, &drift};
    for (int o = 0; o < 3; ++o)
    {
        auto phase = oscillators[o]->phase;
        const auto increment = oscillators[o]->increment;
        for (int k = 0; k < n; ++k)
        {
            // Added step by step instead of as start + k * increment, which would round
            // differently from advance().
            phase += increment;
            if (phase >= 1.0)
                phase -= 1.0;
            phases[o][k] = phase;
        }
        oscillators[o]->phase = phase;
    }

    // Then advance()'s sums, four samples at a time; a mode whose weight is
    // exactly 0 adds exactly 0 and is not evaluated.
    alignas (16) float ownA[runLength], offsetA[runLength], ownB[runLength], offsetB[runLength];
    const auto zero = _mm_setzero_ps();
    const auto evaluateI = weights[0] != 0.0f, evaluateII = weights[1] != 0.0f;
    if (evaluateI)
    {
        // Voice A reads the triangle at the phase itself, voice B the same phases moved on by the
        // mode's offset.
        valuesAt (oscillatorA, phases[0], 0.0, ownA, n);
        valuesAt (oscillatorA, phases[0], (double)profile.modeIPhaseOffset, offsetA, n);
    }
    if (evaluateII)
    {
        valuesAt (oscillatorB, phases[1], 0.0, ownB, n);
        valuesAt (oscillatorB, phases[1], (double)profile.modeIIPhaseOffset, offsetB, n);
    }
    const auto weightI = _mm_set1_ps (weights[0]), weightII = _mm_set1_ps (weights[1]), norm = _mm_set1_ps (normaliser), wet = _mm_set1_ps (wetFactor);
    auto k = 0;
    for (; k + 4 <= n; k += 4)
    {
        auto a = zero, b = zero;
        if (evaluateI)
        {
            a = _mm_mul_ps (weightI, _mm_load_ps (ownA + k));
            b = _mm_mul_ps (weightI, _mm_load_ps (offsetA + k));
        }
        if (evaluateII)
        {
            a = _mm_add_ps (a, _mm_mul_ps (weightII, _mm_load_ps (ownB + k)));
            b = _mm_add_ps (b, _mm_mul_ps (weightII, _mm_load_ps (offsetB + k)));
        }
        _mm_storeu_ps (modulationA + k, _mm_mul_ps (norm, a));
        _mm_storeu_ps (modulationB + k, _mm_mul_ps (norm, b));
        _mm_storeu_ps (wetFactors + k, wet);
    }
    for (; k < n; ++k)
    {
        auto a = 0.0f, b = 0.0f;
        if (evaluateI)
        {
            a = weights[0] * ownA[k];
            b = weights[0] * offsetA[k];
        }
        if (evaluateII)
        {
            a += weights[1] * ownB[k];
            b += weights[1] * offsetB[k];
        }
        modulationA[k] = normaliser * a;
        modulationB[k] = normaliser * b;
        wetFactors[k] = wetFactor;
    }

    if (driftWeight != 0.0f)
    {
        // driftMs first holds the bare triangle and is then scaled in place, in advance()'s order
        // of multiplication.
        valuesAt (drift, phases[2], 0.0, driftMs, n);
        for (int j = 0; j < n; ++j)
            driftMs[j] = driftMs[j] * driftWeight * profile.driftDepthMs;
    }
    else
        std::fill_n (driftMs, n, 0.0f);
}

} // namespace marlume::fx
