#pragma once

#include <emmintrin.h>

#include <cstdint>

namespace marlume::fx
{
/**
    exp, 10^x, tanh, e^x - 1 and ln (1 + x) on four floats at once, in SSE2 (the baseline), for the
    colour stages that call them several times per frame.

    exp: x = n ln 2 + r with |r| <= ln 2 / 2 (ln 2 split in two parts, so the
    reduction is exact to float precision), a degree-5 minimax polynomial for
    e^r, and 2^n put straight into the exponent bits. Inputs are held to
    [-87.3, 88.3], so the result is always a finite normal number.

    tanh: the odd degree-11 minimax polynomial below |x| = 0.625, where
    1 - 2 / (e^2|x| + 1) would cancel; 1 - 2 / (e^2|x| + 1) with the sign of
    x above it; ±1 beyond |x| = 9, where tanh rounds to 1 in float. A NaN
    lane gives NaN, as the library functions do.

    Error bound, measured against the double-precision library over dense
    sweeps of [-20, 20] (10^x: [-8, 8]) and checked by the tests: 1.5e-7
    relative for all three (about 1.3 float ulps: exp 0.8e-7, 10^x 1.0e-7,
    tanh 1.3e-7; glibc's tanhf measures 1.6e-7 and powf 0.6e-7 on the same
    sweeps).

    Every function is pure and thread-safe; no table, no allocation.
*/
struct FastVectorMath
{
    static __m128 exp (__m128 x) noexcept
    {
        x = _mm_min_ps (_mm_max_ps (x, _mm_set1_ps (-87.3f)), _mm_set1_ps (88.3f));
        const auto n = nearestWhole (_mm_mul_ps (x, _mm_set1_ps (1.44269504088896341f)));
        auto r = _mm_sub_ps (x, _mm_mul_ps (n, _mm_set1_ps (0.693359375f)));
        r = _mm_sub_ps (r, _mm_mul_ps (n, _mm_set1_ps (-2.12194440e-4f)));
        return scaledExp (r, n);
    }

    /** 10^x, reduced in base 10 (x = n log10 2 + r / ln 10), so the result
        keeps the accuracy of exp for large |x|. */
    static __m128 exp10 (__m128 x) noexcept
    {
        x = _mm_min_ps (_mm_max_ps (x, _mm_set1_ps (-37.9f)), _mm_set1_ps (38.3f));
        const auto n = nearestWhole (_mm_mul_ps (x, _mm_set1_ps (3.32192809488736235f)));
        auto r = _mm_sub_ps (x, _mm_mul_ps (n, _mm_set1_ps (0.301025390625f)));
        r = _mm_sub_ps (r, _mm_mul_ps (n, _mm_set1_ps (4.60503898119521e-6f)));
        return scaledExp (_mm_mul_ps (r, _mm_set1_ps (2.30258509299404568f)), n);
    }

