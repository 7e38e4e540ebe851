#pragma once

#include <emmintrin.h>

#include <cmath>

namespace marlume::fx
{
/**
    log1p of four floats at once, lane for lane the value the C library's
    float log1p gives, bit for bit: its algorithm (reduction of 1 + x to a
    mantissa near 1 and a power of two, a correction term for the rounding
    of 1 + x, the rational approximation in s = f / (2 + f)) with the same
    operations in the same order. Lanes outside the common case (negative,
    non-finite, 2^24 and above, or a reduced mantissa of exactly 1) are
    handed to the library one by one, so every input gives the library's
    value.

    Threads: any; nothing allocates.
*/
class Log1pLanes
{
public:
    /** Inline, so that a loop over many vectors keeps its constants at hand. */
    static __m128 compute (__m128 x) noexcept;

    /** out[i] = log1p (in[i]) for `count` floats. */
    static void ofRun (const float* in, float* out, int count) noexcept;

private:
    static __m128 select (__m128 mask, __m128 ifTrue, __m128 ifFalse) noexcept
    {
        return _mm_or_ps (_mm_and_ps (mask, ifTrue), _mm_andnot_ps (mask, ifFalse));
    }

    static __m128i selectInt (__m128i mask, __m128i ifTrue, __m128i ifFalse) noexcept
    {
        return _mm_or_si128 (_mm_and_si128 (mask, ifTrue), _mm_andnot_si128 (mask, ifFalse));
    }
};

inline __m128 Log1pLanes::compute (__m128 x) noexcept
{
    const auto one = _mm_set1_ps (1.0f);
    const auto hx = _mm_castps_si128 (x);

    // Lanes in [0, 2^24) take the vector path; x below 2^-29 is returned as
    // x (below 2^-54, so 2^-29 down to denormals) or x - x * x / 2.
    const auto inRange = _mm_cmplt_epi32 (hx, _mm_set1_epi32 (0x4b800000)); // negative as int too
    const auto nonNegative = _mm_cmpgt_epi32 (hx, _mm_set1_epi32 (-1));
    const auto tiny = _mm_cmplt_epi32 (hx, _mm_set1_epi32 (0x31000000));
    const auto belowLimit = _mm_cmplt_epi32 (hx, _mm_set1_epi32 (0x24800000));
    const auto tinyResult = select (_mm_castsi128_ps (belowLimit), x, _mm_sub_ps (x, _mm_mul_ps (_mm_mul_ps (x, x), _mm_set1_ps (0.5f))));

    // Below 0.41422 (sqrt 2 - 1) f = x, k = 0 and no correction; above,
    // 1 + x is reduced to a mantissa u in [sqrt2 / 2, sqrt 2) and 2^k.
    const auto direct = _mm_cmplt_epi32 (hx, _mm_set1_epi32 (0x3ed413d7));
    const auto u = _mm_add_ps (one, x);
    const auto hu = _mm_castps_si128 (u);
    auto k = _mm_sub_epi32 (_mm_srli_epi32 (hu, 23), _mm_set1_epi32 (127));
    const auto kPositive = _mm_castsi128_ps (_mm_cmpgt_epi32 (k, _mm_setzero_si128()));
    auto c = select (kPositive, _mm_sub_ps (one, _mm_sub_ps (u, x)), _mm_sub_ps (x, _mm_sub_ps (u, one)));
    c = _mm_div_ps (c, u);
    auto mantissa = _mm_and_si128 (hu, _mm_set1_epi32 (0x007fffff));
    const auto lowMantissa = _mm_cmplt_epi32 (mantissa, _mm_set1_epi32 (0x3504f7));
    const auto reduced = _mm_castsi128_ps (_mm_or_si128 (mantissa, selectInt (lowMantissa, _mm_set1_epi32 (0x3f800000), _mm_set1_epi32 (0x3f000000))));
    k = _mm_sub_epi32 (k, _mm_andnot_si128 (lowMantissa, _mm_set1_epi32 (-1))); // k + 1 where the mantissa was halved
    mantissa = selectInt (lowMantissa, mantissa, _mm_srli_epi32 (_mm_sub_epi32 (_mm_set1_epi32 (0x00800000), mantissa), 2));
    const auto exactPower = _mm_andnot_si128 (direct, _mm_cmpeq_epi32 (mantissa, _mm_setzero_si128()));

    const auto directMask = _mm_castsi128_ps (direct);
    const auto f = select (directMask, x, _mm_sub_ps (reduced, one));
    c = _mm_andnot_ps (directMask, c);
    k = _mm_andnot_si128 (direct, k);

    const auto hfsq = _mm_mul_ps (_mm_mul_ps (_mm_set1_ps (0.5f), f), f);
    const auto s = _mm_div_ps (f, _mm_add_ps (_mm_set1_ps (2.0f), f));
    const auto z = _mm_mul_ps (s, s);
    auto r = _mm_mul_ps (z, _mm_set1_ps (1.4798198640e-01f));
    r = _mm_mul_ps (z, _mm_add_ps (_mm_set1_ps (1.5313838422e-01f), r));
    r = _mm_mul_ps (z, _mm_add_ps (_mm_set1_ps (1.8183572590e-01f), r));
    r = _mm_mul_ps (z, _mm_add_ps (_mm_set1_ps (2.2222198546e-01f), r));
    r = _mm_mul_ps (z, _mm_add_ps (_mm_set1_ps (2.8571429849e-01f), r));
    r = _mm_mul_ps (z, _mm_add_ps (_mm_set1_ps (4.0000000596e-01f), r));
    r = _mm_mul_ps (z, _mm_add_ps (_mm_set1_ps (6.6666668653e-01f), r));

    const auto sTerm = _mm_mul_ps (s, _mm_add_ps (hfsq, r));
    const auto withoutK = _mm_sub_ps (f, _mm_sub_ps (hfsq, sTerm));
    const auto kf = _mm_cvtepi32_ps (k);
    const auto correction = _mm_add_ps (c, _mm_mul_ps (kf, _mm_set1_ps (9.0580006145e-06f)));
    const auto withK = _mm_sub_ps (_mm_mul_ps (kf, _mm_set1_ps (6.9313812256e-01f)), _mm_sub_ps (_mm_sub_ps (hfsq, _mm_add_ps (sTerm, correction)), f));
    auto result = select (_mm_castsi128_ps (_mm_cmpeq_epi32 (k, _mm_setzero_si128())), withoutK, withK);
    result = select (_mm_castsi128_ps (tiny), tinyResult, result);

    const auto vectorLanes = _mm_andnot_si128 (exactPower, _mm_and_si128 (inRange, nonNegative));
    if (_mm_movemask_ps (_mm_castsi128_ps (vectorLanes)) != 0xF)
    {
        alignas (16) float in[4], out[4];
        alignas (16) int lanes[4];
        _mm_store_ps (in, x);
        _mm_store_ps (out, result);
        _mm_store_si128 (reinterpret_cast<__m128i*> (lanes), vectorLanes);
        for (int i = 0; i < 4; ++i)
            if (lanes[i] == 0)
                out[i] = std::log1p (in[i]);
        result = _mm_load_ps (out);
    }
    return result;
}
} // namespace marlume::fx
