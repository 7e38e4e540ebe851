#include <gtest/gtest.h>

#include "fx/effects/shared/FastVectorMath.h"

#include <cmath>
#include <limits>

namespace
{
using marlume::fx::FastVectorMath;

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
} // namespace
