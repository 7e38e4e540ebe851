#include "fx/effects/micro_grain/MicroGrainResonantFilter.h"

#include <algorithm>
#include <cmath>

#include <juce_core/juce_core.h>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define MARLUME_FILTER_HAS_SSE2 1
#endif

namespace marlume::fx
{
namespace
{
constexpr float stateLimit = 64.0f;

float settle (float state) noexcept
{
    const auto magnitude = std::abs (state);
    return std::isfinite (state) && magnitude <= stateLimit && magnitude >= 1.0e-30f ? state : 0.0f;
}

#if MARLUME_FILTER_HAS_SSE2
/** The core step for both channels in the low lanes of a vector: the
    arithmetic of processCoreScalar lane by lane (the upper lanes idle). */
struct CoreLanes
{
    __m128 a1, a2, a3;

    CoreLanes (float c1, float c2, float c3) noexcept : a1 (_mm_set1_ps (c1)), a2 (_mm_set1_ps (c2)), a3 (_mm_set1_ps (c3)) {}

    static __m128 sanitise (__m128 v) noexcept
    {
        const auto signMask = _mm_castsi128_ps (_mm_set1_epi32 (0x7FFFFFFF));
        const auto finite = _mm_cmplt_ps (_mm_and_ps (v, signMask), _mm_set1_ps (INFINITY));
        return _mm_and_ps (finite, _mm_min_ps (_mm_max_ps (v, _mm_set1_ps (-microGrainSampleLimit)), _mm_set1_ps (microGrainSampleLimit)));
    }

    static __m128 settleLanes (__m128 v) noexcept
    {
        const auto magnitude = _mm_and_ps (v, _mm_castsi128_ps (_mm_set1_epi32 (0x7FFFFFFF)));
        const auto keep = _mm_and_ps (_mm_cmple_ps (magnitude, _mm_set1_ps (stateLimit)), _mm_cmpge_ps (magnitude, _mm_set1_ps (1.0e-30f)));
        return _mm_and_ps (keep, v); // NaN and infinity fail both comparisons
    }

    /** One sample: input x, states s1 and s2 (updated), the open share o. */
    __m128 step (__m128 x, __m128& s1, __m128& s2, __m128 o) const noexcept
    {
        const auto u = sanitise (x);
        const auto y3 = _mm_sub_ps (u, s2);
        const auto y1 = _mm_add_ps (_mm_mul_ps (a1, s1), _mm_mul_ps (a2, y3));
        const auto y2 = _mm_add_ps (_mm_add_ps (s2, _mm_mul_ps (a2, s1)), _mm_mul_ps (a3, y3));
        const auto two = _mm_set1_ps (2.0f);
        s1 = settleLanes (_mm_sub_ps (_mm_mul_ps (two, y1), s1));
        s2 = settleLanes (_mm_sub_ps (_mm_mul_ps (two, y2), s2));
        const auto low = sanitise (y2);
        return sanitise (_mm_add_ps (low, _mm_mul_ps (_mm_sub_ps (u, low), o)));
    }
};

/** CoreLanes::step with both states in one vector (s1 left and right in
    lanes 0 and 1, s2 in 2 and 3), so that one sum gives y1 and y2 and one
    settle both new states: the same values. */
struct PackedCoreLanes
{
    __m128 k, m; ///< (a1, a1, a2, a2) and (a2, a2, a3, a3)

    PackedCoreLanes (float c1, float c2, float c3) noexcept : k (_mm_setr_ps (c1, c1, c2, c2)), m (_mm_setr_ps (c2, c2, c3, c3)) {}

