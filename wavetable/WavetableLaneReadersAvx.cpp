// The eight-lane AVX view reader. Every function in this file is compiled for
// AVX through its own target attribute; the file includes nothing that
// defines shared inline code used elsewhere, so no AVX instruction can leak
// into code that runs on processors without it. Called only where
// juce::SystemStats::hasAVX() reports AVX.

#include "wavetable/WavetableLaneReaders.h"

#include <immintrin.h>

#define MARLUME_AVX __attribute__ ((target ("avx")))
// The row reader's steps are inlined into each run loop: a call per read
// would cost more than the read.
#define MARLUME_AVX_INLINE __attribute__ ((target ("avx"), always_inline)) inline

namespace marlume::wavetable::detail
{
namespace
{
struct Lanes
{
    __m128i index[2]; // lanes 0-3, 4-7
    __m256 fraction;
    __m256d finite[2]; // all ones where the phase is finite
};

MARLUME_AVX inline __m128i limitIndex (__m128i index, int size)
{
    // max (index, 0), then min (index, size - 1), with SSE2 compares.
    index = _mm_and_si128 (index, _mm_cmpgt_epi32 (index, _mm_set1_epi32 (-1)));
    const __m128i last = _mm_set1_epi32 (size - 1);
    const __m128i over = _mm_cmpgt_epi32 (index, last);
    return _mm_or_si128 (_mm_andnot_si128 (over, index), _mm_and_si128 (over, last));
}

/** Four lanes of phase to index and fraction, as the scalar laneIndex. */
MARLUME_AVX inline void quarterIndexOf (__m256d p, int size, bool phasesAreUnit, __m128i& index, __m128& fraction,
                                        __m256d& finite)
{
    const __m256d zero = _mm256_setzero_pd();
    const __m256d n = _mm256_set1_pd ((double) size);
    finite = _mm256_cmp_pd (_mm256_sub_pd (p, p), zero, _CMP_EQ_OQ);

    __m256d position;

    if (phasesAreUnit)
    {
        position = _mm256_mul_pd (p, n);
    }
    else
    {
        const __m256d q = _mm256_and_pd (p, finite);
        position = _mm256_mul_pd (_mm256_sub_pd (q, _mm256_floor_pd (q)), n);
    }

    const __m256d positionFinite = _mm256_cmp_pd (_mm256_sub_pd (position, position), zero, _CMP_EQ_OQ);

    // Truncation limited to the frame; NaN converts to INT_MIN and limits to 0.
    index = limitIndex (_mm256_cvttpd_epi32 (position), size);
    fraction = _mm256_cvtpd_ps (_mm256_and_pd (_mm256_sub_pd (position, _mm256_cvtepi32_pd (index)), positionFinite));
}

MARLUME_AVX inline Lanes laneIndicesOf (__m256d low, __m256d high, int size, bool phasesAreUnit)
{
    Lanes lanes;
    __m128 lowFraction, highFraction;
    quarterIndexOf (low, size, phasesAreUnit, lanes.index[0], lowFraction, lanes.finite[0]);
    quarterIndexOf (high, size, phasesAreUnit, lanes.index[1], highFraction, lanes.finite[1]);
    lanes.fraction = _mm256_insertf128_ps (_mm256_castps128_ps256 (lowFraction), highFraction, 1);
    return lanes;
}

MARLUME_AVX inline Lanes laneIndices (const double* phases, int size, bool phasesAreUnit)
{
    return laneIndicesOf (_mm256_loadu_pd (phases), _mm256_loadu_pd (phases + 4), size, phasesAreUnit);
}

MARLUME_AVX inline __m256 join (__m128 low, __m128 high)
{
    return _mm256_insertf128_ps (_mm256_castps128_ps256 (low), high, 1);
}

struct SixPoints
{
    __m256 ym2, ym1, y0, y1, y2, y3;
};

/** Four floats from low in the low half, four from high in the high half. */
MARLUME_AVX inline __m256 loadHalves (const float* low, const float* high)
{
    return _mm256_insertf128_ps (_mm256_castps128_ps256 (_mm_loadu_ps (low)), _mm_loadu_ps (high), 1);
}

/** Two floats from each of low0, low1 (low half) and high0, high1 (high half). */
MARLUME_AVX inline __m256 loadPairHalves (const float* low0, const float* low1, const float* high0, const float* high1)
{
    __m128 low = _mm_loadl_pi (_mm_setzero_ps(), reinterpret_cast<const __m64*> (low0));
    low = _mm_loadh_pi (low, reinterpret_cast<const __m64*> (low1));
    __m128 high = _mm_loadl_pi (_mm_setzero_ps(), reinterpret_cast<const __m64*> (high0));
    high = _mm_loadh_pi (high, reinterpret_cast<const __m64*> (high1));
    return _mm256_insertf128_ps (_mm256_castps128_ps256 (low), high, 1);
}

/** Six points of four lanes from two guarded frames at once: the low half
    from lowFrame at lowAt, the high half from highFrame at highAt, the same
    values as a quarter gathered and transposed on its own (the SSE
    reader's gather), with one transpose of both. */
MARLUME_AVX inline SixPoints gatherGuardedHalves (const float* lowFrame, const std::int32_t* lowAt, const float* highFrame,
                                                  const std::int32_t* highAt)
{
    // Samples i - 2 .. i + 1 of each lane, transposed within each half.
    const __m256 a0 = loadHalves (lowFrame + lowAt[0] - 2, highFrame + highAt[0] - 2);
    const __m256 a1 = loadHalves (lowFrame + lowAt[1] - 2, highFrame + highAt[1] - 2);
    const __m256 a2 = loadHalves (lowFrame + lowAt[2] - 2, highFrame + highAt[2] - 2);
    const __m256 a3 = loadHalves (lowFrame + lowAt[3] - 2, highFrame + highAt[3] - 2);
    const __m256 t0 = _mm256_unpacklo_ps (a0, a1), t1 = _mm256_unpackhi_ps (a0, a1);
    const __m256 t2 = _mm256_unpacklo_ps (a2, a3), t3 = _mm256_unpackhi_ps (a2, a3);

    // Samples i + 2 and i + 3 (the guards end there), two lanes per load.
    const __m256 b01 = loadPairHalves (lowFrame + lowAt[0] + 2, lowFrame + lowAt[1] + 2, highFrame + highAt[0] + 2,
                                       highFrame + highAt[1] + 2);
    const __m256 b23 = loadPairHalves (lowFrame + lowAt[2] + 2, lowFrame + lowAt[3] + 2, highFrame + highAt[2] + 2,
                                       highFrame + highAt[3] + 2);

    return { _mm256_shuffle_ps (t0, t2, _MM_SHUFFLE (1, 0, 1, 0)), _mm256_shuffle_ps (t0, t2, _MM_SHUFFLE (3, 2, 3, 2)),
             _mm256_shuffle_ps (t1, t3, _MM_SHUFFLE (1, 0, 1, 0)), _mm256_shuffle_ps (t1, t3, _MM_SHUFFLE (3, 2, 3, 2)),
             _mm256_shuffle_ps (b01, b23, _MM_SHUFFLE (2, 0, 2, 0)), _mm256_shuffle_ps (b01, b23, _MM_SHUFFLE (3, 1, 3, 1)) };
}

MARLUME_AVX inline __m128i foldOnce (__m128i index, int offset, int count)
{
    const __m128i size = _mm_set1_epi32 (count);
    __m128i v = _mm_add_epi32 (index, _mm_set1_epi32 (offset));
    v = _mm_add_epi32 (v, _mm_and_si128 (_mm_cmplt_epi32 (v, _mm_setzero_si128()), size));
    return _mm_sub_epi32 (v, _mm_and_si128 (_mm_cmpgt_epi32 (v, _mm_set1_epi32 (count - 1)), size));
}

/** Six points of four lanes of a frame without guards: neighbours wrap. */
MARLUME_AVX inline void gatherWrappedQuarter (const float* frame, int count, __m128i index, __m128 (&y)[6])
{
    for (int k = 0; k < 6; ++k)
    {
        alignas (16) std::int32_t at[4];
        _mm_store_si128 (reinterpret_cast<__m128i*> (at), k == 2 ? index : foldOnce (index, k - 2, count));
        y[k] = _mm_set_ps (frame[at[3]], frame[at[2]], frame[at[1]], frame[at[0]]);
    }
}

MARLUME_AVX inline SixPoints gather (const float* frame, const WavetablePreparedLevelReadView& level, const Lanes& lanes)
{
    if (level.hasWrapGuards)
    {
        alignas (16) std::int32_t at[8];
        _mm_store_si128 (reinterpret_cast<__m128i*> (at), lanes.index[0]);
        _mm_store_si128 (reinterpret_cast<__m128i*> (at + 4), lanes.index[1]);
        return gatherGuardedHalves (frame, at, frame, at + 4);
    }

    __m128 low[6], high[6];
    gatherWrappedQuarter (frame, level.size, lanes.index[0], low);
    gatherWrappedQuarter (frame, level.size, lanes.index[1], high);

    return { join (low[0], high[0]), join (low[1], high[1]), join (low[2], high[2]),
             join (low[3], high[3]), join (low[4], high[4]), join (low[5], high[5]) };
}

MARLUME_AVX inline __m256 lerp (__m256 a, __m256 b, __m256 t)
{
    return _mm256_add_ps (a, _mm256_mul_ps (t, _mm256_sub_ps (b, a)));
}

MARLUME_AVX inline __m256 evaluate (__m256 c0, __m256 c1, __m256 c2, __m256 c3, __m256 fraction)
{
    const __m256 z = _mm256_sub_ps (fraction, _mm256_set1_ps (0.5f));
    return _mm256_add_ps (_mm256_mul_ps (_mm256_add_ps (_mm256_mul_ps (_mm256_add_ps (_mm256_mul_ps (c3, z), c2), z), c1), z), c0);
}

/** The coefficients of SixPointCubic.h, lane-parallel, in the same order. */
MARLUME_AVX inline __m256 evaluateSixPoints (const SixPoints& y, __m256 fraction)
{
    const __m256 e1 = _mm256_add_ps (y.y0, y.y1), o1 = _mm256_sub_ps (y.y1, y.y0);
    const __m256 e2 = _mm256_add_ps (y.ym1, y.y2), o2 = _mm256_sub_ps (y.y2, y.ym1);
    const __m256 e3 = _mm256_add_ps (y.ym2, y.y3), o3 = _mm256_sub_ps (y.y3, y.ym2);

    const __m256 c0 = _mm256_add_ps (_mm256_sub_ps (_mm256_mul_ps (_mm256_set1_ps (0.61634755f), e1),
                                                    _mm256_mul_ps (_mm256_set1_ps (0.18249053f), e2)),
                                     _mm256_mul_ps (_mm256_set1_ps (0.06614297f), e3));
    const __m256 c1 = _mm256_add_ps (_mm256_sub_ps (_mm256_mul_ps (_mm256_set1_ps (1.2355804f), o1),
                                                    _mm256_mul_ps (_mm256_set1_ps (0.10774981f), o2)),
                                     _mm256_mul_ps (_mm256_set1_ps (0.02271572f), o3));
    const __m256 c2 = _mm256_sub_ps (_mm256_add_ps (_mm256_mul_ps (_mm256_set1_ps (-0.46539024f), e1),
                                                    _mm256_mul_ps (_mm256_set1_ps (0.7299621f), e2)),
                                     _mm256_mul_ps (_mm256_set1_ps (0.26457188f), e3));
    const __m256 c3 = _mm256_sub_ps (_mm256_add_ps (_mm256_mul_ps (_mm256_set1_ps (-0.94232184f), o1),
                                                    _mm256_mul_ps (_mm256_set1_ps (0.43099925f), o2)),
                                     _mm256_mul_ps (_mm256_set1_ps (0.09086288f), o3));
    return evaluate (c0, c1, c2, c3, fraction);
}

MARLUME_AVX_INLINE __m256 readLevel (const WavetablePreparedLevelReadView& level, float frameBlend, const Lanes& lanes)
{
    if (level.coefficients != nullptr && *level.coefficients != nullptr)
    {
        const CoefficientRow* rows = *level.coefficients;
        alignas (16) std::int32_t at[8];
        _mm_store_si128 (reinterpret_cast<__m128i*> (at), lanes.index[0]);
        _mm_store_si128 (reinterpret_cast<__m128i*> (at + 4), lanes.index[1]);

        __m256 r[4];

        for (int k = 0; k < 4; ++k)
            r[k] = join (_mm_load_ps (&rows[at[k]].c0), _mm_load_ps (&rows[at[k + 4]].c0));

        // Transpose four rows of (c0 c1 c2 c3) per 128-bit half into c0 .. c3.
        const __m256 t0 = _mm256_unpacklo_ps (r[0], r[1]);
        const __m256 t1 = _mm256_unpackhi_ps (r[0], r[1]);
        const __m256 t2 = _mm256_unpacklo_ps (r[2], r[3]);
        const __m256 t3 = _mm256_unpackhi_ps (r[2], r[3]);
        const __m256 c0 = _mm256_shuffle_ps (t0, t2, _MM_SHUFFLE (1, 0, 1, 0));
        const __m256 c1 = _mm256_shuffle_ps (t0, t2, _MM_SHUFFLE (3, 2, 3, 2));
        const __m256 c2 = _mm256_shuffle_ps (t1, t3, _MM_SHUFFLE (1, 0, 1, 0));
        const __m256 c3 = _mm256_shuffle_ps (t1, t3, _MM_SHUFFLE (3, 2, 3, 2));
        return evaluate (c0, c1, c2, c3, lanes.fraction);
    }

    const auto a = gather (level.frameA, level, lanes);

    if (frameBlend <= 0.0f)
        return evaluateSixPoints (a, lanes.fraction);

    const auto b = gather (level.frameB, level, lanes);
    const __m256 t = _mm256_set1_ps (frameBlend);
    return evaluateSixPoints ({ lerp (a.ym2, b.ym2, t), lerp (a.ym1, b.ym1, t), lerp (a.y0, b.y0, t), lerp (a.y1, b.y1, t),
                                lerp (a.y2, b.y2, t), lerp (a.y3, b.y3, t) },
                              lanes.fraction);
}
} // namespace

namespace
{
/** Lanes whose phase was not finite give 0: the two double masks narrowed
    to one float mask. */
MARLUME_AVX inline __m256 keepFinite (__m256 result, const Lanes& lanes)
{
    const __m128 low = _mm256_cvtpd_ps (_mm256_and_pd (lanes.finite[0], _mm256_set1_pd (1.0)));
    const __m128 high = _mm256_cvtpd_ps (_mm256_and_pd (lanes.finite[1], _mm256_set1_pd (1.0)));
    const __m256 keep = _mm256_cmp_ps (join (low, high), _mm256_set1_ps (1.0f), _CMP_EQ_OQ);
    return _mm256_and_ps (result, keep);
}

/** Eight lanes of a view whose level is present, at the phases (low: lanes
    0-3, high: 4-7). Inlined into its callers: a call per read costs the
    run loops more than its body's own steps. */
MARLUME_AVX_INLINE __m256 readViewAt (const WavetablePreparedReadView& view, __m256d low, __m256d high, bool phasesAreUnit)
{
    const auto lanes = laneIndicesOf (low, high, view.level.size, phasesAreUnit);
    __m256 result = readLevel (view.level, view.frameBlend, lanes);

    const auto& next = view.nextLevel;

    if (next.frameA != nullptr && next.frameB != nullptr && next.size >= 4 && view.levelBlend > 0.0f)
    {
        const auto nextLanes = laneIndicesOf (low, high, next.size, phasesAreUnit);
        const __m256 upper = readLevel (next, view.frameBlend, nextLanes);
        const __m256 weight = _mm256_set1_ps (view.levelBlend < 1.0f ? view.levelBlend : 1.0f);
        result = _mm256_add_ps (result, _mm256_mul_ps (weight, _mm256_sub_ps (upper, result)));
    }

    return phasesAreUnit ? result : keepFinite (result, lanes);
}

/** Rows of eight samples (eight lanes each) to eight lanes of eight samples. */
MARLUME_AVX_INLINE void transpose8 (__m256 (&r)[8])
{
    const __m256 t0 = _mm256_unpacklo_ps (r[0], r[1]), t1 = _mm256_unpackhi_ps (r[0], r[1]);
    const __m256 t2 = _mm256_unpacklo_ps (r[2], r[3]), t3 = _mm256_unpackhi_ps (r[2], r[3]);
    const __m256 t4 = _mm256_unpacklo_ps (r[4], r[5]), t5 = _mm256_unpackhi_ps (r[4], r[5]);
    const __m256 t6 = _mm256_unpacklo_ps (r[6], r[7]), t7 = _mm256_unpackhi_ps (r[6], r[7]);
    const __m256 u0 = _mm256_shuffle_ps (t0, t2, _MM_SHUFFLE (1, 0, 1, 0)), u1 = _mm256_shuffle_ps (t0, t2, _MM_SHUFFLE (3, 2, 3, 2));
    const __m256 u2 = _mm256_shuffle_ps (t1, t3, _MM_SHUFFLE (1, 0, 1, 0)), u3 = _mm256_shuffle_ps (t1, t3, _MM_SHUFFLE (3, 2, 3, 2));
    const __m256 u4 = _mm256_shuffle_ps (t4, t6, _MM_SHUFFLE (1, 0, 1, 0)), u5 = _mm256_shuffle_ps (t4, t6, _MM_SHUFFLE (3, 2, 3, 2));
    const __m256 u6 = _mm256_shuffle_ps (t5, t7, _MM_SHUFFLE (1, 0, 1, 0)), u7 = _mm256_shuffle_ps (t5, t7, _MM_SHUFFLE (3, 2, 3, 2));
    r[0] = _mm256_permute2f128_ps (u0, u4, 0x20);
    r[1] = _mm256_permute2f128_ps (u1, u5, 0x20);
    r[2] = _mm256_permute2f128_ps (u2, u6, 0x20);
    r[3] = _mm256_permute2f128_ps (u3, u7, 0x20);
    r[4] = _mm256_permute2f128_ps (u0, u4, 0x31);
    r[5] = _mm256_permute2f128_ps (u1, u5, 0x31);
    r[6] = _mm256_permute2f128_ps (u2, u6, 0x31);
    r[7] = _mm256_permute2f128_ps (u3, u7, 0x31);
}

/** p + increment, less one period from one period on (less 0 below: q - 0
    is q exactly). Phases step with a period of 1. */
MARLUME_AVX inline __m256d stepPhases (__m256d p, __m256d increment, __m256d one = _mm256_set1_pd (1.0))
{
    const __m256d q = _mm256_add_pd (p, increment);
    return _mm256_sub_pd (q, _mm256_and_pd (_mm256_cmp_pd (q, one, _CMP_GE_OQ), one));
}

/** The same in the lanes of mask; the others keep p. */
MARLUME_AVX inline __m256d stepMaskedPhases (__m256d p, __m256d increment, __m256d mask, __m256d one = _mm256_set1_pd (1.0))
{
    // Bitwise selects: GCC turns a blendv on a comparison into branches.
    const __m256d q = _mm256_add_pd (p, increment);
    const __m256d wrap = _mm256_and_pd (_mm256_cmp_pd (q, one, _CMP_GE_OQ), mask);
    const __m256d keep = _mm256_andnot_pd (mask, p);
    return _mm256_or_pd (_mm256_or_pd (_mm256_and_pd (wrap, _mm256_sub_pd (q, one)), _mm256_andnot_pd (wrap, _mm256_and_pd (mask, q))), keep);
}
} // namespace

MARLUME_AVX void readPreparedViewLanes8Avx (const WavetablePreparedReadView& view, const double* phases, float* out,
                                            bool phasesAreUnit) noexcept
{
    const auto& level = view.level;

    if (level.frameA == nullptr || level.frameB == nullptr || level.size < 4)
    {
        _mm256_storeu_ps (out, _mm256_setzero_ps());
        return;
    }

    _mm256_storeu_ps (out, readViewAt (view, _mm256_loadu_pd (phases), _mm256_loadu_pd (phases + 4), phasesAreUnit));
}

namespace
{
/** Four lanes of phase to index and fraction, as the SSE reader computes
    them: a NaN position (a broken unit-mode promise) reads index 0 and
    fraction 0; a phase that is not finite reads as 0 in wrapping mode. */
MARLUME_AVX inline void sseQuarterIndexOf (__m256d p, int size, bool phasesAreUnit, __m128i& index, __m128& fraction)
{
    const __m256d n = _mm256_set1_pd ((double) size);
    __m256d position;

    if (phasesAreUnit)
    {
        position = _mm256_mul_pd (p, n);
    }
    else
    {
        const __m256d q = _mm256_and_pd (p, _mm256_cmp_pd (_mm256_sub_pd (p, p), _mm256_setzero_pd(), _CMP_EQ_OQ));
        position = _mm256_mul_pd (_mm256_sub_pd (q, _mm256_floor_pd (q)), n);
    }

    index = limitIndex (_mm256_cvttpd_epi32 (position), size);
    const __m256d isNan = _mm256_cmp_pd (position, position, _CMP_UNORD_Q);
    fraction = _mm256_cvtpd_ps (_mm256_andnot_pd (isNan, _mm256_sub_pd (position, _mm256_cvtepi32_pd (index))));
}
} // namespace

MARLUME_AVX bool readPreparedViewLanes4LevelsAvx (const WavetablePreparedReadView& view, const double* phases, float* out,
                                                  bool phasesAreUnit) noexcept
{
    const auto& level = view.level;
    const auto& next = view.nextLevel;
    const auto direct = [] (const WavetablePreparedLevelReadView& l)
    {
        return l.frameA != nullptr && l.frameB != nullptr && l.size >= 4 && l.hasWrapGuards
            && (l.coefficients == nullptr || *l.coefficients == nullptr);
    };

    if (! (direct (level) && direct (next) && view.levelBlend > 0.0f))
        return false;

    // Lanes 0-3: the level at the four phases; lanes 4-7: the next level.
    const __m256d p = _mm256_loadu_pd (phases);
    Lanes lanes;
    __m128 levelFraction, nextFraction;
    sseQuarterIndexOf (p, level.size, phasesAreUnit, lanes.index[0], levelFraction);
    sseQuarterIndexOf (p, next.size, phasesAreUnit, lanes.index[1], nextFraction);
    const __m256 fraction = join (levelFraction, nextFraction);

    alignas (16) std::int32_t at[8];
    _mm_store_si128 (reinterpret_cast<__m128i*> (at), lanes.index[0]);
    _mm_store_si128 (reinterpret_cast<__m128i*> (at + 4), lanes.index[1]);

    const auto gatherFrames = [&at] (const float* levelFrame, const float* nextFrame) MARLUME_AVX
    { return gatherGuardedHalves (levelFrame, at, nextFrame, at + 4); };

    auto y = gatherFrames (level.frameA, next.frameA);

    if (view.frameBlend > 0.0f)
    {
        const auto b = gatherFrames (level.frameB, next.frameB);
        const __m256 t = _mm256_set1_ps (view.frameBlend);
        y = { lerp (y.ym2, b.ym2, t), lerp (y.ym1, b.ym1, t), lerp (y.y0, b.y0, t),
              lerp (y.y1, b.y1, t), lerp (y.y2, b.y2, t), lerp (y.y3, b.y3, t) };
    }

    const __m256 both = evaluateSixPoints (y, fraction);
    const __m128 a = _mm256_castps256_ps128 (both);
    const __m128 upper = _mm256_extractf128_ps (both, 1);
    const __m128 weight = _mm_set1_ps (view.levelBlend < 1.0f ? view.levelBlend : 1.0f);
    __m128 result = _mm_add_ps (a, _mm_mul_ps (weight, _mm_sub_ps (upper, a)));

    if (! phasesAreUnit)
    {
        const __m128 finite = _mm256_cvtpd_ps (_mm256_and_pd (_mm256_cmp_pd (_mm256_sub_pd (p, p), _mm256_setzero_pd(), _CMP_EQ_OQ),
                                                              _mm256_set1_pd (1.0)));
        result = _mm_and_ps (result, _mm_cmpeq_ps (finite, _mm_set1_ps (1.0f)));
    }

    _mm_storeu_ps (out, result);
    return true;
}

namespace
{
/** A level whose coefficient rows are published, with what each read needs
    of it held in registers. */
struct RowLevel
{
    const float* rows; // c0 c1 c2 c3 of row 0, then row 1, ...
    __m256d size;
    __m128i last;
};

MARLUME_AVX inline RowLevel rowLevelOf (const WavetablePreparedLevelReadView& level)
{
    return { reinterpret_cast<const float*> (*level.coefficients), _mm256_set1_pd ((double) level.size),
             _mm_set1_epi32 (level.size - 1) };
}

/** quarterIndexOf for a row level: the row offsets (four floats a row) and
    fractions of four lanes. Limit false: the phases are unit phases known to
    lie in [0, 1) (see unitPhasesStayInRange), whose positions truncate to
    0 .. size - 1 already, so limiting would change nothing and is left out.
    Positioned: p holds those positions, phase x size, already. */
template <bool Unit, bool Limit = true, bool Positioned = false>
MARLUME_AVX_INLINE void rowQuarter (__m256d p, const RowLevel& level, __m128i& offset, __m128& fraction)
{
    static_assert (Unit || Limit, "only unit phases can be known to lie in the frame");
    static_assert (! Positioned || (Unit && ! Limit), "positions are kept for unit phases in the frame");
    const __m256d zero = _mm256_setzero_pd();
    __m256d position;

    if constexpr (Positioned)
    {
        position = p;
    }
    else if constexpr (Unit)
    {
        position = _mm256_mul_pd (p, level.size);
    }
    else
    {
        const __m256d q = _mm256_and_pd (p, _mm256_cmp_pd (_mm256_sub_pd (p, p), zero, _CMP_EQ_OQ));
        position = _mm256_mul_pd (_mm256_sub_pd (q, _mm256_floor_pd (q)), level.size);
    }

    // Truncation limited to the frame; NaN and overflow convert to INT_MIN and limit to 0.
    const __m128i truncated = _mm256_cvttpd_epi32 (position);
    const __m128i index = Limit ? _mm_min_epi32 (_mm_max_epi32 (truncated, _mm_setzero_si128()), level.last) : truncated;
    const __m256d fromIndex = _mm256_sub_pd (position, _mm256_cvtepi32_pd (index));

    // Unit phases are finite (the caller's promise), and so are their positions.
    if constexpr (Unit)
        fraction = _mm256_cvtpd_ps (fromIndex);
    else
        fraction = _mm256_cvtpd_ps (_mm256_and_pd (fromIndex, _mm256_cmp_pd (_mm256_sub_pd (position, position), zero, _CMP_EQ_OQ)));

    offset = _mm_slli_epi32 (index, 2);
}

/** Where eight lanes read a row level: their row offsets (lanes 0-3, 4-7)
    and fractions. Two levels of one size read at the same rows. The offsets
    go through memory: eight scalar loads keep the vector pipes free, where
    extracting them would take two vector operations each. */
struct RowLanes
{
    alignas (16) std::int32_t offset[8];
    __m128 fraction[2];
};

template <bool Unit, bool Limit, bool Positioned = false>
MARLUME_AVX_INLINE RowLanes rowLanesOf (const RowLevel& level, __m256d low, __m256d high)
{
    RowLanes lanes;
    __m128i lowOffset, highOffset;
    __m128 lowFraction, highFraction;
    rowQuarter<Unit, Limit, Positioned> (low, level, lowOffset, lowFraction);
    rowQuarter<Unit, Limit, Positioned> (high, level, highOffset, highFraction);
    _mm_store_si128 (reinterpret_cast<__m128i*> (lanes.offset), lowOffset);
    _mm_store_si128 (reinterpret_cast<__m128i*> (lanes.offset + 4), highOffset);
    lanes.fraction[0] = lowFraction;
    lanes.fraction[1] = highFraction;
    return lanes;
}

/** readLevel's row path for four lanes (Quarter 0: lanes 0-3, 1: lanes 4-7)
    at their rows, z = fraction - 0.5 in hand. Four lanes to a 128-bit
    register: a 256-bit register would cost an insert per row, and a
    processor that splits 256-bit operations in two halves does no more
    work for two halves than for one whole. */
template <int Quarter>
MARLUME_AVX_INLINE __m128 readRowsAt (const float* rows, const RowLanes& lanes, __m128 z)
{
    const auto row = [rows, &lanes] (int k) { return _mm_load_ps (rows + (unsigned) lanes.offset[4 * Quarter + k]); };
    __m128 c0 = row (0), c1 = row (1), c2 = row (2), c3 = row (3);
    _MM_TRANSPOSE4_PS (c0, c1, c2, c3);
    return _mm_add_ps (_mm_mul_ps (_mm_add_ps (_mm_mul_ps (_mm_add_ps (_mm_mul_ps (c3, z), c2), z), c1), z), c0);
}

/** The same for all eight lanes of a read, lanes 0-3 low, 4-7 high: fewer
    instructions where a read is not part of a group of eight. */
MARLUME_AVX_INLINE __m256 readRowsAt (const float* rows, const RowLanes& lanes)
{
    const auto row = [rows, &lanes] (int k) { return _mm_load_ps (rows + (unsigned) lanes.offset[k]); };
    const __m256 r0 = join (row (0), row (4));
    const __m256 r1 = join (row (1), row (5));
    const __m256 r2 = join (row (2), row (6));
    const __m256 r3 = join (row (3), row (7));

    const __m256 t0 = _mm256_unpacklo_ps (r0, r1);
    const __m256 t1 = _mm256_unpackhi_ps (r0, r1);
    const __m256 t2 = _mm256_unpacklo_ps (r2, r3);
    const __m256 t3 = _mm256_unpackhi_ps (r2, r3);
    return evaluate (_mm256_shuffle_ps (t0, t2, _MM_SHUFFLE (1, 0, 1, 0)), _mm256_shuffle_ps (t0, t2, _MM_SHUFFLE (3, 2, 3, 2)),
                     _mm256_shuffle_ps (t1, t3, _MM_SHUFFLE (1, 0, 1, 0)), _mm256_shuffle_ps (t1, t3, _MM_SHUFFLE (3, 2, 3, 2)),
                     join (lanes.fraction[0], lanes.fraction[1]));
}

template <int Quarter>
MARLUME_AVX_INLINE __m128 zOf (const RowLanes& lanes)
{
    return _mm_sub_ps (lanes.fraction[Quarter], _mm_set1_ps (0.5f));
}

/** The finite-phase mask of keepFinite, from the phases themselves. */
MARLUME_AVX_INLINE __m256 keepFinitePhases (__m256 result, __m256d low, __m256d high)
{
    Lanes lanes;
    lanes.finite[0] = _mm256_cmp_pd (_mm256_sub_pd (low, low), _mm256_setzero_pd(), _CMP_EQ_OQ);
    lanes.finite[1] = _mm256_cmp_pd (_mm256_sub_pd (high, high), _mm256_setzero_pd(), _CMP_EQ_OQ);
    return keepFinite (result, lanes);
}

/** How a row view reads its next level: not at all, at rows of its own, or
    at the level's rows (the two levels have one size, so every lane's index
    and fraction are the same in both). */
enum class NextLevel
{
    none,
    ownRows,
    sameRows
};

/** readViewAt for a view whose levels (the next one where it is read) have
    rows. A read is split in two: where the lanes read (rows and fractions),
    then the rows' values, so a run can find the next sample's rows while the
    current sample's cubics are evaluated. Limit as for rowQuarter.

    Positioned: the reader is handed positions in the level (phase x size)
    instead of phases, which a run steps as it would step the phases, with
    a period of size (see positionPeriod). */
template <bool Unit, NextLevel Next, bool Limit = true, bool Positioned = false>
struct RowViewReader
{
    static_assert (! Positioned || Next != NextLevel::ownRows, "a next level of its own size reads at positions of its own");
    static constexpr bool positioned = Positioned;

