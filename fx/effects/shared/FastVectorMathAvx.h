#pragma once

#include <immintrin.h>

namespace marlume::fx
{
/**
    FastVectorMath's 10^x and tanh on eight floats at once, for callers that
    have checked for AVX at prepare (`juce::SystemStats::hasAVX()`) and call
    these only from their own `target ("avx")` functions.

    Lane for lane the same operations in the same order as the four-lane
    forms (AVX without FMA, so nothing is contracted): each lane's result is
    the four-lane form's bit for bit, with its error bound (1.5e-7 relative
    of the library functions, see FastVectorMath). Where the four-lane
    forms shift 2^n's bits into place, AVX (without eight-lane integer
    operations) converts them from a float that holds them exactly: the
    same bits.
*/
struct FastVectorMathAvx
{
#define MARLUME_AVX __attribute__ ((target ("avx"), always_inline)) static inline

    MARLUME_AVX __m256 exp (__m256 x) noexcept
    {
        return expWithinRange (_mm256_min_ps (_mm256_max_ps (x, _mm256_set1_ps (-87.3f)), _mm256_set1_ps (88.3f)));
    }

    MARLUME_AVX __m256 exp10 (__m256 x) noexcept
    {
        return exp10WithinRange (_mm256_min_ps (_mm256_max_ps (x, _mm256_set1_ps (-37.9f)), _mm256_set1_ps (38.3f)));
    }

    /** exp10 for a caller whose every lane already lies within [-37.9, 38.3]
        (so not NaN): exp10's value without its clamp, which would hand x
        back as it is. */
    MARLUME_AVX __m256 exp10WithinRange (__m256 x) noexcept
    {
        const auto n = nearestWhole (_mm256_mul_ps (x, _mm256_set1_ps (3.32192809488736235f)));
        auto r = _mm256_sub_ps (x, _mm256_mul_ps (n, _mm256_set1_ps (0.301025390625f)));
        r = _mm256_sub_ps (r, _mm256_mul_ps (n, _mm256_set1_ps (4.60503898119521e-6f)));
        return scaledExp (_mm256_mul_ps (r, _mm256_set1_ps (2.30258509299404568f)), n);
    }

    /** exp10 for a caller whose every lane lies within ±0.15: there
        x log2 10 rounds to the whole number 0, so the reduction hands x
        back as it is and 2^0 is 1, and exp10's value is the polynomial's
        alone (the same bits, without the reduction and the scaling). */
    MARLUME_AVX __m256 exp10NearZero (__m256 x) noexcept
    {
        return _mm256_add_ps (expMinusOneReduced (_mm256_mul_ps (x, _mm256_set1_ps (2.30258509299404568f))), _mm256_set1_ps (1.0f));
    }

    MARLUME_AVX __m256 tanh (__m256 x) noexcept
    {
        const auto small = tanhOfSmall (x);
        const auto useSmall = _mm256_cmp_ps (_mm256_andnot_ps (_mm256_set1_ps (-0.0f), x), _mm256_set1_ps (0.625f), _CMP_LT_OS);
        if (_mm256_movemask_ps (useSmall) == 0xff)
            return small;

        const auto isNan = _mm256_cmp_ps (x, x, _CMP_UNORD_Q);
        return _mm256_or_ps (_mm256_and_ps (isNan, x), _mm256_andnot_ps (isNan, mixedTanh (x, small, useSmall)));
    }

    /** tanh for a caller whose lanes are never NaN: tanh's value without
        its NaN test, which would hand it back. */
    MARLUME_AVX __m256 tanhOfFinite (__m256 x) noexcept
    {
        const auto small = tanhOfSmall (x);
        const auto useSmall = _mm256_cmp_ps (_mm256_andnot_ps (_mm256_set1_ps (-0.0f), x), _mm256_set1_ps (0.625f), _CMP_LT_OS);
        if (_mm256_movemask_ps (useSmall) == 0xff)
            return small;
        return mixedTanh (x, small, useSmall);
    }