    /** One sample: input x (lanes 0 and 1), states s (updated), the open share o. */
    __m128 step (__m128 x, __m128& s, __m128 o) const noexcept
    {
        const auto u = CoreLanes::sanitise (x);
        const auto y3 = _mm_sub_ps (u, _mm_movehl_ps (s, s));
        // Lanes 0 and 1 add a1 s1 to +0, which leaves it as it is: a1 s1 is
        // never -0, a settled state being +0 or at least 1e-30 in magnitude
        // and a1 above 0.018.
        const auto highLanes = _mm_castsi128_ps (_mm_setr_epi32 (0, 0, -1, -1));
        const auto y = _mm_add_ps (_mm_add_ps (_mm_and_ps (s, highLanes), _mm_mul_ps (k, _mm_movelh_ps (s, s))), _mm_mul_ps (m, _mm_movelh_ps (y3, y3)));
        s = CoreLanes::settleLanes (_mm_sub_ps (_mm_mul_ps (_mm_set1_ps (2.0f), y), s));
        const auto low = CoreLanes::sanitise (_mm_movehl_ps (y, y));
        return CoreLanes::sanitise (_mm_add_ps (low, _mm_mul_ps (_mm_sub_ps (u, low), o)));
    }
};

/** The frames of a run with held coefficients through PackedCoreLanes::step,
    in place, from states `s`; returns the states. Compiled as is, and for a
    processor with AVX in its three-operand encoding (fewer register copies;
    the same operations, so the same values). */
[[gnu::always_inline]] inline __m128 runHeld (const PackedCoreLanes& packed, MicroGrainStereoFrame* frames, std::size_t count, __m128 s, __m128 o) noexcept
{
    for (std::size_t i = 0; i < count; ++i)
    {
        auto* frame = reinterpret_cast<double*> (frames + i);
        const auto out = packed.step (_mm_castpd_ps (_mm_load_sd (frame)), s, o);
        _mm_store_sd (frame, _mm_castps_pd (out));
    }
    return s;
}

__m128 runHeldBaseline (const PackedCoreLanes& packed, MicroGrainStereoFrame* frames, std::size_t count, __m128 s, __m128 o) noexcept
{
    return runHeld (packed, frames, count, s, o);
}

__attribute__ ((target ("avx"))) __m128 runHeldVex (const PackedCoreLanes& packed, MicroGrainStereoFrame* frames, std::size_t count, __m128 s,
                                                    __m128 o) noexcept
{
    return runHeld (packed, frames, count, s, o);
}
#endif
} // namespace

void MicroGrainResonantFilter::prepare (double rate) noexcept
{
    sampleRate = std::isfinite (rate) ? std::max (1.0, rate) : 44100.0;
    cutoff.reset (dsp::LinearRamp::stepsFor (sampleRate, 0.045));
    resonance.reset (dsp::LinearRamp::stepsFor (sampleRate, 0.06));
    open.reset (dsp::LinearRamp::stepsFor (sampleRate, 0.03));
    cutoff.setCurrentAndTargetValue (22000.0f);
    resonance.setCurrentAndTargetValue (0.707f);
    open.setCurrentAndTargetValue (1.0f);
#if MARLUME_FILTER_HAS_SSE2
    useSimd = true;
#endif
    vexRuns = juce::SystemStats::hasAVX();
    prepared = true;
    reset();
}

void MicroGrainResonantFilter::setVexRunsForTesting (bool enabled) noexcept
{
    vexRuns = enabled && juce::SystemStats::hasAVX();
}

void MicroGrainResonantFilter::reset() noexcept
{
    ic1 = {};
    ic2 = {};
    updateCoefficients (cutoff.getCurrentValue(), resonance.getCurrentValue());
}

void MicroGrainResonantFilter::updateCoefficients (float c, float q) noexcept
{
    lastCutoff = c;
    lastResonance = q;
    const auto hz = std::min ((double)std::max (c, 20.0f), 0.45 * sampleRate);
    const auto g = (float)std::tan (3.14159265358979323846 * hz / sampleRate);
    float k;
    if (!std::isfinite (q))
        k = 1.0f / 0.707f;
    else if (q < 0.5f)
        k = 2.0f;
    else
        k = 1.0f / std::min (q, 12.0f);
    a1 = 1.0f / (1.0f + g * (g + k));
    a2 = g * a1;
    a3 = g * g * a1;
    coefficientCountdown = 8;
}

void MicroGrainResonantFilter::skipCoefficientSteps (std::size_t count) noexcept
{
    // From 8 the countdown runs 7, 6, ..., 1 and back to 8: it has period 8.
    if (count == 0)
        return;
    if (coefficientCountdown < 1)
    {
        coefficientCountdown = 8;
        --count;
    }
    const auto position = (static_cast<std::size_t> (8 - coefficientCountdown) + count) % 8;
    coefficientCountdown = 8 - static_cast<std::int32_t> (position);
}

void MicroGrainResonantFilter::setParameters (float cutoffHz, float newResonance) noexcept
{
    const auto c = std::isfinite (cutoffHz) ? std::clamp (cutoffHz, 20.0f, 22000.0f) : 22000.0f;
    cutoff.setTargetValue (c);
    resonance.setTargetValue (std::isfinite (newResonance) ? std::clamp (newResonance, 0.5f, 12.0f) : 0.707f);
    open.setTargetValue (c >= openAboveHz ? 1.0f : 0.0f);
}

MicroGrainStereoFrame MicroGrainResonantFilter::processCoreScalar (MicroGrainStereoFrame x, float o) noexcept
{
    const float in[2]{x.left, x.right};
    float out[2];
    for (size_t c = 0; c < 2; ++c)
    {
        const auto u = sanitiseMicroGrainSample (in[c]);
        const auto y3 = u - ic2[c];
        const auto y1 = a1 * ic1[c] + a2 * y3;
        const auto y2 = ic2[c] + a2 * ic1[c] + a3 * y3;
        ic1[c] = settle (2.0f * y1 - ic1[c]);
        ic2[c] = settle (2.0f * y2 - ic2[c]);
        const auto low = sanitiseMicroGrainSample (y2);
        out[c] = sanitiseMicroGrainSample (low + (u - low) * o);
    }
    return {out[0], out[1]};
}

MicroGrainStereoFrame MicroGrainResonantFilter::processCoreSimd (MicroGrainStereoFrame x, float o) noexcept
{
#if MARLUME_FILTER_HAS_SSE2
    const CoreLanes lanes (a1, a2, a3);
    auto s1 = _mm_setr_ps (ic1[0], ic1[1], 0.0f, 0.0f);
    auto s2 = _mm_setr_ps (ic2[0], ic2[1], 0.0f, 0.0f);
    const auto out = lanes.step (_mm_setr_ps (x.left, x.right, 0.0f, 0.0f), s1, s2, _mm_set1_ps (o));

    alignas (16) float states1[4], states2[4], result[4];
    _mm_store_ps (states1, s1);
    _mm_store_ps (states2, s2);
    _mm_store_ps (result, out);
    ic1 = {states1[0], states1[1]};
    ic2 = {states2[0], states2[1]};
    return {result[0], result[1]};
#else
    return processCoreScalar (x, o);
#endif
}

MicroGrainStereoFrame MicroGrainResonantFilter::processSample (MicroGrainStereoFrame x) noexcept
{
    if (!prepared)
        return x;

    const auto c = cutoff.getNextValue();
    const auto q = resonance.getNextValue();
    stepCoefficients (c, q);
    const auto o = open.getNextValue();
    return useSimd ? processCoreSimd (x, o) : processCoreScalar (x, o);
}

void MicroGrainResonantFilter::processBlock (MicroGrainStereoFrame* frames, std::size_t count) noexcept
{
#if MARLUME_FILTER_HAS_SSE2
    if (!prepared || !useSimd)
#endif
    {
        for (std::size_t i = 0; i < count; ++i)
            frames[i] = processSample (frames[i]);
        return;
    }

#if MARLUME_FILTER_HAS_SSE2
    // processCoreSimd's step with the states kept in registers.
    auto s1 = _mm_setr_ps (ic1[0], ic1[1], 0.0f, 0.0f);
    auto s2 = _mm_setr_ps (ic2[0], ic2[1], 0.0f, 0.0f);
    CoreLanes lanes (a1, a2, a3);
    std::size_t start = 0;
    if (holdsCoefficients())
    {
        // Every ramp gives its target and the coefficients are recomputed
        // from the values they came from: only their countdown moves.
        const auto o = _mm_set1_ps (open.getTargetValue());
        const PackedCoreLanes packed (a1, a2, a3);
        auto s = _mm_movelh_ps (s1, s2);
        s = vexRuns ? runHeldVex (packed, frames, count, s, o) : runHeldBaseline (packed, frames, count, s, o);
        const auto zero = _mm_setzero_ps();
        s1 = _mm_movelh_ps (s, zero);
        s2 = _mm_movehl_ps (zero, s);
        skipCoefficientSteps (count);
        start = count;
    }
    for (std::size_t i = start; i < count; ++i)
    {
        const auto c = cutoff.getNextValue();
        const auto q = resonance.getNextValue();
        const bool due = coefficientCountdown <= 1;
        stepCoefficients (c, q);
        if (due)
            lanes = CoreLanes (a1, a2, a3);
        const auto o = open.getNextValue();
        auto& frame = frames[i];
        const auto out = lanes.step (_mm_castpd_ps (_mm_load_sd (reinterpret_cast<const double*> (&frame))), s1, s2, _mm_set1_ps (o));
        _mm_store_sd (reinterpret_cast<double*> (&frame), _mm_castps_pd (out));
    }

    alignas (16) float states1[4], states2[4];
    _mm_store_ps (states1, s1);
    _mm_store_ps (states2, s2);
    ic1 = {states1[0], states1[1]};
    ic2 = {states2[0], states2[1]};
#endif
}
} // namespace marlume::fx
