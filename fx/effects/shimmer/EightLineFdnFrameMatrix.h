#pragma once

#include <immintrin.h>

namespace marlume::fx
{
/**
    The shimmer network's 8-point Hadamard mix (EightLineFDN::hadamard) on
    a group of eight frames held in the lanes: lane i of x[j] is frame i's
    line j. The same sums and differences in the same passes, so the same
    values, bit for bit.

    Every function is compiled for AVX: call them only from functions that
    are (`__attribute__ ((target ("avx")))`), chosen at run time where the
    processor has AVX.
*/
namespace EightLineFdnFrameMatrix
{
/** 1 / sqrt 8, the matrix's scale. */
inline constexpr float scale = 0.35355339f;

/** The mix of x into out (out may be x). */
__attribute__ ((target ("avx"), always_inline)) inline void mix (const __m256 (&x)[8], __m256 (&out)[8]) noexcept
{
    __m256 y[8], z[8];
    for (int k = 0; k < 8; k += 2)
    {
        y[k] = _mm256_add_ps (x[k], x[k + 1]);
        y[k + 1] = _mm256_sub_ps (x[k], x[k + 1]);
    }
    for (const int k : {0, 1, 4, 5})
    {
        z[k] = _mm256_add_ps (y[k], y[k + 2]);
        z[k + 2] = _mm256_sub_ps (y[k], y[k + 2]);
    }
    const auto s = _mm256_set1_ps (scale);
    for (int k = 0; k < 4; ++k)
    {
        out[k] = _mm256_mul_ps (_mm256_add_ps (z[k], z[k + 4]), s);
        out[k + 4] = _mm256_mul_ps (_mm256_sub_ps (z[k], z[k + 4]), s);
    }
}

/** mix of {x0, 0, 0, x3, 0, 0, 0, 0} (the zeros +0), bit for bit, with the
    steps that cannot change a value left out. mix's passes give
    y = {x0 + 0, x0 − 0, 0 + x3, 0 − x3, +0 …}, then z = {y0 + y2, y1 + y3,
    y0 − y2, y1 − y3, +0 …}, then out[k] = (z[k] + 0) s and out[k + 4] =
    (z[k] − 0) s. In round-to-nearest a sum is −0 only where both terms are
    and a difference only where −0 less +0, adding +0 changes only −0 (to
    +0) and subtracting +0 changes nothing. So x0 − 0 is x0; x0 + 0 and
    0 − x3 are never −0, nor then z0, z1 or z2, which the last + 0 leaves
    as they are; and 0 + x3 may be x3 itself, since y0 ± (±0) is y0 for
    either zero where y0 is not −0. Lines k and k + 4 then match but for 3
    and 7, where z3 is −0 when x0 is and x3 is a zero. */
__attribute__ ((target ("avx"), always_inline)) inline void mixTwoLines (__m256 x0, __m256 x3, __m256 (&out)[8]) noexcept
{
    const auto zero = _mm256_setzero_ps(), s = _mm256_set1_ps (scale);
    const auto y0 = _mm256_add_ps (x0, zero), y3 = _mm256_sub_ps (zero, x3);
    const auto z3 = _mm256_sub_ps (x0, y3);
    out[0] = out[4] = _mm256_mul_ps (_mm256_add_ps (y0, x3), s);
    out[1] = out[5] = _mm256_mul_ps (_mm256_add_ps (x0, y3), s);
    out[2] = out[6] = _mm256_mul_ps (_mm256_sub_ps (y0, x3), s);
    out[3] = _mm256_mul_ps (_mm256_add_ps (z3, zero), s);
    out[7] = _mm256_mul_ps (z3, s);
}
} // namespace EightLineFdnFrameMatrix
} // namespace marlume::fx
