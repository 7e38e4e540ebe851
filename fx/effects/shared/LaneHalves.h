#pragma once

#include <immintrin.h>

namespace marlume::fx
{
/**
    The 128-bit halves of two AVX vectors put together, without the
    two-source lane permute: on processors that split 256-bit operations in
    two that permute costs several times an insert or a blend, and a
    transpose of eight rows makes eight of them.

    Every function is compiled for AVX: call them only from functions that
    are (`__attribute__ ((target ("avx")))`), chosen at run time where the
    processor has AVX. Values move bit for bit.
*/
namespace LaneHalves
{
/** {a's low half, b's low half}: _mm256_permute2f128_ps (a, b, 0x20). */
__attribute__ ((target ("avx"), always_inline)) inline __m256 lower (__m256 a, __m256 b) noexcept
{
    return _mm256_insertf128_ps (a, _mm256_castps256_ps128 (b), 1);
}

/** {a's high half, b's high half}: _mm256_permute2f128_ps (a, b, 0x31). */
__attribute__ ((target ("avx"), always_inline)) inline __m256 upper (__m256 a, __m256 b) noexcept
{
    return _mm256_blend_ps (_mm256_castps128_ps256 (_mm256_extractf128_ps (a, 1)), b, 0xf0);
}

/** Four rows of four in each half turned to their columns, half by half:
    r[k] lane j becomes r[j] lane k, and r[k] lane 4 + j becomes r[j] lane 4 + k. */
__attribute__ ((target ("avx"), always_inline)) inline void transposeWithinHalves (__m256 (&r)[4]) noexcept
{
    const auto t0 = _mm256_unpacklo_ps (r[0], r[1]), t1 = _mm256_unpacklo_ps (r[2], r[3]);
    const auto t2 = _mm256_unpackhi_ps (r[0], r[1]), t3 = _mm256_unpackhi_ps (r[2], r[3]);
    r[0] = _mm256_shuffle_ps (t0, t1, 0x44);
    r[1] = _mm256_shuffle_ps (t0, t1, 0xee);
    r[2] = _mm256_shuffle_ps (t2, t3, 0x44);
    r[3] = _mm256_shuffle_ps (t2, t3, 0xee);
}
} // namespace LaneHalves
} // namespace marlume::fx