    RowLevel level, next;
    __m128 weight;

    struct Located
    {
        RowLanes lanes, nextLanes; // nextLanes: only for a next level of its own size
        __m256d low, high;         // the phases, for the finite mask of wrapping reads
    };

    MARLUME_AVX_INLINE void locate (__m256d low, __m256d high, Located& at) const
    {
        at.lanes = rowLanesOf<Unit, Limit, Positioned> (level, low, high);

        if constexpr (Next == NextLevel::ownRows)
            at.nextLanes = rowLanesOf<Unit, Limit> (next, low, high);

        if constexpr (! Unit)
        {
            at.low = low;
            at.high = high;
        }
    }

    /** Four lanes of a located read (quarters as for readRowsAt). */
    template <int Quarter>
    MARLUME_AVX_INLINE __m128 readQuarter (const Located& at) const
    {
        const __m128 z = zOf<Quarter> (at.lanes);
        __m128 result = readRowsAt<Quarter> (level.rows, at.lanes, z);

        if constexpr (Next != NextLevel::none)
        {
            const __m128 upper = Next == NextLevel::sameRows ? readRowsAt<Quarter> (next.rows, at.lanes, z)
                                                             : readRowsAt<Quarter> (next.rows, at.nextLanes, zOf<Quarter> (at.nextLanes));
            result = _mm_add_ps (result, _mm_mul_ps (weight, _mm_sub_ps (upper, result)));
        }

        return result;
    }