    static __m128 tanh (__m128 x) noexcept
    {
        const auto signBit = _mm_set1_ps (-0.0f);
        const auto sign = _mm_and_ps (x, signBit);
        const auto a = _mm_andnot_ps (signBit, x);

        // Small arguments: x + x^3 P(x^2).
        const auto z = _mm_mul_ps (x, x);
        auto p = _mm_set1_ps (-5.70498872745e-3f);
        p = _mm_add_ps (_mm_mul_ps (p, z), _mm_set1_ps (2.06390887954e-2f));
        p = _mm_add_ps (_mm_mul_ps (p, z), _mm_set1_ps (-5.37397155531e-2f));
        p = _mm_add_ps (_mm_mul_ps (p, z), _mm_set1_ps (1.33314422036e-1f));
        p = _mm_add_ps (_mm_mul_ps (p, z), _mm_set1_ps (-3.33332819422e-1f));
        const auto small = _mm_add_ps (_mm_mul_ps (_mm_mul_ps (p, z), x), x);

        // Every lane small (a NaN lane fails the comparison): the polynomial
        // is the whole answer, without the exponential and the division.
        if (_mm_movemask_ps (_mm_cmplt_ps (a, _mm_set1_ps (0.625f))) == 0xf)
            return small;

        // Large arguments: 1 - 2 / (e^2|x| + 1), signed; held to 1 beyond 9.
        const auto e = exp (_mm_add_ps (a, a));
        auto large = _mm_sub_ps (_mm_set1_ps (1.0f), _mm_div_ps (_mm_set1_ps (2.0f), _mm_add_ps (e, _mm_set1_ps (1.0f))));
        large = _mm_or_ps (_mm_and_ps (_mm_cmpgt_ps (a, _mm_set1_ps (9.0f)), _mm_set1_ps (1.0f)), _mm_andnot_ps (_mm_cmpgt_ps (a, _mm_set1_ps (9.0f)), large));
        large = _mm_or_ps (large, sign);

        const auto useSmall = _mm_cmplt_ps (a, _mm_set1_ps (0.625f));
        const auto result = _mm_or_ps (_mm_and_ps (useSmall, small), _mm_andnot_ps (useSmall, large));

        // NaN in, NaN out (the comparisons above are false for NaN).
        const auto isNan = _mm_cmpunord_ps (x, x);
        return _mm_or_ps (_mm_and_ps (isNan, x), _mm_andnot_ps (isNan, result));
    }

    /** e^x - 1 without the cancellation near 0: with x = n ln 2 + r as in
        exp, e^x - 1 = 2^n (e^r - 1) + (2^n - 1), where e^r - 1 is exp's own
        polynomial before its 1 is added and 2^n - 1 is exact for the small
        n where it matters. Within 1.5e-7 relative over [-20, 20] (measured
        by the tests against the double-precision library). */
    static __m128 expm1 (__m128 x) noexcept
    {
        x = _mm_min_ps (_mm_max_ps (x, _mm_set1_ps (-87.3f)), _mm_set1_ps (88.3f));
        const auto n = nearestWhole (_mm_mul_ps (x, _mm_set1_ps (1.44269504088896341f)));
        auto r = _mm_sub_ps (x, _mm_mul_ps (n, _mm_set1_ps (0.693359375f)));
        r = _mm_sub_ps (r, _mm_mul_ps (n, _mm_set1_ps (-2.12194440e-4f)));
        const auto twoToN = powerOfTwo (n);
        return _mm_add_ps (_mm_mul_ps (twoToN, expMinusOneReduced (r)), _mm_sub_ps (twoToN, _mm_set1_ps (1.0f)));
    }

    /** ln (1 + x) for finite x >= 0: u = 1 + x rounded, ln u from its
        exponent and a degree-9 polynomial in the mantissa taken to
        [sqrt 1/2, sqrt 2), less ((u - 1) - x) / u for the rounding of u (so
        a tiny x gives x). Within 1.5e-7 relative over [0, 2^20] (measured
        by the tests against the double-precision library). */
    static __m128 log1pNonNegative (__m128 x) noexcept
    {
        const auto one = _mm_set1_ps (1.0f);
        const auto u = _mm_add_ps (x, one);
        const auto rounding = _mm_div_ps (_mm_sub_ps (_mm_sub_ps (u, one), x), u);

        const auto bits = _mm_castps_si128 (u);
        auto exponent = _mm_sub_epi32 (_mm_srli_epi32 (bits, 23), _mm_set1_epi32 (127));
        auto m = _mm_castsi128_ps (_mm_or_si128 (_mm_and_si128 (bits, _mm_set1_epi32 (0x007fffff)), _mm_castps_si128 (one)));
        const auto high = _mm_cmpgt_ps (m, _mm_set1_ps (1.41421356f));
        m = _mm_or_ps (_mm_and_ps (high, _mm_mul_ps (m, _mm_set1_ps (0.5f))), _mm_andnot_ps (high, m));
        exponent = _mm_sub_epi32 (exponent, _mm_castps_si128 (high)); // the mask is -1
        const auto e = _mm_cvtepi32_ps (exponent);

        const auto f = _mm_sub_ps (m, one);
        const auto z = _mm_mul_ps (f, f);
        auto p = _mm_set1_ps (7.0376836292e-2f);
        p = _mm_add_ps (_mm_mul_ps (p, f), _mm_set1_ps (-1.1514610310e-1f));
        p = _mm_add_ps (_mm_mul_ps (p, f), _mm_set1_ps (1.1676998740e-1f));
        p = _mm_add_ps (_mm_mul_ps (p, f), _mm_set1_ps (-1.2420140846e-1f));
        p = _mm_add_ps (_mm_mul_ps (p, f), _mm_set1_ps (1.4249322787e-1f));
        p = _mm_add_ps (_mm_mul_ps (p, f), _mm_set1_ps (-1.6668057665e-1f));
        p = _mm_add_ps (_mm_mul_ps (p, f), _mm_set1_ps (2.0000714765e-1f));
        p = _mm_add_ps (_mm_mul_ps (p, f), _mm_set1_ps (-2.4999993993e-1f));
        p = _mm_add_ps (_mm_mul_ps (p, f), _mm_set1_ps (3.3333331174e-1f));
        auto y = _mm_mul_ps (_mm_mul_ps (p, f), z);
        y = _mm_add_ps (y, _mm_mul_ps (e, _mm_set1_ps (-2.12194440e-4f)));
        y = _mm_sub_ps (y, _mm_mul_ps (z, _mm_set1_ps (0.5f)));
        auto result = _mm_add_ps (f, y);
        result = _mm_add_ps (result, _mm_mul_ps (e, _mm_set1_ps (0.693359375f)));
        return _mm_sub_ps (result, rounding);
    }

