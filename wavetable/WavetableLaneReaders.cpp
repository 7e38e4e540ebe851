/*
 * Turns oscillator phases, or indices and fractions already worked out, into interpolated
 * wavetable samples for two, four or eight lanes at a time. A phase becomes a sample index and a
 * fraction, and a level reader turns these into values from stored cubic rows, from a frame with
 * guard samples or from a frame whose neighbours wrap, in that order of preference. If a next
 * level is present and its blend is above zero, it is read at the same phases and mixed in, and
 * lanes with a non-finite phase are zeroed last where the mode asks for it. The scalar and SSE2
 * paths follow the same steps, and the dispatcher at the end picks one by backend or hands the
 * lanes to an AVX reader. No state is kept between calls; the level readers trust their indices,
 * so presence and range are settled before them.
 */
#include "wavetable/WavetableLaneReaders.h"

#include "wavetable/SixPointCubic.h"

#include <cmath>
#include <emmintrin.h>

// The SSE kernels are small and pass six vectors around: inlined, they stay
// in registers instead of going through memory.
#define MARLUME_KERNEL [[gnu::always_inline]] inline

namespace marlume::wavetable::detail
{
namespace
{
// The minimum of four samples lets the wrapped readers fold a neighbour index just once: with size
// 4 and index 3, the farthest neighbour is 6 and folds to 2. With size 2, index 1 would reach 4
// and fold to 2, past the end. Both frames are required even when rows are published or the frames
// do not blend.
bool present (const WavetablePreparedLevelReadView& level) noexcept
{
    return level.frameA != nullptr && level.frameB != nullptr && level.size >= 4;
}

// The view holds the address of a slot, not of the rows, so rows published after the view was made
// are picked up on the next read. Null at either step sends the caller to the samples.
const CoefficientRow* publishedRows (const WavetablePreparedLevelReadView& level) noexcept
{
    return level.coefficients != nullptr ? *level.coefficients : nullptr;
}

/** Phase to sample index and fraction for one lane (see the header). */
void laneIndex (double phase, int size, bool phasesAreUnit, std::int32_t& index, float& fraction) noexcept
{
    double position;

    if (phasesAreUnit)
    {
        // No wrapping here, the caller promises phases in 0 .. 1. A phase of exactly 1 gives
        // position = size, which the limit below turns into the last index with fraction 1.
        position = phase * size;
    }
    else
    {
        // Infinity minus its floor is NaN, so a non-finite phase is replaced first; the view read
        // zeroes that lane afterwards. Negative phases wrap upwards: -0.3 has floor -1, leaving
        // 0.7, and with size 8 that is position 5.6, index 5 and fraction 0.6.
        const double p = std::isfinite (phase) ? phase : 0.0;
        position = (p - std::floor (p)) * size;
    }

    // Truncation limited to the frame; a NaN (a broken unit-mode promise) reads index 0.
    index = position >= 0.0 ? (position < (double) size ? (std::int32_t) position : size - 1) : 0;
    // Taken from the limited index, so it can reach 1: a phase of -1e-20 rounds to 1.0 after the
    // wrap, giving index size - 1 and fraction 1. The cubic there lands on sample 0 through the
    // wrapped neighbour, so the waveform has no step.
    fraction = std::isfinite (position) ? (float) (position - index) : 0.0f;
}

/** The view read of N lanes with a level reader (see the header). */
template <int N, auto readLevel>
void readView (const WavetablePreparedReadView& view, const double* phases, float* out, bool phasesAreUnit,
               bool zeroNonFiniteInUnitMode) noexcept
{
    // Tested before any index is formed, since a size of zero or a null frame could not be read.
    // An absent first level silences all lanes even if the next level is present.
    if (! present (view.level))
    {
        for (int lane = 0; lane < N; ++lane)
            out[lane] = 0.0f;

        return;
    }

    std::int32_t indices[N];
    float fractions[N];

    for (int lane = 0; lane < N; ++lane)
        laneIndex (phases[lane], view.level.size, phasesAreUnit, indices[lane], fractions[lane]);

    // The first level goes straight into out, which the blend below reads and updates in place.
    readLevel (view.level, view.frameBlend, indices, fractions, out);

    if (present (view.nextLevel) && view.levelBlend > 0.0f)
    {
        float next[N];

        // Index and fraction depend on the level's size and are formed anew: phase 0.3 is position
        // 2.4 in 8 samples but 1.2 in 4.
        for (int lane = 0; lane < N; ++lane)
            laneIndex (phases[lane], view.nextLevel.size, phasesAreUnit, indices[lane], fractions[lane]);

        readLevel (view.nextLevel, view.frameBlend, indices, fractions, next);
        // Only the upper end needs limiting, the test above has already excluded zero, negative
        // and NaN blends. With weight 0.25, values 0.4 and 0.8 mix to 0.5.
        const float weight = view.levelBlend < 1.0f ? view.levelBlend : 1.0f;

        for (int lane = 0; lane < N; ++lane)
            out[lane] = out[lane] + weight * (next[lane] - out[lane]);
    }

    // Comes last because the reads above gave such lanes an ordinary value from a substitute
    // index. The test uses the original phases, as the substitution leaves no trace in the
    // indices.
    if (! phasesAreUnit || zeroNonFiniteInUnitMode)
        for (int lane = 0; lane < N; ++lane)
            if (! std::isfinite (phases[lane]))
                out[lane] = 0.0f;
}

// --- SSE2 ------------------------------------------------------------------------

struct SixPoints
{
    // Each vector holds one neighbour for four lanes: ym2 is sample i - 2, y0 is sample i and y3
    // is sample i + 3.
    __m128 ym2, ym1, y0, y1, y2, y3;
};

/** Six points of four lanes from a guarded frame: samples i - 2 .. i + 3. */
MARLUME_KERNEL SixPoints gatherGuarded (const float* frame, const std::int32_t* indices) noexcept
{
    // One load covers samples i - 2 .. i + 1 of a lane. Index 0 therefore reads two floats before
    // the frame, and index size - 1 needs three after its end, which is what the guards must
    // supply.
    __m128 a0 = _mm_loadu_ps (frame + indices[0] - 2);
    __m128 a1 = _mm_loadu_ps (frame + indices[1] - 2);
    __m128 a2 = _mm_loadu_ps (frame + indices[2] - 2);
    __m128 a3 = _mm_loadu_ps (frame + indices[3] - 2);
    // Turns lanes into neighbours: afterwards a0 holds sample i - 2 of all four lanes and a3 holds
    // sample i + 1.
    _MM_TRANSPOSE4_PS (a0, a1, a2, a3);

    // Only two floats past i + 1: the guards end at i + 3.
    __m128 b01 = _mm_loadl_pi (_mm_setzero_ps(), reinterpret_cast<const __m64*> (frame + indices[0] + 2));
    b01 = _mm_loadh_pi (b01, reinterpret_cast<const __m64*> (frame + indices[1] + 2));
    __m128 b23 = _mm_loadl_pi (_mm_setzero_ps(), reinterpret_cast<const __m64*> (frame + indices[2] + 2));
    b23 = _mm_loadh_pi (b23, reinterpret_cast<const __m64*> (frame + indices[3] + 2));

    // b01 and b23 hold i + 2 and i + 3 alternately for two lanes each, so the even elements form
    // y2 and the odd ones y3.
    return { a0, a1, a2, a3, _mm_shuffle_ps (b01, b23, _MM_SHUFFLE (2, 0, 2, 0)), _mm_shuffle_ps (b01, b23, _MM_SHUFFLE (3, 1, 3, 1)) };
}

/** Neighbour indices i + offset folded once into 0 .. count - 1, on integer vectors. */
MARLUME_KERNEL __m128i foldOnce (__m128i index, int offset, int count) noexcept
{
    const __m128i size = _mm_set1_epi32 (count);
    __m128i v = _mm_add_epi32 (index, _mm_set1_epi32 (offset));
    // A comparison yields all ones or all zeros per lane, so the AND adds count only where the
    // index is negative: with count 8, index 1 and offset -2, -1 becomes 7. The next line does the
    // reverse at the top, 7 + 3 = 10 becoming 2. One fold is enough only for an index already in 0
    // .. count - 1 and a count of at least 4.
    v = _mm_add_epi32 (v, _mm_and_si128 (_mm_cmplt_epi32 (v, _mm_setzero_si128()), size));
    return _mm_sub_epi32 (v, _mm_and_si128 (_mm_cmpgt_epi32 (v, _mm_set1_epi32 (count - 1)), size));
}

// SSE2 has no gather instruction, so the indices pass through memory and the samples are picked
// one by one. _mm_set_ps takes the highest lane first, hence the falling order.
MARLUME_KERNEL __m128 gatherAt (const float* frame, __m128i index) noexcept
{
    alignas (16) std::int32_t at[4];
    _mm_store_si128 (reinterpret_cast<__m128i*> (at), index);
    return _mm_set_ps (frame[at[3]], frame[at[2]], frame[at[1]], frame[at[0]]);
}

/** Six points of four lanes from a frame without guards: neighbours wrap. */
MARLUME_KERNEL SixPoints gatherWrapped (const float* frame, int count, const std::int32_t* indices) noexcept
{
    const __m128i i = _mm_set_epi32 (indices[3], indices[2], indices[1], indices[0]); // see readViewQuad
    return { gatherAt (frame, foldOnce (i, -2, count)), gatherAt (frame, foldOnce (i, -1, count)),
             gatherAt (frame, i), gatherAt (frame, foldOnce (i, 1, count)),
             gatherAt (frame, foldOnce (i, 2, count)), gatherAt (frame, foldOnce (i, 3, count)) };
}

MARLUME_KERNEL __m128 lerp (__m128 a, __m128 b, __m128 t) noexcept
{
    return _mm_add_ps (a, _mm_mul_ps (t, _mm_sub_ps (b, a)));
}

// Blending the samples before the polynomial needs one cubic instead of two. The coefficients are
// linear in the samples, so the result equals a blend of two cubics apart from rounding.
MARLUME_KERNEL SixPoints blend (const SixPoints& a, const SixPoints& b, float frameBlend) noexcept
{
    const __m128 t = _mm_set1_ps (frameBlend);
    return { lerp (a.ym2, b.ym2, t), lerp (a.ym1, b.ym1, t), lerp (a.y0, b.y0, t),
             lerp (a.y1, b.y1, t), lerp (a.y2, b.y2, t), lerp (a.y3, b.y3, t) };
}

/** ((c3 z + c2) z + c1) z + c0 with z = fraction - 0.5. */
MARLUME_KERNEL __m128 evaluate (__m128 c0, __m128 c1, __m128 c2, __m128 c3, __m128 fractions) noexcept
{
    // Moves the origin to the middle between samples i and i + 1, where the six points lie
    // symmetrically; fraction 0 becomes z = -0.5 and fraction 1 becomes 0.5.
    const __m128 z = _mm_sub_ps (fractions, _mm_set1_ps (0.5f));
    return _mm_add_ps (_mm_mul_ps (_mm_add_ps (_mm_mul_ps (_mm_add_ps (_mm_mul_ps (c3, z), c2), z), c1), z), c0);
}

/** The coefficients of SixPointCubic.h, lane-parallel, in the same order. */
MARLUME_KERNEL __m128 evaluateSixPoints (const SixPoints& y, __m128 fractions) noexcept
{
    // Sums and differences of the pairs mirrored about the midpoint. The sums feed the even powers
    // c0 and c2, the differences the odd powers c1 and c3, which halves the multiplications.
    const __m128 e1 = _mm_add_ps (y.y0, y.y1), o1 = _mm_sub_ps (y.y1, y.y0);
    const __m128 e2 = _mm_add_ps (y.ym1, y.y2), o2 = _mm_sub_ps (y.y2, y.ym1);
    const __m128 e3 = _mm_add_ps (y.ym2, y.y3), o3 = _mm_sub_ps (y.y3, y.ym2);
    const auto k = [] (float v)
    { return _mm_set1_ps (v); };

    // For six samples of 1 each sum is 2, and c0 comes to 2 x (0.61634755 - 0.18249053 +
    // 0.06614297), about 1, while c2 comes to about 0: a constant stays constant. Changing a
    // single factor breaks this.
    const __m128 c0 = _mm_add_ps (_mm_sub_ps (_mm_mul_ps (k (0.61634755f), e1), _mm_mul_ps (k (0.18249053f), e2)),
                                  _mm_mul_ps (k (0.06614297f), e3));
    const __m128 c1 = _mm_add_ps (_mm_sub_ps (_mm_mul_ps (k (1.2355804f), o1), _mm_mul_ps (k (0.10774981f), o2)),
                                  _mm_mul_ps (k (0.02271572f), o3));
    const __m128 c2 = _mm_sub_ps (_mm_add_ps (_mm_mul_ps (k (-0.46539024f), e1), _mm_mul_ps (k (0.7299621f), e2)),
                                  _mm_mul_ps (k (0.26457188f), e3));
    // For a ramp rising by 1 per sample the differences are 1, 3 and 5, so c1 is about 1.0259 and
    // c3 about -0.1036. At z = 0.5 they add up to about 0.5, half a step above the midpoint: the
    // curve meets the samples at both ends, so neighbouring cubics join.
    const __m128 c3 = _mm_sub_ps (_mm_add_ps (_mm_mul_ps (k (-0.94232184f), o1), _mm_mul_ps (k (0.43099925f), o2)),
                                  _mm_mul_ps (k (0.09086288f), o3));
    return evaluate (c0, c1, c2, c3, fractions);
}
} // namespace

// Reads one lane from two levels in a single kernel pass and leaves mixing them to the caller:
// out[0] is the level's value, out[1] the next level's. Both levels must be present and guarded
// with indices in range, as nothing is checked here, and published rows are not consulted.
void readGuardedLevelPairSse (const WavetablePreparedLevelReadView& level, std::int32_t levelIndex, float levelFraction,
                              const WavetablePreparedLevelReadView& next, std::int32_t nextIndex, float nextFraction,
                              float frameBlend, float (&out)[2]) noexcept
{
    // Kernel lanes: the level's and the next level's points of frame A, then
    // of frame B, which the blend folds into the first two lanes.
    const bool blended = frameBlend > 0.0f;
    // Without a blend the upper two lanes repeat frame A, so the four loads stay valid without
    // touching frame B; their results are dropped.
    const float* at[4]{ level.frameA + levelIndex, next.frameA + nextIndex,
                        (blended ? level.frameB : level.frameA) + levelIndex, (blended ? next.frameB : next.frameA) + nextIndex };

    __m128 a0 = _mm_loadu_ps (at[0] - 2);
    __m128 a1 = _mm_loadu_ps (at[1] - 2);
    __m128 a2 = _mm_loadu_ps (at[2] - 2);
    __m128 a3 = _mm_loadu_ps (at[3] - 2);
    _MM_TRANSPOSE4_PS (a0, a1, a2, a3);

    __m128 b01 = _mm_loadl_pi (_mm_setzero_ps(), reinterpret_cast<const __m64*> (at[0] + 2));
    b01 = _mm_loadh_pi (b01, reinterpret_cast<const __m64*> (at[1] + 2));
    __m128 b23 = _mm_loadl_pi (_mm_setzero_ps(), reinterpret_cast<const __m64*> (at[2] + 2));
    b23 = _mm_loadh_pi (b23, reinterpret_cast<const __m64*> (at[3] + 2));

    SixPoints y{ a0, a1, a2, a3, _mm_shuffle_ps (b01, b23, _MM_SHUFFLE (2, 0, 2, 0)), _mm_shuffle_ps (b01, b23, _MM_SHUFFLE (3, 1, 3, 1)) };

    if (blended)
    {
        const __m128 t = _mm_set1_ps (frameBlend);
        // _mm_movehl_ps brings the upper two lanes, frame B, down over the lower two, frame A, so
        // the lerp leaves the blended points of both levels in lanes 0 and 1.
        const auto fold = [t] (__m128 v) { return lerp (v, _mm_movehl_ps (v, v), t); };
        y = { fold (y.ym2), fold (y.ym1), fold (y.y0), fold (y.y1), fold (y.y2), fold (y.y3) };
    }

    alignas (16) float result[4];
    // Lanes 0 and 1 take the level's and the next level's own fraction, as the two positions
    // differ when the sizes do. The upper pair only fills the vector.
    _mm_store_ps (result, evaluateSixPoints (y, _mm_set_ps (nextFraction, levelFraction, nextFraction, levelFraction)));
    out[0] = result[0];
    out[1] = result[1];
}

// Picks the cheapest source the level offers, for all lanes alike. Indices must already lie in 0
// .. size - 1.
template <int N>
void readPreparedLevelLanesScalar (const WavetablePreparedLevelReadView& level, float frameBlend, const std::int32_t* indices,
                                   const float* fractions, float* out) noexcept
{
    // frameBlend goes unused in this branch: the rows were built for one particular blend and
    // already contain it.
    if (const auto* rows = publishedRows (level))
    {
        for (int lane = 0; lane < N; ++lane)
            out[lane] = interpolation::evaluate (rows[indices[lane]], fractions[lane]);
    }
    else if (level.hasWrapGuards)
    {
        // The guards let the helpers take a pointer to the sample itself and reach its neighbours
        // without knowing the frame size, unlike the wrapped branch, which passes it.
        for (int lane = 0; lane < N; ++lane)
            out[lane] = frameBlend <= 0.0f
                            ? interpolation::sixPointGuarded (level.frameA + indices[lane], fractions[lane])
                            : interpolation::sixPointGuardedBlended (level.frameA + indices[lane], level.frameB + indices[lane],
                                                                     frameBlend, fractions[lane]);
    }
    else
    {
        for (int lane = 0; lane < N; ++lane)
            out[lane] = frameBlend <= 0.0f
                            ? interpolation::readSixPointCubic (level.frameA, level.size, indices[lane], fractions[lane])
                            : interpolation::readSixPointCubicBlended (level.frameA, level.frameB, level.size, indices[lane],
                                                                       fractions[lane], frameBlend);
    }
}

namespace
{
/** Four lanes of one level, indices and fractions in hand. */
MARLUME_KERNEL __m128 readLevelQuad (const WavetablePreparedLevelReadView& level, float frameBlend, const std::int32_t* indices,
                                     __m128 t) noexcept
{
    if (const auto* rows = publishedRows (level))
    {
        // The aligned load needs rows of four consecutive floats starting at c0 on a 16-byte
        // boundary; the cache's 64-byte aligned entries provide that. The transpose then collects
        // each coefficient over the four lanes.
        __m128 r0 = _mm_load_ps (&rows[indices[0]].c0);
        __m128 r1 = _mm_load_ps (&rows[indices[1]].c0);
        __m128 r2 = _mm_load_ps (&rows[indices[2]].c0);
        __m128 r3 = _mm_load_ps (&rows[indices[3]].c0);
        _MM_TRANSPOSE4_PS (r0, r1, r2, r3);
        return evaluate (r0, r1, r2, r3, t);
    }

    SixPoints y;

    // Frame B is gathered only when the blend is above zero, which saves half the loads for an
    // unblended position.
    if (level.hasWrapGuards)
        y = frameBlend <= 0.0f ? gatherGuarded (level.frameA, indices)
                               : blend (gatherGuarded (level.frameA, indices), gatherGuarded (level.frameB, indices), frameBlend);
    else
        y = frameBlend <= 0.0f ? gatherWrapped (level.frameA, level.size, indices)
                               : blend (gatherWrapped (level.frameA, level.size, indices),
                                        gatherWrapped (level.frameB, level.size, indices), frameBlend);

    return evaluateSixPoints (y, t);
}

/** Two lanes' positions in the frame, (phase - floor (phase)) x size or
    phase x size, as laneIndex computes them. SSE2 has no floor: truncation,
    less one where it rounded up, is floor for |phase| < 2^31; false when a
    phase lies beyond that (the caller then takes the scalar path). */
MARLUME_KERNEL bool pairPositions (__m128d phases, int size, bool phasesAreUnit, __m128d& positions) noexcept
{
    const __m128d n = _mm_set1_pd ((double) size);

    if (phasesAreUnit)
    {
        positions = _mm_mul_pd (phases, n);
        return true;
    }

    const __m128d zero = _mm_setzero_pd();
    // A finite number minus itself is 0, while infinity and NaN give NaN, which equals nothing.
    // The mask is therefore set just for finite phases.
    const __m128d finite = _mm_cmpeq_pd (_mm_sub_pd (phases, phases), zero);
    const __m128d p = _mm_and_pd (phases, finite); // a phase that is not finite reads as 0
    // -0.0 has only its sign bit set, so clearing that bit gives the absolute value.
    const __m128d magnitude = _mm_andnot_pd (_mm_set1_pd (-0.0), p);

    // The 32-bit conversion below cannot hold such values and would return INT_MIN for them. One
    // lane over the limit rejects the pair.
    if (_mm_movemask_pd (_mm_cmpge_pd (magnitude, _mm_set1_pd (2147483648.0))) != 0)
        return false;

    const __m128d truncated = _mm_cvtepi32_pd (_mm_cvttpd_epi32 (p));
    // For -0.25 truncation gives 0, which is greater, so 1 is taken off and the wrapped phase is
    // 0.75. For 2.75 it gives 2, which stays, and the wrapped phase is again 0.75.
    const __m128d floored = _mm_sub_pd (truncated, _mm_and_pd (_mm_cmpgt_pd (truncated, p), _mm_set1_pd (1.0)));
    positions = _mm_mul_pd (_mm_sub_pd (p, floored), n);
    return true;
}

/** Index (truncation limited to the frame) and fraction of two positions;
    a NaN position (a broken unit-mode promise) reads index 0, fraction 0. */
MARLUME_KERNEL void pairIndices (__m128d positions, int size, __m128i& indices, __m128& fractions) noexcept
{
    __m128i i = _mm_cvttpd_epi32 (positions); // NaN and overflow give INT_MIN
    // Keeps lanes above -1 and clears the rest to 0, INT_MIN included.
    i = _mm_and_si128 (i, _mm_cmpgt_epi32 (i, _mm_set1_epi32 (-1)));
    const __m128i last = _mm_set1_epi32 (size - 1);
    const __m128i over = _mm_cmpgt_epi32 (i, last);
    // Selects by mask, as SSE2 has no minimum for signed 32-bit integers. Position 8.0 in a frame
    // of 8 gives 8, which is over 7 and becomes 7, with a fraction of 1 below.
    i = _mm_or_si128 (_mm_andnot_si128 (over, i), _mm_and_si128 (over, last));

    // The scalar rule exactly: beyond the frame's end the index is the last
    // sample; below 0 (or NaN) it is 0.
    const __m128d isNan = _mm_cmpunord_pd (positions, positions);
    // Subtracts the limited index, not the raw truncation, so the fraction belongs to the sample
    // that is read. The mask turns a NaN into 0.
    const __m128d t = _mm_andnot_pd (isNan, _mm_sub_pd (positions, _mm_cvtepi32_pd (i)));
    indices = i;
    // Only the low two lanes of both results carry data; quadIndices joins two such halves.
    fractions = _mm_cvtpd_ps (t);
}

/** Four lanes' indices and fractions, lanes picked from phases. */
MARLUME_KERNEL void quadIndices (const double* phases, const int (&lane)[4], int size, bool phasesAreUnit,
                                 std::int32_t (&indices)[4], __m128& fractions) noexcept
{
    __m128d low, high;

    // If either pair is refused, all four lanes go through laneIndex below, so a single huge phase
    // costs the whole group the fast path but still wraps correctly.
    if (pairPositions (_mm_set_pd (phases[lane[1]], phases[lane[0]]), size, phasesAreUnit, low) && pairPositions (_mm_set_pd (phases[lane[3]], phases[lane[2]]), size, phasesAreUnit, high))
    {
        __m128i lowIndices, highIndices;
        __m128 lowFractions, highFractions;
        pairIndices (low, size, lowIndices, lowFractions);
        pairIndices (high, size, highIndices, highFractions);
        _mm_storeu_si128 (reinterpret_cast<__m128i*> (indices), _mm_unpacklo_epi64 (lowIndices, highIndices));
        fractions = _mm_movelh_ps (lowFractions, highFractions);
        return;
    }

    float f[4];

    for (int k = 0; k < 4; ++k)
        laneIndex (phases[lane[k]], size, phasesAreUnit, indices[k], f[k]);

    fractions = _mm_set_ps (f[3], f[2], f[1], f[0]);
}

/** The view read of four lanes with the SSE kernel; lanes (a, b, c, d) of
    phases, so that two lanes can ride as (0, 1, 0, 1). */
MARLUME_KERNEL __m128 readViewQuad (const WavetablePreparedReadView& view, const double* phases, const int (&lane)[4],
                                    bool phasesAreUnit) noexcept
{
    std::int32_t indices[4];
    __m128 fractions;
    // Divides no work by lane validity: view.level must be present, which readViewSse checks
    // before calling.
    quadIndices (phases, lane, view.level.size, phasesAreUnit, indices, fractions);
    __m128 out = readLevelQuad (view.level, view.frameBlend, indices, fractions);

    if (present (view.nextLevel) && view.levelBlend > 0.0f)
    {
        // A next level of the same size reads at the same indices and fractions.
        if (view.nextLevel.size != view.level.size)
            quadIndices (phases, lane, view.nextLevel.size, phasesAreUnit, indices, fractions);
        const __m128 next = readLevelQuad (view.nextLevel, view.frameBlend, indices, fractions);
        const __m128 weight = _mm_set1_ps (view.levelBlend < 1.0f ? view.levelBlend : 1.0f);
        out = _mm_add_ps (out, _mm_mul_ps (weight, _mm_sub_ps (next, out)));
    }

    return out;
}

/** N = 4 or 2 lanes through the SSE kernel, with the view read's rules for
    an absent level and for non-finite phases. */
template <int N>
void readViewSse (const WavetablePreparedReadView& view, const double* phases, float* out, bool phasesAreUnit,
                  bool zeroNonFiniteInUnitMode) noexcept
{
    if (! present (view.level))
    {
        for (int k = 0; k < N; ++k)
            out[k] = 0.0f;

        return;
    }

    // The pair pattern names lanes 0 and 1 twice, so with N = 2 phases[2] and phases[3], which the
    // caller need not own, are not read.
    static constexpr int quad[4]{ 0, 1, 2, 3 };
    static constexpr int pair[4]{ 0, 1, 0, 1 };
    alignas (16) float result[4];
    _mm_store_ps (result, readViewQuad (view, phases, N == 4 ? quad : pair, phasesAreUnit));

    // Copying lane by lane from the local result writes exactly N floats, where a vector store to
    // out would overrun a two-lane buffer.
    for (int k = 0; k < N; ++k)
        out[k] = (! phasesAreUnit || zeroNonFiniteInUnitMode) && ! std::isfinite (phases[k]) ? 0.0f : result[k];
}
} // namespace

// Takes indices and fractions as given, without checking presence or range, and uses unaligned
// access for out.
void readPreparedLevelLanes4Sse (const WavetablePreparedLevelReadView& level, float frameBlend, const std::int32_t* indices,
                                 const float* fractions, float* out) noexcept
{
    _mm_storeu_ps (out, readLevelQuad (level, frameBlend, indices, _mm_set_ps (fractions[3], fractions[2], fractions[1], fractions[0])));
}

void readPreparedLevelLanes2Sse (const WavetablePreparedLevelReadView& level, float frameBlend, const std::int32_t* indices,
                                 const float* fractions, float* out) noexcept
{
    // Two lanes in the low half of the four-lane kernel; the upper half
    // repeats them and is dropped.
    const std::int32_t four[4]{ indices[0], indices[1], indices[0], indices[1] };
    // The kernel yields four values but out has room for two, so they land here first.
    alignas (16) float result[4];
    _mm_store_ps (result, readLevelQuad (level, frameBlend, four, _mm_set_ps (fractions[1], fractions[0], fractions[1], fractions[0])));
    out[0] = result[0];
    out[1] = result[1];
}

// Non-finite phases are zeroed only in wrapping mode here, the final flag being false; in unit
// mode such a lane keeps the value read at its substitute index.
template <int N>
void readPreparedViewLanesScalar (const WavetablePreparedReadView& view, const double* phases, float* out,
                                  bool phasesAreUnit) noexcept
{
    readView<N, readPreparedLevelLanesScalar<N>> (view, phases, out, phasesAreUnit, false);
}

// Chooses the path by lane count and backend. The choice is made per call, so the backend can
// differ between calls.
template <int N>
void readPreparedViewLanes (const WavetablePreparedReadView& view, const double* phases, float* out, bool phasesAreUnit,
                            WavetableLaneBackend backend) noexcept
{
    // Defined by exclusion, so a backend value other than sse or avx ends up on the portable path.
    const bool scalar = backend != WavetableLaneBackend::sse && backend != WavetableLaneBackend::avx;

    if constexpr (N == 8)
    {
        if (scalar)
        {
            readPreparedViewLanesScalar<8> (view, phases, out, phasesAreUnit);
        }
        else if (backend == WavetableLaneBackend::sse)
        {
            // Eight lanes are two independent groups of four, each with its own index step, so a
            // huge phase in one group leaves the other on the fast path.
            readViewSse<4> (view, phases, out, phasesAreUnit, false);
            readViewSse<4> (view, phases + 4, out + 4, phasesAreUnit, false);
        }
        else if (! present (view.level))
        {
            // The scalar and SSE readers test for an absent level themselves; for the AVX reader
            // it is done here, so that reader is entered only with a present level.
            for (int lane = 0; lane < 8; ++lane)
                out[lane] = 0.0f;
        }
        else
        {
            readPreparedViewLanes8Avx (view, phases, out, phasesAreUnit);
        }
    }
    else if constexpr (N == 4)
    {
        // The AVX reader may decline by returning false, and the SSE reader then does the work.
        // The order within the condition matters: the AVX call runs only for the avx backend.
        if (scalar)
            readView<4, readPreparedLevelLanesScalar<4>> (view, phases, out, phasesAreUnit, false);
        else if (backend != WavetableLaneBackend::avx || ! readPreparedViewLanes4LevelsAvx (view, phases, out, phasesAreUnit))
            readViewSse<4> (view, phases, out, phasesAreUnit, false);
    }
    else
    {
        static_assert (N == 2, "8, 4 or 2 lanes");
        // The two-lane reader zeroes a lane whose phase is not finite in both modes.
        if (scalar)
            readView<2, readPreparedLevelLanesScalar<2>> (view, phases, out, phasesAreUnit, true);
        else
            readViewSse<2> (view, phases, out, phasesAreUnit, true);
    }
}

// The template bodies live in this source file, so the lane counts used elsewhere must be
// instantiated here or the linker will not find them.
template void readPreparedLevelLanesScalar<8> (const WavetablePreparedLevelReadView&, float, const std::int32_t*, const float*,
                                               float*) noexcept;
template void readPreparedLevelLanesScalar<4> (const WavetablePreparedLevelReadView&, float, const std::int32_t*, const float*,
                                               float*) noexcept;
template void readPreparedLevelLanesScalar<2> (const WavetablePreparedLevelReadView&, float, const std::int32_t*, const float*,
                                               float*) noexcept;
// There is no two-lane version, as that reader must also zero non-finite phases in unit mode and
// goes through readPreparedViewLanes<2>.
template void readPreparedViewLanesScalar<8> (const WavetablePreparedReadView&, const double*, float*, bool) noexcept;
template void readPreparedViewLanesScalar<4> (const WavetablePreparedReadView&, const double*, float*, bool) noexcept;
template void readPreparedViewLanes<8> (const WavetablePreparedReadView&, const double*, float*, bool,
                                        WavetableLaneBackend) noexcept;
template void readPreparedViewLanes<4> (const WavetablePreparedReadView&, const double*, float*, bool,
                                        WavetableLaneBackend) noexcept;
template void readPreparedViewLanes<2> (const WavetablePreparedReadView&, const double*, float*, bool,
                                        WavetableLaneBackend) noexcept;
} // namespace marlume::wavetable::detail
