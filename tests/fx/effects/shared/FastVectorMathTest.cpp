#include <gtest/gtest.h>

#include "fx/effects/shared/FastVectorMath.h"
#include "fx/effects/shared/FastVectorMathAvx.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace
{
using marlume::fx::FastVectorMath;
using marlume::fx::FastVectorMathAvx;

/** The largest relative error of four-lane f against reference over [from, to] in steps of 1e-4. */
template <typename Fast, typename Reference>
double worstRelativeError (double from, double to, Fast fast, Reference reference)
{
    auto worst = 0.0;
    alignas (16) float x[4], y[4];
    for (auto v = from; v <= to; v += 4.0e-4)
    {
        for (int k = 0; k < 4; ++k)
            x[k] = (float)(v + 1.0e-4 * k);
        _mm_store_ps (y, fast (_mm_load_ps (x)));
        for (int k = 0; k < 4; ++k)
        {
            const auto exact = reference ((double)x[k]);
            const auto error = exact == 0.0 ? std::abs ((double)y[k]) : std::abs (((double)y[k] - exact) / exact);
            worst = std::max (worst, error);
        }
    }
    return worst;
}

TEST (FastVectorMath, StaysWithinItsStatedBoundOfTheLibraryFunctions)
{
    constexpr double bound = 1.5e-7;
    EXPECT_LT (worstRelativeError (-20.0, 20.0, [] (__m128 x) { return FastVectorMath::exp (x); }, [] (double x) { return std::exp (x); }), bound);
    EXPECT_LT (worstRelativeError (-8.0, 8.0, [] (__m128 x) { return FastVectorMath::exp10 (x); }, [] (double x) { return std::pow (10.0, x); }), bound);
    EXPECT_LT (worstRelativeError (-20.0, 20.0, [] (__m128 x) { return FastVectorMath::tanh (x); }, [] (double x) { return std::tanh (x); }), bound);
}

TEST (FastVectorMath, ExpMinusOneAndLogOnePlusKeepTheirBoundNearZeroToo)
{
    // Relative error where the plain forms (exp (x) - 1, log (1 + x)) would
    // cancel: a linear sweep, then magnitudes from 2^-40 up, both signs of
    // the exponent's argument.
    constexpr double bound = 1.5e-7;
    const auto expm1 = [] (__m128 x) { return FastVectorMath::expm1 (x); };
    const auto log1p = [] (__m128 x) { return FastVectorMath::log1pNonNegative (x); };
    EXPECT_LT (worstRelativeError (-20.0, 20.0, expm1, [] (double x) { return std::expm1 (x); }), bound);
    EXPECT_LT (worstRelativeError (0.0, 40.0, log1p, [] (double x) { return std::log1p (x); }), bound);

    auto worstExpm1 = 0.0, worstLog1p = 0.0;
    for (double t = -40.0; t < 20.0; t += 0.0013)
    {
        const auto x = (float)std::exp2 (t);
        const auto lanes = _mm_setr_ps (x, -x, x, -x);
        alignas (16) float e[4], l[4];
        _mm_store_ps (e, FastVectorMath::expm1 (_mm_min_ps (lanes, _mm_set1_ps (80.0f))));
        _mm_store_ps (l, FastVectorMath::log1pNonNegative (_mm_set1_ps (x)));
        if (t < 6.0)
            for (int k = 0; k < 2; ++k)
            {
                const auto exact = std::expm1 ((double)(k == 0 ? x : -x));
                worstExpm1 = std::max (worstExpm1, std::abs (((double)e[k] - exact) / exact));
            }
        worstLog1p = std::max (worstLog1p, std::abs (((double)l[0] - std::log1p ((double)x)) / std::log1p ((double)x)));
    }
    EXPECT_LT (worstExpm1, bound);
    EXPECT_LT (worstLog1p, bound);

    // Zero gives zero exactly.
    EXPECT_EQ (_mm_cvtss_f32 (FastVectorMath::expm1 (_mm_setzero_ps())), 0.0f);
    EXPECT_EQ (_mm_cvtss_f32 (FastVectorMath::log1pNonNegative (_mm_setzero_ps())), 0.0f);
}

TEST (FastVectorMath, EdgesAreExactAndFinite)
{
    // tanh: odd, exactly ±1 far out, tiny arguments pass through, NaN stays NaN.
    EXPECT_EQ (FastVectorMath::tanh (0.0f), 0.0f);
    EXPECT_EQ (FastVectorMath::tanh (1.0e-30f), 1.0e-30f);
    EXPECT_EQ (FastVectorMath::tanh (50.0f), 1.0f);
    EXPECT_EQ (FastVectorMath::tanh (-1.0e30f), -1.0f);
    EXPECT_EQ (FastVectorMath::tanh (std::numeric_limits<float>::infinity()), 1.0f);
    EXPECT_TRUE (std::isnan (FastVectorMath::tanh (std::numeric_limits<float>::quiet_NaN())));
    for (const auto x : {0.3f, 0.7f, 2.5f})
        EXPECT_EQ (FastVectorMath::tanh (-x), -FastVectorMath::tanh (x));

    // exp and 10^x: 10^0 is exactly 1, and arguments far outside float's range
    // give finite normal numbers, never 0, infinity or a denormal.
    EXPECT_EQ (FastVectorMath::exp10 (0.0f), 1.0f);
    const auto huge = _mm_cvtss_f32 (FastVectorMath::exp (_mm_set_ss (1000.0f)));
    const auto tiny = _mm_cvtss_f32 (FastVectorMath::exp (_mm_set_ss (-1000.0f)));
    EXPECT_TRUE (std::isfinite (huge));
    EXPECT_TRUE (std::isnormal (tiny));
    EXPECT_TRUE (std::isfinite (FastVectorMath::exp10 (100.0f)));
    EXPECT_TRUE (std::isnormal (FastVectorMath::exp10 (-100.0f)));
}

/** The eight-lane forms on eight values at once, their four-lane
    counterparts on each half: each function's two results side by side. */
struct EightAndFour
{
    std::vector<float> eight, four;
};

__attribute__ ((target ("avx"))) EightAndFour runBoth (const std::vector<float>& x, int function)
{
    EightAndFour result{std::vector<float> (x.size()), std::vector<float> (x.size())};
    for (std::size_t i = 0; i + 8 <= x.size(); i += 8)
    {
        const auto v = _mm256_loadu_ps (x.data() + i);
        const auto low = _mm_loadu_ps (x.data() + i), high = _mm_loadu_ps (x.data() + i + 4);
        const auto fourLane = [&] (__m128 (*f) (__m128))
        {
            _mm_storeu_ps (result.four.data() + i, f (low));
            _mm_storeu_ps (result.four.data() + i + 4, f (high));
        };
        auto* eight = result.eight.data() + i;
        switch (function)
        {
            case 0:
                _mm256_storeu_ps (eight, FastVectorMathAvx::exp (v));
                fourLane (FastVectorMath::exp);
                break;
            case 1:
                _mm256_storeu_ps (eight, FastVectorMathAvx::exp10 (v));
                fourLane (FastVectorMath::exp10);
                break;
            case 2:
                _mm256_storeu_ps (eight, FastVectorMathAvx::tanh (v));
                fourLane (FastVectorMath::tanh);
                break;
            // The forms for callers that know their range, against the full ones.
            case 3:
                _mm256_storeu_ps (eight, FastVectorMathAvx::exp10WithinRange (v));
                _mm256_storeu_ps (result.four.data() + i, FastVectorMathAvx::exp10 (v));
                break;
            case 4:
                _mm256_storeu_ps (eight, FastVectorMathAvx::tanhOfSmall (v));
                _mm256_storeu_ps (result.four.data() + i, FastVectorMathAvx::tanh (v));
                break;
            case 6:
                _mm256_storeu_ps (eight, FastVectorMathAvx::exp10NearZero (v));
                _mm256_storeu_ps (result.four.data() + i, FastVectorMathAvx::exp10 (v));
                break;
            default:
                _mm256_storeu_ps (eight, FastVectorMathAvx::tanhOfFinite (v));
                _mm256_storeu_ps (result.four.data() + i, FastVectorMathAvx::tanh (v));
                break;
        }
    }
    return result;
}

TEST (FastVectorMath, EightLaneFormsGiveTheFourLaneBitsLaneForLane)
{
    if (!__builtin_cpu_supports ("avx"))
        GTEST_SKIP() << "no AVX";

    // A sweep far past every clamp (with values a whole number and a half
    // apart, where the reduction's rounding turns), the ranges' edges, and
    // the specials: the eight-lane exp, 10^x and tanh give the four-lane
    // bits in every lane, wherever a vector mixes small and large tanh
    // arguments or not. The range-limited forms (and tanh for arguments
    // that are never NaN) give the full forms' bits inside their ranges,
    // 10^x near zero on a dense sweep of its range.
    std::vector<float> all, inRange, small, notNan, nearZero;
    for (auto v = -0.15; v <= 0.15; v += 1.0e-5)
        nearZero.push_back ((float)v);
    for (const auto v : {0.15f, -0.15f, 0.0f, -0.0f, std::numeric_limits<float>::denorm_min(), -1.0e-41f, 1.0e-30f})
        nearZero.push_back (v);
    for (auto v = -130.0; v <= 130.0; v += 0.0037)
        all.push_back ((float)v);
    for (auto k = -260; k <= 260; ++k)
        all.push_back ((float)k * 0.5f);
    const float inf = std::numeric_limits<float>::infinity();
    for (const auto v : {0.0f, -0.0f, 0.625f, -0.625f, 0.62499997f, 9.0f, 9.000001f, -9.0f, -37.9f, 38.3f, -87.3f, 88.3f, 1.0e30f, -1.0e30f, inf, -inf,
                         std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::denorm_min(), -1.0e-41f, 1.0e-30f})
        all.push_back (v);
    while (all.size() % 8 != 0)
        all.push_back (0.25f);
    for (const auto v : all)
    {
        if (std::abs (v) <= 37.0f)
            inRange.push_back (v);
        if (std::abs (v) < 0.625f)
            small.push_back (v);
        if (!std::isnan (v))
            notNan.push_back (v);
    }
    for (auto* values : {&inRange, &small, &notNan, &nearZero})
        while (values->size() % 8 != 0)
            values->push_back (0.0f);

    const auto bits = [] (float v)
    {
        std::uint32_t b;
        std::memcpy (&b, &v, sizeof b);
        return b;
    };
    for (const auto function : {0, 1, 2, 3, 4, 5, 6})
    {
        const auto& x = function == 3 ? inRange : function == 4 ? small : function == 5 ? notNan : function == 6 ? nearZero : all;
        const auto r = runBoth (x, function);
        for (std::size_t i = 0; i < x.size(); ++i)
            ASSERT_EQ (bits (r.eight[i]), bits (r.four[i])) << "function " << function << " at x = " << x[i];
    }
}
} // namespace