    static float exp10 (float x) noexcept { return _mm_cvtss_f32 (exp10 (_mm_set_ss (x))); }
    static float tanh (float x) noexcept { return _mm_cvtss_f32 (tanh (_mm_set_ss (x))); }

private:
    /** floor (x + 1/2) for |x| < 2^31, without SSE4.1's floor. */
    static __m128 nearestWhole (__m128 x) noexcept
    {
        const auto shifted = _mm_add_ps (x, _mm_set1_ps (0.5f));
        const auto truncated = _mm_cvtepi32_ps (_mm_cvttps_epi32 (shifted));
        return _mm_sub_ps (truncated, _mm_and_ps (_mm_cmpgt_ps (truncated, shifted), _mm_set1_ps (1.0f)));
    }

    /** e^r - 1 for |r| <= ln 2 / 2: r + r^2 P(r). */
    static __m128 expMinusOneReduced (__m128 r) noexcept
    {
        const auto r2 = _mm_mul_ps (r, r);
        auto p = _mm_set1_ps (1.9875691500e-4f);
        p = _mm_add_ps (_mm_mul_ps (p, r), _mm_set1_ps (1.3981999507e-3f));
        p = _mm_add_ps (_mm_mul_ps (p, r), _mm_set1_ps (8.3334519073e-3f));
        p = _mm_add_ps (_mm_mul_ps (p, r), _mm_set1_ps (4.1665795894e-2f));
        p = _mm_add_ps (_mm_mul_ps (p, r), _mm_set1_ps (1.6666665459e-1f));
        p = _mm_add_ps (_mm_mul_ps (p, r), _mm_set1_ps (5.0000001201e-1f));
        return _mm_add_ps (_mm_mul_ps (p, r2), r);
    }

    /** 2^n for a whole n in [-126, 127], straight into the exponent bits. */
    static __m128 powerOfTwo (__m128 n) noexcept
    {
        return _mm_castsi128_ps (_mm_slli_epi32 (_mm_add_epi32 (_mm_cvttps_epi32 (n), _mm_set1_epi32 (127)), 23));
    }

    /** e^r × 2^n for |r| <= ln 2 / 2 and a whole n in [-126, 127]. */
    static __m128 scaledExp (__m128 r, __m128 n) noexcept
    {
        return _mm_mul_ps (_mm_add_ps (expMinusOneReduced (r), _mm_set1_ps (1.0f)), powerOfTwo (n));
    }
};
} // namespace marlume::fx