    /** The quarter LowQuarter of one located read in the low half, the
        quarter HighQuarter of another in the high half. */
    template <int LowQuarter, int HighQuarter>
    MARLUME_AVX_INLINE __m256 readHalves (const Located& low, const Located& high) const
    {
        __m256 result = join (readQuarter<LowQuarter> (low), readQuarter<HighQuarter> (high));

        if constexpr (! Unit)
            result = keepFinitePhases (result, LowQuarter == 0 ? low.low : low.high, HighQuarter == 0 ? high.low : high.high);

        return result;
    }

    MARLUME_AVX_INLINE __m256 readLocated (const Located& at) const
    {
        __m256 result = readRowsAt (level.rows, at.lanes);

        if constexpr (Next != NextLevel::none)
        {
            const __m256 upper = readRowsAt (next.rows, Next == NextLevel::sameRows ? at.lanes : at.nextLanes);
            result = _mm256_add_ps (result, _mm256_mul_ps (join (weight, weight), _mm256_sub_ps (upper, result)));
        }

        if constexpr (! Unit)
            result = keepFinitePhases (result, at.low, at.high);

        return result;
    }

    MARLUME_AVX __m256 operator() (__m256d low, __m256d high) const
    {
        Located at;
        locate (low, high, at);
        return readLocated (at);
    }
};

template <bool Unit>
struct ViewReader
{
    const WavetablePreparedReadView& view;