    /** tanh for a caller whose every lane lies below 0.625 in magnitude:
        tanh's small-argument polynomial, which is then its whole value. */
    MARLUME_AVX __m256 tanhOfSmall (__m256 x) noexcept
    {
        // x + x^3 P(x^2).
        const auto z = _mm256_mul_ps (x, x);
        auto p = _mm256_set1_ps (-5.70498872745e-3f);
        p = _mm256_add_ps (_mm256_mul_ps (p, z), _mm256_set1_ps (2.06390887954e-2f));
        p = _mm256_add_ps (_mm256_mul_ps (p, z), _mm256_set1_ps (-5.37397155531e-2f));
        p = _mm256_add_ps (_mm256_mul_ps (p, z), _mm256_set1_ps (1.33314422036e-1f));
        p = _mm256_add_ps (_mm256_mul_ps (p, z), _mm256_set1_ps (-3.33332819422e-1f));
        return _mm256_add_ps (_mm256_mul_ps (_mm256_mul_ps (p, z), x), x);
    }

private:
    /** tanh's lanes from its small-argument polynomial where useSmall, from
        1 - 2 / (e^2|x| + 1) with the sign of x elsewhere (±1 beyond 9). */
    MARLUME_AVX __m256 mixedTanh (__m256 x, __m256 small, __m256 useSmall) noexcept
    {
        const auto signBit = _mm256_set1_ps (-0.0f);
        const auto a = _mm256_andnot_ps (signBit, x);
        // exp's clamp left out: 2|x| is never below -87.3, and where it is
        // above 88.3 (or infinite) |x| is beyond 9, whose lanes take 1 below
        // whatever e is; a NaN lane's value is replaced by tanh and never
        // reaches tanhOfFinite's callers.
        const auto e = expWithinRange (_mm256_add_ps (a, a));
        auto large = _mm256_sub_ps (_mm256_set1_ps (1.0f), _mm256_div_ps (_mm256_set1_ps (2.0f), _mm256_add_ps (e, _mm256_set1_ps (1.0f))));
        // Selections by and / andnot / or: g++ turns a blend on a
        // comparison's mask into a branch per lane.
        const auto beyond = _mm256_cmp_ps (a, _mm256_set1_ps (9.0f), _CMP_GT_OS);
        large = _mm256_or_ps (_mm256_and_ps (beyond, _mm256_set1_ps (1.0f)), _mm256_andnot_ps (beyond, large));
        large = _mm256_or_ps (large, _mm256_and_ps (x, signBit));
        return _mm256_or_ps (_mm256_and_ps (useSmall, small), _mm256_andnot_ps (useSmall, large));
    }

    /** exp without its clamp, for arguments within [-87.3, 88.3]
        (elsewhere a value of no meaning, for lanes a caller discards). */
    MARLUME_AVX __m256 expWithinRange (__m256 x) noexcept
    {
        const auto n = nearestWhole (_mm256_mul_ps (x, _mm256_set1_ps (1.44269504088896341f)));
        auto r = _mm256_sub_ps (x, _mm256_mul_ps (n, _mm256_set1_ps (0.693359375f)));
        r = _mm256_sub_ps (r, _mm256_mul_ps (n, _mm256_set1_ps (-2.12194440e-4f)));
        return scaledExp (r, n);
    }

    MARLUME_AVX __m256 nearestWhole (__m256 x) noexcept
    {
        const auto shifted = _mm256_add_ps (x, _mm256_set1_ps (0.5f));
        const auto truncated = _mm256_cvtepi32_ps (_mm256_cvttps_epi32 (shifted));
        return _mm256_sub_ps (truncated, _mm256_and_ps (_mm256_cmp_ps (truncated, shifted, _CMP_GT_OS), _mm256_set1_ps (1.0f)));
    }

    MARLUME_AVX __m256 expMinusOneReduced (__m256 r) noexcept
    {
        const auto r2 = _mm256_mul_ps (r, r);
        auto p = _mm256_set1_ps (1.9875691500e-4f);
        p = _mm256_add_ps (_mm256_mul_ps (p, r), _mm256_set1_ps (1.3981999507e-3f));
        p = _mm256_add_ps (_mm256_mul_ps (p, r), _mm256_set1_ps (8.3334519073e-3f));
        p = _mm256_add_ps (_mm256_mul_ps (p, r), _mm256_set1_ps (4.1665795894e-2f));
        p = _mm256_add_ps (_mm256_mul_ps (p, r), _mm256_set1_ps (1.6666665459e-1f));
        p = _mm256_add_ps (_mm256_mul_ps (p, r), _mm256_set1_ps (5.0000001201e-1f));
        return _mm256_add_ps (_mm256_mul_ps (p, r2), r);
    }

    /** 2^n for a whole n in [-126, 127]: its bits (n + 127) × 2^23 are a
        whole number below 2^31 with at most eight significant bits, so the
        float sum and product are exact and so is their conversion, in any
        rounding mode. */
    MARLUME_AVX __m256 powerOfTwo (__m256 n) noexcept
    {
        return _mm256_castsi256_ps (_mm256_cvtps_epi32 (_mm256_mul_ps (_mm256_add_ps (n, _mm256_set1_ps (127.0f)), _mm256_set1_ps (8388608.0f))));
    }

    MARLUME_AVX __m256 scaledExp (__m256 r, __m256 n) noexcept
    {
        return _mm256_mul_ps (_mm256_add_ps (expMinusOneReduced (r), _mm256_set1_ps (1.0f)), powerOfTwo (n));
    }

#undef MARLUME_AVX
};
} // namespace marlume::fx
