#pragma once

#include <immintrin.h>

#include <cstdint>

namespace marlume::fx
{
/**
    The float delay read of FractionalDelayLine (positionFour, loadInteriorTapsFour,
    lagrangeFour) on eight lanes of one AVX vector, lane k reading its own
    line: the same operations lane for lane, so the same values. For networks
    of eight lines that read every line each frame.

    Every function is compiled for AVX: call them only from functions that
    are (`__attribute__ ((target ("avx")))`), chosen at run time where the
    processor has AVX (juce::SystemStats::hasAVX()).
*/
namespace EightLaneDelayRead
{
#define MARLUME_EIGHT_LANES __attribute__ ((target ("avx"), always_inline)) inline

/** The constants of a read (splitDelays, position, lagrange). A loop that
    reads at every step can set them up once and hand them in, kept where it
    chooses (a register, or a slot its operations take them from), instead
    of having each read build them again from the constant pool. */
struct ReadConstants
{
    __m256 zero, one, two, six, minusSix, half, minusHalf;
};

MARLUME_EIGHT_LANES ReadConstants readConstants() noexcept
{
    return {_mm256_setzero_ps(), _mm256_set1_ps (1.0f), _mm256_set1_ps (2.0f), _mm256_set1_ps (6.0f), _mm256_set1_ps (-6.0f), _mm256_set1_ps (0.5f), _mm256_set1_ps (-0.5f)};
}

/** The delay side of a read's position (see position): each delay's whole
    part, whether it has a fractional part (carry, all bits set), and the
    read's fraction. Two reads whose delays share the whole part and the
    carry sit the same distance behind their write positions. */
MARLUME_EIGHT_LANES void splitDelays (__m256 delays, const ReadConstants& k, __m256& whole, __m256& carry, __m256& fraction) noexcept
{
    whole = _mm256_cvtepi32_ps (_mm256_cvttps_epi32 (delays));
    const auto part = _mm256_sub_ps (delays, whole);
    carry = _mm256_cmp_ps (part, k.zero, _CMP_GT_OQ);
    fraction = _mm256_and_ps (carry, _mm256_sub_ps (k.one, part));
}

MARLUME_EIGHT_LANES void splitDelays (__m256 delays, __m256& whole, __m256& carry, __m256& fraction) noexcept
{
    splitDelays (delays, readConstants(), whole, carry, fraction);
}

/** FractionalDelayLine::positionFour on eight lanes, for rings below 2^24
    samples: the same index and fraction, with the index arithmetic done in
    float (AVX has no eight-lane integer operations), where whole numbers
    below 2^24 are exact. */
MARLUME_EIGHT_LANES void position (__m256 writePositions, __m256 delays, __m256 sizes, const ReadConstants& k, __m256i& index, __m256& fraction) noexcept
{
    __m256 whole, carry;
    splitDelays (delays, k, whole, carry, fraction);
    auto p = _mm256_sub_ps (_mm256_sub_ps (writePositions, whole), _mm256_and_ps (carry, k.one));
    p = _mm256_add_ps (p, _mm256_and_ps (_mm256_cmp_ps (p, k.zero, _CMP_LT_OQ), sizes));
    index = _mm256_cvttps_epi32 (p);
}

MARLUME_EIGHT_LANES void position (__m256 writePositions, __m256 delays, __m256 sizes, __m256i& index, __m256& fraction) noexcept
{
    position (writePositions, delays, sizes, readConstants(), index, fraction);
}

/** Lane k's taps data[k][index[k] − 1 … index[k] + 2] (the caller guarantees
    them inside the store) as four tap vectors: eight loads and a transpose. */
MARLUME_EIGHT_LANES void loadInteriorTaps (const float* const* data, const std::int32_t* index, __m256& x0, __m256& x1, __m256& x2, __m256& x3) noexcept
{
    // Lines k and k + 4 share a vector: rows of taps, then the transpose.
    __m256 r[4];
    for (int k = 0; k < 4; ++k)
        r[k] = _mm256_insertf128_ps (_mm256_castps128_ps256 (_mm_loadu_ps (data[k] + index[k] - 1)), _mm_loadu_ps (data[k + 4] + index[k + 4] - 1), 1);
    const auto r0 = r[0], r1 = r[1], r2 = r[2], r3 = r[3];
    const auto t0 = _mm256_unpacklo_ps (r0, r1), t1 = _mm256_unpacklo_ps (r2, r3);
    const auto t2 = _mm256_unpackhi_ps (r0, r1), t3 = _mm256_unpackhi_ps (r2, r3);
    x0 = _mm256_shuffle_ps (t0, t1, 0x44);
    x1 = _mm256_shuffle_ps (t0, t1, 0xee);
    x2 = _mm256_shuffle_ps (t2, t3, 0x44);
    x3 = _mm256_shuffle_ps (t2, t3, 0xee);
}

/** lagrangeFour on eight lanes: the read's weights at fraction f and its sum. */
MARLUME_EIGHT_LANES __m256 lagrange (__m256 f, __m256 x0, __m256 x1, __m256 x2, __m256 x3, const ReadConstants& k) noexcept
{
    const auto fp1 = _mm256_add_ps (f, k.one);
    const auto fm1 = _mm256_sub_ps (f, k.one);
    const auto fm2 = _mm256_sub_ps (f, k.two);
    // The two negated weights take the sign from their constant: −p / 6 is
    // p / −6 and −p × 0.5 is p × −0.5 bit for bit (rounding is symmetric),
    // for every p but a NaN, which a finite f never gives.
    const auto w0 = _mm256_div_ps (_mm256_mul_ps (_mm256_mul_ps (f, fm1), fm2), k.minusSix);
    const auto w1 = _mm256_mul_ps (_mm256_mul_ps (_mm256_mul_ps (fp1, fm1), fm2), k.half);
    const auto w2 = _mm256_mul_ps (_mm256_mul_ps (_mm256_mul_ps (fp1, f), fm2), k.minusHalf);
    const auto w3 = _mm256_div_ps (_mm256_mul_ps (_mm256_mul_ps (fp1, f), fm1), k.six);
    auto y = _mm256_add_ps (_mm256_mul_ps (x0, w0), _mm256_mul_ps (x1, w1));
    y = _mm256_add_ps (y, _mm256_mul_ps (x2, w2));
    return _mm256_add_ps (y, _mm256_mul_ps (x3, w3));
}

MARLUME_EIGHT_LANES __m256 lagrange (__m256 f, __m256 x0, __m256 x1, __m256 x2, __m256 x3) noexcept
{
    return lagrange (f, x0, x1, x2, x3, readConstants());
}

/** The whole read of eight lines inside their stores: the positions' index
    and fraction, taps and sum (the caller guarantees every tap inside
    its line's store). */
MARLUME_EIGHT_LANES __m256 readInterior (const float* const* data, __m256 writePositions, __m256 delays, __m256 sizes) noexcept
{
    __m256i whole;
    __m256 f;
    position (writePositions, delays, sizes, whole, f);
    alignas (32) std::int32_t index[8];
    _mm256_store_si256 ((__m256i*)index, whole);
    __m256 x0, x1, x2, x3;
    loadInteriorTaps (data, index, x0, x1, x2, x3);
    return lagrange (f, x0, x1, x2, x3);
}

#undef MARLUME_EIGHT_LANES
} // namespace EightLaneDelayRead

/** Rows of four frames by eight lines to the eight lines' four frames
    (column k holds line k's four values, oldest first). */
inline void transposeFourFrames (const float (&rows)[4][8], __m128 (&columns)[8]) noexcept
{
    for (int half = 0; half < 8; half += 4)
    {
        auto r0 = _mm_loadu_ps (rows[0] + half), r1 = _mm_loadu_ps (rows[1] + half);
        auto r2 = _mm_loadu_ps (rows[2] + half), r3 = _mm_loadu_ps (rows[3] + half);
        _MM_TRANSPOSE4_PS (r0, r1, r2, r3);
        columns[half] = r0;
        columns[half + 1] = r1;
        columns[half + 2] = r2;
        columns[half + 3] = r3;
    }
}
} // namespace marlume::fx