    MARLUME_AVX __m256 operator() (__m256d low, __m256d high) const { return readViewAt (view, low, high, Unit); }
};

struct SilentReader
{
    MARLUME_AVX __m256 operator() (__m256d, __m256d) const { return _mm256_setzero_ps(); }
};

/** A run's stereo mix, taken from its WavetableLaneRun once: the listed
    lanes (at most eight) with their gains spread over eight samples, the
    pan gains likewise, and whether the list is lanes 0, 1, 2 ... in order,
    as a VCO lists its audible lanes, so that they are summed without
    looking each lane up. */
struct LaneMix
{
    __m256 gainLeft[8], gainRight[8];
    __m256 panLeft, panRight;
    std::int32_t lane[8];
    int count;
    bool inOrder;
    bool interleaved; // the channels share one buffer, left then right
};

MARLUME_AVX_INLINE LaneMix laneMixOf (const WavetableLaneRun& run)
{
    LaneMix mix;
    mix.count = run.mixCount < 0 ? 0 : (run.mixCount > 8 ? 8 : run.mixCount);
    mix.inOrder = true;

    for (int j = 0; j < mix.count; ++j)
    {
        mix.lane[j] = run.mixLanes[j] & 7;
        mix.inOrder = mix.inOrder && mix.lane[j] == j;
        mix.gainLeft[j] = _mm256_set1_ps (run.gainLeft[j]);
        mix.gainRight[j] = _mm256_set1_ps (run.gainRight[j]);
    }

    mix.interleaved = run.outputStride == 2;
    mix.panLeft = _mm256_set1_ps (run.panLeft);
    mix.panRight = _mm256_set1_ps (run.panRight);
    return mix;
}

/** The mix of eight samples: lanes[k] holds lane k over the samples; the
    listed lanes sum in list order per channel, times the pan, and count
    samples are stored from start. */
MARLUME_AVX_INLINE void mixLanes (const __m256 (&lanes)[8], const LaneMix& mix, float* left, float* right, int start, int count)
{
    __m256 sumLeft = _mm256_setzero_ps(), sumRight = _mm256_setzero_ps();
    const auto add = [&] (int j, __m256 value) MARLUME_AVX
    {
        sumLeft = _mm256_add_ps (sumLeft, _mm256_mul_ps (mix.gainLeft[j], value));
        sumRight = _mm256_add_ps (sumRight, _mm256_mul_ps (mix.gainRight[j], value));
    };

    if (mix.inOrder && mix.count == 8)
    {
#pragma GCC unroll 8
        for (int j = 0; j < 8; ++j)
            add (j, lanes[j]);
    }
    else if (mix.inOrder)
    {
#pragma GCC unroll 8
        for (int j = 0; j < 8; ++j)
            if (j < mix.count)
                add (j, lanes[j]);
    }
    else
    {
        for (int j = 0; j < mix.count; ++j)
            add (j, lanes[mix.lane[j]]);
    }

    sumLeft = _mm256_mul_ps (sumLeft, mix.panLeft);
    sumRight = _mm256_mul_ps (sumRight, mix.panRight);

    const int stride = mix.interleaved ? 2 : 1;

    if (count == 8 && mix.interleaved)
    {
        // (l0 r0 l1 r1 | l4 r4 l5 r5) and (l2 r2 l3 r3 | l6 r6 l7 r7), stored
        // half by half in sample order.
        const __m256 low = _mm256_unpacklo_ps (sumLeft, sumRight);
        const __m256 high = _mm256_unpackhi_ps (sumLeft, sumRight);
        _mm_storeu_ps (left + 2 * start, _mm256_castps256_ps128 (low));
        _mm_storeu_ps (left + 2 * start + 4, _mm256_castps256_ps128 (high));
        _mm_storeu_ps (left + 2 * start + 8, _mm256_extractf128_ps (low, 1));
        _mm_storeu_ps (left + 2 * start + 12, _mm256_extractf128_ps (high, 1));
        return;
    }

    if (count == 8)
    {
        _mm256_storeu_ps (left + start, sumLeft);
        _mm256_storeu_ps (right + start, sumRight);
        return;
    }

    alignas (32) float l[8], r[8];
    _mm256_store_ps (l, sumLeft);
    _mm256_store_ps (r, sumRight);

    for (int s = 0; s < count; ++s)
    {
        left[(start + s) * stride] = l[s];
        right[(start + s) * stride] = r[s];
    }
}

/** The lanes below advancedLanes, of four lanes 0-3 (add 4 for lanes 4-7). */
MARLUME_AVX inline __m256d advancedMask (const WavetableLaneRun& run, double firstLane)
{
    const __m256d laneNumber = _mm256_add_pd (_mm256_set_pd (3.0, 2.0, 1.0, 0.0), _mm256_set1_pd (firstLane));
    return _mm256_cmp_pd (laneNumber, _mm256_set1_pd ((double) run.advancedLanes), _CMP_LT_OQ);
}

/** Whether the reader splits a read into locate and readLocated. */
template <typename Reader>
constexpr bool locatesAhead = requires (const Reader& reader, __m256d v, typename Reader::Located& at) { reader.locate (v, v, at); };

/** Whether the reader reads positions (phase x size) rather than phases. */
template <typename Reader>
constexpr bool readsPositions = requires { requires Reader::positioned; };

/** What a run steps for the reader: phases, period 1, or positions, period
    size. For size a power of two, as a reader of positions has, every step
    of a position is its phase's step times size, exactly: p x size, (p + i)
    x size and (p + i - 1) x size round as p, p + i and p + i - 1 do, scaled
    by a power of two, and so does the way back, position / size. */
template <typename Reader>
MARLUME_AVX_INLINE __m256d positionPeriod (const Reader& read)
{
    if constexpr (readsPositions<Reader>)
        return read.level.size;
    else
        return _mm256_set1_pd (1.0);
}

/** One group of a run's reads into out: reads of them (at most N), the
    rest of out silent; nextPhases (low, high) gives the next read's phases,
    in read order. A reader that locates ahead locates every read of the
    group before it evaluates the first, so all the group's rows are being
    loaded while the cubics wait, and each located read sits at a place in
    the group fixed by its number. */
template <int N, typename Reader, typename NextPhases>
MARLUME_AVX_INLINE void readGroup (const Reader& read, int reads, const NextPhases& nextPhases, __m256 (&out)[N])
{
    __m256d low, high;

    if constexpr (locatesAhead<Reader>)
    {
        typename Reader::Located at[N];
        const auto locateAndRead = [&] (int count) MARLUME_AVX
        {
            for (int k = 0; k < count; ++k)
            {
                nextPhases (low, high);
                read.locate (low, high, at[k]);
            }

            for (int k = 0; k < N; ++k)
                out[k] = k < count ? read.readLocated (at[k]) : _mm256_setzero_ps();
        };

        // A whole group, the usual case, counts its reads at compile time.
        if (reads == N)
            locateAndRead (N);
        else
            locateAndRead (reads);
    }
    else
    {
        for (int k = 0; k < N; ++k)
        {
            if (k < reads)
            {
                nextPhases (low, high);
                out[k] = read (low, high);
            }
            else
            {
                out[k] = _mm256_setzero_ps();
            }
        }
    }
}

/** Four registers of four lanes per half transposed within each half. */
MARLUME_AVX_INLINE void transposeHalves (__m256& a, __m256& b, __m256& c, __m256& d)
{
    const __m256 t0 = _mm256_unpacklo_ps (a, b), t1 = _mm256_unpackhi_ps (a, b);
    const __m256 t2 = _mm256_unpacklo_ps (c, d), t3 = _mm256_unpackhi_ps (c, d);
    a = _mm256_shuffle_ps (t0, t2, _MM_SHUFFLE (1, 0, 1, 0));
    b = _mm256_shuffle_ps (t0, t2, _MM_SHUFFLE (3, 2, 3, 2));
    c = _mm256_shuffle_ps (t1, t3, _MM_SHUFFLE (1, 0, 1, 0));
    d = _mm256_shuffle_ps (t1, t3, _MM_SHUFFLE (3, 2, 3, 2));
}

/** readGroup of eight reads and transpose8 in one, for a reader that
    locates ahead: the rows of sample s and sample s + 4 share a register
    (lanes 0-3 of both, then lanes 4-7 of both), so that transposing within
    the halves leaves lane k over the eight samples in out[k] without moving
    anything across halves. A group of fewer reads repeats its first read in
    the places of the missing ones (values that are dropped). */
template <typename Reader, typename NextPhases>
MARLUME_AVX_INLINE void readGroupCrossed (const Reader& read, int reads, const NextPhases& nextPhases, __m256 (&out)[8])
{
    typename Reader::Located at[8];
    const auto locateAll = [&] (int count) MARLUME_AVX
    {
        __m256d low, high;

        for (int k = 0; k < count; ++k)
        {
            nextPhases (low, high);
            read.locate (low, high, at[k]);
        }

        for (int k = count; k < 8; ++k)
            at[k] = at[0];
    };

    // A whole group, the usual case, counts its reads at compile time.
    if (reads == 8)
        locateAll (8);
    else
        locateAll (reads);

    for (int s = 0; s < 4; ++s)
    {
        out[s] = read.template readHalves<0, 0> (at[s], at[s + 4]);
        out[s + 4] = read.template readHalves<1, 1> (at[s], at[s + 4]);
    }

    transposeHalves (out[0], out[1], out[2], out[3]);
    transposeHalves (out[4], out[5], out[6], out[7]);
}

/** The run loop: phases in registers, eight samples read, transposed to
    lanes, summed in list order and stored per channel. */
template <bool Unit, bool EveryLane, typename Reader>
MARLUME_AVX void runLanes (const Reader& read, const WavetableLaneRun& run, double* phases, float* left, float* right,
                           int samples)
{
    const __m256d offset = _mm256_set1_pd (run.phaseOffset);
    const __m256d period = positionPeriod (read);

    __m256d low = _mm256_loadu_pd (phases), high = _mm256_loadu_pd (phases + 4);
    __m256d stepLow = _mm256_loadu_pd (run.increments), stepHigh = _mm256_loadu_pd (run.increments + 4);
    const __m256d maskLow = advancedMask (run, 0.0), maskHigh = advancedMask (run, 4.0);

    if constexpr (readsPositions<Reader>)
    {
        low = _mm256_mul_pd (low, period);
        high = _mm256_mul_pd (high, period);
        stepLow = _mm256_mul_pd (stepLow, period);
        stepHigh = _mm256_mul_pd (stepHigh, period);
    }

    // The next sample's phases (plus the offset), and the phases stepped past it.
    const auto nextPhases = [&] (__m256d& readLow, __m256d& readHigh) MARLUME_AVX
    {
        readLow = Unit ? low : _mm256_add_pd (low, offset);
        readHigh = Unit ? high : _mm256_add_pd (high, offset);

        if constexpr (EveryLane)
        {
            low = stepPhases (low, stepLow, period);
            high = stepPhases (high, stepHigh, period);
        }
        else
        {
            low = stepMaskedPhases (low, stepLow, maskLow, period);
            high = stepMaskedPhases (high, stepHigh, maskHigh, period);
        }
    };

    // Groups of eight samples: r[s] is sample s's eight lanes, then, once
    // transposed, lane s over the eight samples, summed in list order.
    const auto mix = laneMixOf (run);
    for (int start = 0; start < samples; start += 8)
    {
        const int count = samples - start < 8 ? samples - start : 8;
        __m256 r[8];

        if constexpr (locatesAhead<Reader>)
            readGroupCrossed (read, count, nextPhases, r);
        else
        {
            readGroup (read, count, nextPhases, r);
            transpose8 (r);
        }

        mixLanes (r, mix, left, right, start, count);
    }

    if constexpr (readsPositions<Reader>)
    {
        const __m256d toPhase = _mm256_div_pd (_mm256_set1_pd (1.0), period);
        low = _mm256_mul_pd (low, toPhase);
        high = _mm256_mul_pd (high, toPhase);
    }

    _mm256_storeu_pd (phases, low);
    _mm256_storeu_pd (phases + 4, high);
}

/** The run loop for at most four lanes (advanced and mixed): two samples
    ride in the reader's eight lanes, lanes 0-3 of sample s in its low half
    and of sample s + 1 in its high half, so one read serves two samples.
    Lanes 4-7 of the phases are left as they are. */
template <bool Unit, typename Reader>
MARLUME_AVX void runLanePairs (const Reader& read, const WavetableLaneRun& run, double* phases, float* left, float* right,
                               int samples)
{
    const __m256d offset = _mm256_set1_pd (run.phaseOffset);
    const __m256d step = _mm256_loadu_pd (run.increments);
    const __m256d mask = advancedMask (run, 0.0);
    __m256d p = _mm256_loadu_pd (phases);

    // The phases of the next pair (samples first and first + 1) and p moved
    // past them. A lone last sample reads its phases twice; the copy is dropped.
    int first = 0;
    const auto nextPair = [&] (__m256d& low, __m256d& high) MARLUME_AVX
    {
        const bool both = first + 1 < samples;
        const __m256d q = stepMaskedPhases (p, step, mask);
        low = p;
        high = both ? q : p;
        if constexpr (! Unit)
        {
            low = _mm256_add_pd (low, offset);
            high = _mm256_add_pd (high, offset);
        }
        p = both ? stepMaskedPhases (q, step, mask) : q;
        first += 2;
    };

    // Groups of eight samples: r[n] is pair n (samples 2n, 2n + 1).
    const auto mix = laneMixOf (run);
    for (int start = 0; start < samples; start += 8)
    {
        const int count = samples - start < 8 ? samples - start : 8;
        __m256 r[4];
        readGroup (read, (count + 1) / 2, nextPair, r);

        // Samples 0-3 and 4-7 of lanes 0-3, transposed to lanes over the eight samples.
        __m128 early[4]{ _mm256_castps256_ps128 (r[0]), _mm256_extractf128_ps (r[0], 1), _mm256_castps256_ps128 (r[1]),
                         _mm256_extractf128_ps (r[1], 1) };
        __m128 late[4]{ _mm256_castps256_ps128 (r[2]), _mm256_extractf128_ps (r[2], 1), _mm256_castps256_ps128 (r[3]),
                        _mm256_extractf128_ps (r[3], 1) };
        _MM_TRANSPOSE4_PS (early[0], early[1], early[2], early[3]);
        _MM_TRANSPOSE4_PS (late[0], late[1], late[2], late[3]);

        const __m256 silent = _mm256_setzero_ps();
        const __m256 lanes[8]{ join (early[0], late[0]), join (early[1], late[1]), join (early[2], late[2]),
                               join (early[3], late[3]), silent, silent, silent, silent };
        mixLanes (lanes, mix, left, right, start, count);
    }

    _mm256_storeu_pd (phases, p);
}

bool hasRows (const WavetablePreparedLevelReadView& level) noexcept
{
    return level.coefficients != nullptr && *level.coefficients != nullptr;
}

/** Whether unit phases stay in [0, 1) over a whole run: the read phases
    are there now and every step is in [0, 1). A phase p there, stepped to
    q = p + step (below 2, as both are below 1) less one from 1 on (exact),
    is there again; a lane that holds keeps its phase. A position p x size
    (size 4 .. 2048) then rounds below size, so it truncates to 0 .. size - 1
    without limiting: for size a power of two the product is exact, and
    otherwise p x size is at most size (1 - 2^-53), less than half a step
    below size. NaN fails every comparison here. */
MARLUME_AVX_INLINE bool unitPhasesStayInRange (const double* phases, int readLanes, const double* increments, int steppedLanes)
{
    // Four values at a time; the lanes past the count read as 0.
    const auto inRange = [] (const double* values, int count) MARLUME_AVX
    {
        int bits = 0xF;

        for (int k = 0; k < count; k += 4)
        {
            const __m256d index = _mm256_add_pd (_mm256_set_pd (3.0, 2.0, 1.0, 0.0), _mm256_set1_pd ((double) k));
            const __m256d counted = _mm256_cmp_pd (index, _mm256_set1_pd ((double) count), _CMP_LT_OQ);
            const __m256d v = _mm256_and_pd (_mm256_maskload_pd (values + k, _mm256_castpd_si256 (counted)), counted);
            const __m256d within = _mm256_and_pd (_mm256_cmp_pd (v, _mm256_setzero_pd(), _CMP_GE_OQ),
                                                  _mm256_cmp_pd (v, _mm256_set1_pd (1.0), _CMP_LT_OQ));
            bits &= _mm256_movemask_pd (within);
        }

        return bits == 0xF;
    };

    return inRange (phases, readLanes) && inRange (increments, steppedLanes);
}

/** Hands the loop the reader that suits the view: silence for an absent
    level, the row readers where the rows are published (without limiting
    the rows they read where unitInRange says that the run's unit phases
    stay in [0, 1)), else the general view read. */
template <bool Unit, typename Loop>
MARLUME_AVX void runView (const WavetablePreparedReadView& view, const Loop& loop, bool unitInRange)
{
    const auto& level = view.level;
    const auto& next = view.nextLevel;

    if (level.frameA == nullptr || level.frameB == nullptr || level.size < 4)
        return loop (SilentReader{});

    const bool readsNext = next.frameA != nullptr && next.frameB != nullptr && next.size >= 4 && view.levelBlend > 0.0f;

    const auto rowReader = [&]<NextLevel Next> (const RowLevel& nextRows, __m128 weight) MARLUME_AVX
    {
        if constexpr (Unit)
            if (unitInRange)
            {
                // Positions step exactly as their phases only for a size that is a power of two.
                if constexpr (Next != NextLevel::ownRows && Loop::stepsPositions)
                    if ((level.size & (level.size - 1)) == 0)
                        return loop (RowViewReader<true, Next, false, true>{ rowLevelOf (level), nextRows, weight });

                return loop (RowViewReader<true, Next, false>{ rowLevelOf (level), nextRows, weight });
            }

        loop (RowViewReader<Unit, Next>{ rowLevelOf (level), nextRows, weight });
    };

    if (hasRows (level) && ! readsNext)
        return rowReader.template operator()<NextLevel::none> (RowLevel{}, _mm_setzero_ps());

    if (hasRows (level) && hasRows (next))
    {
        const __m128 weight = _mm_set1_ps (view.levelBlend < 1.0f ? view.levelBlend : 1.0f);

        if (next.size == level.size)
            return rowReader.template operator()<NextLevel::sameRows> (rowLevelOf (next), weight);

        return rowReader.template operator()<NextLevel::ownRows> (rowLevelOf (next), weight);
    }

    loop (ViewReader<Unit>{ view });
}

/** A run's pitch ramp in registers, lanes 0-3 in [0] and 4-7 in [1]. */
struct RampLanes
{
    __m256d increment[2], incrementStep[2], frequency[2], frequencyStep[2];
    __m256d rate;
    int remaining;
};

MARLUME_AVX_INLINE RampLanes rampLanesOf (const WavetableLanePitchRamp& ramp)
{
    RampLanes lanes;
    for (int h = 0; h < 2; ++h)
    {
        lanes.increment[h] = _mm256_loadu_pd (ramp.increments + 4 * h);
        lanes.incrementStep[h] = _mm256_loadu_pd (ramp.incrementSteps + 4 * h);
        lanes.frequency[h] = _mm256_loadu_pd (ramp.frequencies + 4 * h);
        lanes.frequencyStep[h] = _mm256_loadu_pd (ramp.frequencySteps + 4 * h);
    }
    lanes.rate = _mm256_set1_pd (ramp.sampleRate);
    lanes.remaining = ramp.remaining;
    return lanes;
}

/** One ramp step of the four lanes of half h that mask holds: increment and
    frequency plus their steps, and the phase step frequency / rate, the
    sums and quotient of a lane stepped on its own; the other lanes keep
    theirs (their steps may hold anything). Returns the phase steps. */
MARLUME_AVX_INLINE __m256d stepRampHalf (RampLanes& lanes, int h, __m256d step, __m256d mask)
{
    const auto pick = [mask] (__m256d stepped, __m256d kept) MARLUME_AVX
    { return _mm256_or_pd (_mm256_and_pd (mask, stepped), _mm256_andnot_pd (mask, kept)); };
    lanes.increment[h] = pick (_mm256_add_pd (lanes.increment[h], lanes.incrementStep[h]), lanes.increment[h]);
    lanes.frequency[h] = pick (_mm256_add_pd (lanes.frequency[h], lanes.frequencyStep[h]), lanes.frequency[h]);
    return pick (_mm256_div_pd (lanes.frequency[h], lanes.rate), step);
}

/** The run loop under a pitch ramp, sample by sample (the ramp's runs are
    short: a group of eight would read more samples than it keeps): the
    eight lanes read, the listed lanes summed in list order per channel as
    the VCO's per-sample mix sums them, (left, right) in the low lanes of one
    register, the phases stepped and then the ramp. */
template <bool Unit, typename Reader>
MARLUME_AVX void runRampedLanes (const Reader& read, const WavetableLaneRun& run, WavetableLanePitchRamp& ramp, double* phases,
                                 float* left, float* right, int samples)
{
    const __m256d offset = _mm256_set1_pd (run.phaseOffset);
    __m256d low = _mm256_loadu_pd (phases), high = _mm256_loadu_pd (phases + 4);
    __m256d stepLow = _mm256_loadu_pd (run.increments), stepHigh = _mm256_loadu_pd (run.increments + 4);
    const __m256d maskLow = advancedMask (run, 0.0), maskHigh = advancedMask (run, 4.0);
    auto lanes = rampLanesOf (ramp);

    const int count = run.mixCount < 0 ? 0 : (run.mixCount > 8 ? 8 : run.mixCount);
    __m128 gains[8];
    std::int32_t mixLane[8];
    for (int j = 0; j < count; ++j)
    {
        gains[j] = _mm_setr_ps (run.gainLeft[j], run.gainRight[j], 0.0f, 0.0f);
        mixLane[j] = run.mixLanes[j] & 7;
    }
    const __m128 pan = _mm_setr_ps (run.panLeft, run.panRight, 0.0f, 0.0f);
    const int stride = run.outputStride == 2 ? 2 : 1;

    for (int s = 0; s < samples; ++s)
    {
        alignas (32) float values[8];
        _mm256_store_ps (values, read (Unit ? low : _mm256_add_pd (low, offset), Unit ? high : _mm256_add_pd (high, offset)));

        __m128 sum = _mm_setzero_ps();
        for (int j = 0; j < count; ++j)
            sum = _mm_add_ps (sum, _mm_mul_ps (gains[j], _mm_set1_ps (values[mixLane[j]])));
        const __m128 out = _mm_mul_ps (sum, pan);
        left[s * stride] = _mm_cvtss_f32 (out);
        right[s * stride] = _mm_cvtss_f32 (_mm_shuffle_ps (out, out, _MM_SHUFFLE (1, 1, 1, 1)));

        low = stepMaskedPhases (low, stepLow, maskLow);
        high = stepMaskedPhases (high, stepHigh, maskHigh);
        if (lanes.remaining > 0)
        {
            stepLow = stepRampHalf (lanes, 0, stepLow, maskLow);
            stepHigh = stepRampHalf (lanes, 1, stepHigh, maskHigh);
            --lanes.remaining;
        }
    }

    _mm256_storeu_pd (phases, low);
    _mm256_storeu_pd (phases + 4, high);
    for (int h = 0; h < 2; ++h)
    {
        _mm256_storeu_pd (ramp.increments + 4 * h, lanes.increment[h]);
        _mm256_storeu_pd (ramp.frequencies + 4 * h, lanes.frequency[h]);
    }
    _mm256_storeu_pd (ramp.readIncrements, stepLow);
    _mm256_storeu_pd (ramp.readIncrements + 4, stepHigh);
    ramp.remaining = lanes.remaining;
}

/** Lanes: 8 (every lane advanced), 8 (some held), 4 (two samples a read)
    or 8 under a pitch ramp (some held; the ramp set in the loop). */
enum class LaneShape
{
    every,
    masked,
    pairs,
    ramped
};

template <bool Unit, LaneShape Shape>
struct LaneRunLoop
{
    /** runLanes steps a reader's positions; runLanePairs and runRampedLanes only phases. */
    static constexpr bool stepsPositions = Shape == LaneShape::every || Shape == LaneShape::masked;

    const WavetableLaneRun& run;
    double* phases;
    float* left;
    float* right;
    int samples;
    WavetableLanePitchRamp* ramp = nullptr; // LaneShape::ramped

    template <typename Reader>
    MARLUME_AVX void operator() (const Reader& read) const
    {
        if constexpr (Shape == LaneShape::pairs)
            runLanePairs<Unit> (read, run, phases, left, right, samples);
        else if constexpr (Shape == LaneShape::ramped)
            runRampedLanes<Unit> (read, run, *ramp, phases, left, right, samples);
        else
            runLanes<Unit, Shape == LaneShape::every> (read, run, phases, left, right, samples);
    }
};

/** One lane over a run of samples: the eight phases of eight samples ride
    in the reader's eight lanes. */
template <bool Unit>
struct PhaseRunLoop
{
    static constexpr bool stepsPositions = false;

    double& phase;
    double increment;
    double offset;
    float* out;
    int samples;

    template <typename Reader>
    MARLUME_AVX void operator() (const Reader& read) const
    {
        double p = phase;
        const auto next = [&p, this]
        {
            const double at = p;
            p += increment;
            p = p >= 1.0 ? p - 1.0 : p;
            return at;
        };

        // Whole groups of eight: the phases go straight into registers (eight
        // scalar stores read back as two wide loads would stall on the
        // forwarding); the offset is the same addition in each lane.
        const auto group = [&next, this] (__m256d& low, __m256d& high) MARLUME_AVX
        {
            const double a0 = next(), a1 = next(), a2 = next(), a3 = next();
            const double a4 = next(), a5 = next(), a6 = next(), a7 = next();
            low = _mm256_set_pd (a3, a2, a1, a0);
            high = _mm256_set_pd (a7, a6, a5, a4);
            if constexpr (! Unit)
            {
                low = _mm256_add_pd (low, _mm256_set1_pd (offset));
                high = _mm256_add_pd (high, _mm256_set1_pd (offset));
            }
        };

        int start = 0;
        if constexpr (locatesAhead<Reader>)
        {
            // A reader that locates ahead finds the next group's rows while
            // this group's cubics are evaluated.
            const int groups = samples / 8;
            typename Reader::Located at[2];
            __m256d low, high;

            if (groups > 0)
            {
                group (low, high);
                read.locate (low, high, at[0]);
            }

            for (int g = 0; g < groups; ++g, start += 8)
            {
                if (g + 1 < groups)
                {
                    group (low, high);
                    read.locate (low, high, at[(g + 1) & 1]);
                }
                _mm256_storeu_ps (out + start, read.readLocated (at[g & 1]));
            }
        }
        else
        {
            for (; start + 8 <= samples; start += 8)
            {
                __m256d low, high;
                group (low, high);
                _mm256_storeu_ps (out + start, read (low, high));
            }
        }

        // The last few: the group is padded with a phase the read accepts.
        if (start < samples)
        {
            const int count = samples - start;
            alignas (32) double at[8];

            for (int k = 0; k < 8; ++k)
                at[k] = k < count ? (Unit ? next() : next() + offset) : at[0];

            alignas (32) float v[8];
            _mm256_store_ps (v, read (_mm256_load_pd (at), _mm256_load_pd (at + 4)));
            for (int k = 0; k < count; ++k)
                out[start + k] = v[k];
        }

        phase = p;
    }
};
} // namespace

MARLUME_AVX void renderPreparedViewLanes8RunAvx (const WavetablePreparedReadView& view, const WavetableLaneRun& run,
                                                 double* phases, float* left, float* right, int samples) noexcept
{
    // Two samples share a read when no lane beyond 3 moves or is heard.
    bool pairs = run.advancedLanes <= 4;
    for (int j = 0; j < run.mixCount && j < 8; ++j)
        pairs = pairs && (run.mixLanes[j] & 7) < 4;

    const auto go = [&] <LaneShape Shape> () MARLUME_AVX
    {
        const int advanced = run.advancedLanes < 0 ? 0 : (run.advancedLanes > 8 ? 8 : run.advancedLanes);

        if (run.phaseOffset == 0.0)
            runView<true> (view, LaneRunLoop<true, Shape>{ run, phases, left, right, samples },
                           unitPhasesStayInRange (phases, Shape == LaneShape::pairs ? 4 : 8, run.increments, advanced));
        else
            runView<false> (view, LaneRunLoop<false, Shape>{ run, phases, left, right, samples }, false);
    };

    if (pairs)
        go.template operator()<LaneShape::pairs>();
    else if (run.advancedLanes >= 8)
        go.template operator()<LaneShape::every>();
    else
        go.template operator()<LaneShape::masked>();
}

MARLUME_AVX void renderPreparedViewLanes8RampRunAvx (const WavetablePreparedReadView& view, const WavetableLaneRun& run,
                                                     WavetableLanePitchRamp& ramp, double* phases, float* left, float* right,
                                                     int samples) noexcept
{
    // The steps move, so unit phases are not checked for their range ahead
    // and the readers limit their indices.
    if (run.phaseOffset == 0.0)
        runView<true> (view, LaneRunLoop<true, LaneShape::ramped>{ run, phases, left, right, samples, &ramp }, false);
    else
        runView<false> (view, LaneRunLoop<false, LaneShape::ramped>{ run, phases, left, right, samples, &ramp }, false);
}

MARLUME_AVX void renderPreparedViewPhaseRunAvx (const WavetablePreparedReadView& view, double& phase, double increment,
                                                double phaseOffset, float* out, int samples) noexcept
{
    // A one-lane run reads eight samples per locate: checking its range
    // would cost more than the limits it saves.
    if (phaseOffset == 0.0)
        runView<true> (view, PhaseRunLoop<true>{ phase, increment, phaseOffset, out, samples }, false);
    else
        runView<false> (view, PhaseRunLoop<false>{ phase, increment, phaseOffset, out, samples }, false);
}

namespace
{
/** A guarded level's six points of two quarters (low: lowAt, high: highAt)
    blended towards frame B by each half's frame blend, as the four-lane
    readers blend one quarter: a half whose blend is not above 0 keeps frame
    A's points as they are. */
MARLUME_AVX_INLINE SixPoints gatherBlendedHalves (const WavetablePreparedLevelReadView& level, const std::int32_t* lowAt,
                                                  const std::int32_t* highAt, float lowBlend, float highBlend)
{
    auto y = gatherGuardedHalves (level.frameA, lowAt, level.frameA, highAt);
    if (! (lowBlend > 0.0f || highBlend > 0.0f))
        return y;

    const auto b = gatherGuardedHalves (level.frameB, lowAt, level.frameB, highAt);
    const __m256 t = join (_mm_set1_ps (lowBlend), _mm_set1_ps (highBlend));
    const __m256 blended = join (_mm_castsi128_ps (_mm_set1_epi32 (lowBlend > 0.0f ? -1 : 0)),
                                 _mm_castsi128_ps (_mm_set1_epi32 (highBlend > 0.0f ? -1 : 0)));
    const auto pick = [blended, t] (__m256 a, __m256 bv) MARLUME_AVX
    { return _mm256_or_ps (_mm256_and_ps (blended, lerp (a, bv, t)), _mm256_andnot_ps (blended, a)); };
    return { pick (y.ym2, b.ym2), pick (y.ym1, b.ym1), pick (y.y0, b.y0), pick (y.y1, b.y1), pick (y.y2, b.y2), pick (y.y3, b.y3) };
}
} // namespace

MARLUME_AVX bool renderPreparedViewLanes4MovingBlendRunAvx (const WavetablePreparedReadView& view, const float* frameBlends,
                                                            double* phases, const double* increments, int advancedLanes,
                                                            double phaseOffset, float* out, int samples) noexcept
{
    const auto& level = view.level;
    const auto& next = view.nextLevel;
    const auto direct = [] (const WavetablePreparedLevelReadView& l)
    {
        return l.frameA != nullptr && l.frameB != nullptr && l.size >= 4 && l.hasWrapGuards
            && (l.coefficients == nullptr || *l.coefficients == nullptr);
    };
    const bool present = next.frameA != nullptr && next.frameB != nullptr && next.size >= 4;
    const bool twoLevels = direct (level) && direct (next) && view.levelBlend > 0.0f;
    if (! (twoLevels || (direct (level) && ! (present && view.levelBlend > 0.0f))))
        return false;

    const bool unit = phaseOffset == 0.0;
    const __m256d offset = _mm256_set1_pd (phaseOffset);
    const __m256d increment = _mm256_loadu_pd (increments);
    const __m256d mask = _mm256_castsi256_pd (_mm256_set_epi64x (advancedLanes > 3 ? -1 : 0, advancedLanes > 2 ? -1 : 0,
                                                                 advancedLanes > 1 ? -1 : 0, advancedLanes > 0 ? -1 : 0));
    __m256d p = _mm256_loadu_pd (phases);
    const auto readPhases = [unit, offset] (__m256d q) MARLUME_AVX { return unit ? q : _mm256_add_pd (q, offset); };

    if (twoLevels)
    {
        // readPreparedViewLanes4LevelsAvx on each sample: the level's lanes
        // low, the next level's high, folded by the level blend.
        const __m128 weight = _mm_set1_ps (view.levelBlend < 1.0f ? view.levelBlend : 1.0f);
        for (int s = 0; s < samples; ++s)
        {
            const __m256d r = readPhases (p);
            __m128i levelIndex, nextIndex;
            __m128 levelFraction, nextFraction;
            sseQuarterIndexOf (r, level.size, unit, levelIndex, levelFraction);
            sseQuarterIndexOf (r, next.size, unit, nextIndex, nextFraction);
            alignas (16) std::int32_t at[8];
            _mm_store_si128 (reinterpret_cast<__m128i*> (at), levelIndex);
            _mm_store_si128 (reinterpret_cast<__m128i*> (at + 4), nextIndex);

            auto y = gatherGuardedHalves (level.frameA, at, next.frameA, at + 4);
            if (const float blend = frameBlends[s]; blend > 0.0f)
            {
                const auto b = gatherGuardedHalves (level.frameB, at, next.frameB, at + 4);
                const __m256 t = _mm256_set1_ps (blend);
                y = { lerp (y.ym2, b.ym2, t), lerp (y.ym1, b.ym1, t), lerp (y.y0, b.y0, t),
                      lerp (y.y1, b.y1, t), lerp (y.y2, b.y2, t), lerp (y.y3, b.y3, t) };
            }

            const __m256 both = evaluateSixPoints (y, join (levelFraction, nextFraction));
            const __m128 a = _mm256_castps256_ps128 (both);
            __m128 result = _mm_add_ps (a, _mm_mul_ps (weight, _mm_sub_ps (_mm256_extractf128_ps (both, 1), a)));
            if (! unit)
                result = _mm256_castps256_ps128 (keepFinitePhases (_mm256_castps128_ps256 (result), r, r));

            _mm_storeu_ps (out + 4 * s, result);
            p = stepMaskedPhases (p, increment, mask);
        }
    }
    else
    {
        // readViewSse<4> on one level, two samples to a register: sample s
        // low, sample s + 1 high (an odd last sample twice).
        for (int s = 0; s < samples; s += 2)
        {
            const bool pair = s + 1 < samples;
            const __m256d p1 = pair ? stepMaskedPhases (p, increment, mask) : p;
            const __m256d r0 = readPhases (p), r1 = readPhases (p1);
            __m128i index0, index1;
            __m128 fraction0, fraction1;
            sseQuarterIndexOf (r0, level.size, unit, index0, fraction0);
            sseQuarterIndexOf (r1, level.size, unit, index1, fraction1);
            alignas (16) std::int32_t at[8];
            _mm_store_si128 (reinterpret_cast<__m128i*> (at), index0);
            _mm_store_si128 (reinterpret_cast<__m128i*> (at + 4), index1);

            const auto y = gatherBlendedHalves (level, at, at + 4, frameBlends[s], frameBlends[pair ? s + 1 : s]);
            __m256 result = evaluateSixPoints (y, join (fraction0, fraction1));
            if (! unit)
                result = keepFinitePhases (result, r0, r1);

            _mm_storeu_ps (out + 4 * s, _mm256_castps256_ps128 (result));
            if (pair)
                _mm_storeu_ps (out + 4 * s + 4, _mm256_extractf128_ps (result, 1));
            p = stepMaskedPhases (p1, increment, mask); // p1 is p for a lone last sample
        }
    }

    _mm256_storeu_pd (phases, p);
    return true;
}

namespace
{
/** readLevel with a frame blend per lane: a lane whose blend is not above 0
    reads frame A's points as they are. Rows know no frame blend. */
MARLUME_AVX_INLINE __m256 readLevelBlends (const WavetablePreparedLevelReadView& level, __m256 blends, const Lanes& lanes)
{
    if (hasRows (level))
        return readLevel (level, 0.0f, lanes);

    const auto a = gather (level.frameA, level, lanes);
    const __m256 blended = _mm256_cmp_ps (blends, _mm256_setzero_ps(), _CMP_GT_OQ);
    if (_mm256_movemask_ps (blended) == 0)
        return evaluateSixPoints (a, lanes.fraction);

    const auto b = gather (level.frameB, level, lanes);
    const auto pick = [blended, blends] (__m256 x, __m256 y) MARLUME_AVX
    { return _mm256_or_ps (_mm256_and_ps (blended, lerp (x, y, blends)), _mm256_andnot_ps (blended, x)); };
    return evaluateSixPoints ({ pick (a.ym2, b.ym2), pick (a.ym1, b.ym1), pick (a.y0, b.y0), pick (a.y1, b.y1), pick (a.y2, b.y2),
                                pick (a.y3, b.y3) },
                              lanes.fraction);
}

/** readViewAt with a frame blend per lane (blends), the view's own ignored. */
MARLUME_AVX_INLINE __m256 readViewAtBlends (const WavetablePreparedReadView& view, __m256d low, __m256d high, __m256 blends,
                                            bool phasesAreUnit)
{
    const auto lanes = laneIndicesOf (low, high, view.level.size, phasesAreUnit);
    __m256 result = readLevelBlends (view.level, blends, lanes);

    const auto& next = view.nextLevel;

    if (next.frameA != nullptr && next.frameB != nullptr && next.size >= 4 && view.levelBlend > 0.0f)
    {
        const auto nextLanes = laneIndicesOf (low, high, next.size, phasesAreUnit);
        const __m256 upper = readLevelBlends (next, blends, nextLanes);
        const __m256 weight = _mm256_set1_ps (view.levelBlend < 1.0f ? view.levelBlend : 1.0f);
        result = _mm256_add_ps (result, _mm256_mul_ps (weight, _mm256_sub_ps (upper, result)));
    }

    return phasesAreUnit ? result : keepFinite (result, lanes);
}
} // namespace

MARLUME_AVX void renderPreparedViewBlendRunAvx (const WavetablePreparedReadView& view, const float* frameBlends, double& phase,
                                                double increment, double phaseOffset, float* out, int samples) noexcept
{
    // renderPreparedViewPhaseRunAvx's eight samples to a read, each with its own frame blend.
    const auto& level = view.level;
    const bool silent = level.frameA == nullptr || level.frameB == nullptr || level.size < 4;
    const bool unit = phaseOffset == 0.0;
    double p = phase;
    const auto next = [&p, increment]
    {
        const double at = p;
        p += increment;
        p = p >= 1.0 ? p - 1.0 : p;
        return at;
    };

    for (int start = 0; start < samples; start += 8)
    {
        const int count = samples - start < 8 ? samples - start : 8;
        alignas (32) double at[8];
        alignas (32) float blends[8];
        for (int k = 0; k < 8; ++k)
        {
            // The last few: padded with a phase and a blend the read accepts.
            at[k] = k < count ? (unit ? next() : next() + phaseOffset) : at[0];
            blends[k] = frameBlends[start + (k < count ? k : 0)];
        }

        alignas (32) float v[8];
        _mm256_store_ps (v, silent ? _mm256_setzero_ps()
                                   : readViewAtBlends (view, _mm256_load_pd (at), _mm256_load_pd (at + 4), _mm256_load_ps (blends), unit));
        for (int k = 0; k < count; ++k)
            out[start + k] = v[k];
    }

    phase = p;
}
} // namespace marlume::wavetable::detail
