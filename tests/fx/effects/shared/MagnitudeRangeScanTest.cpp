#include <gtest/gtest.h>

#include "fx/effects/shared/MagnitudeRangeScan.h"

#include <juce_core/juce_core.h>

#include <cmath>
#include <limits>
#include <vector>

namespace
{
using marlume::fx::MagnitudeRangeScan;

bool scalarWithin (const std::vector<float>& x, int n, float lowest, float highest)
{
    for (int i = 0; i < n; ++i)
        if (! (std::abs (x[(size_t) i]) >= lowest && std::abs (x[(size_t) i]) <= highest))
            return false;
    return true;
}

// Both widths give the scalar answer for every odd sample at every place in
// runs of every length around the vector widths, and for every kind of bound
// the effects pass (0, -0, a tiny floor, an infinite ceiling) and a few they
// do not (a negative floor, crossed bounds, NaN).
TEST (MagnitudeRangeScan, BothWidthsGiveTheScalarAnswer)
{
    const auto inf = std::numeric_limits<float>::infinity();
    const auto nan = std::numeric_limits<float>::quiet_NaN();
    const auto denormal = std::numeric_limits<float>::denorm_min();
    const float odd[] { nan, -nan, inf, -inf, 0.0f, -0.0f, denormal, -1.0e-30f, 1.0e-25f, 31.622776f, -31.622778f, 32.0f, 8.0f, -8.000001f };
    const float bounds[][2] { { 1.0e-25f, 31.622776f }, { 0.0f, 8.0f }, { -0.0f, 8.0f }, { 0.0f, inf }, { 1.0e-30f, inf },
                              { -1.0f, 2.0f }, { 4.0f, 2.0f }, { nan, 8.0f }, { 0.0f, nan } };

    const auto wideToo = juce::SystemStats::hasAVX();
    for (const auto n : { 0, 1, 3, 4, 7, 8, 9, 15, 16, 17, 31, 64, 512 })
    {
        std::vector<float> x ((size_t) n + 1);
        for (int i = 0; i <= n; ++i)
            x[(size_t) i] = (i % 2 == 0 ? 0.25f : -0.75f) * (float) (1 + i % 5);
        x[(size_t) n] = nan; // past the run: never read

        for (const auto& b : bounds)
            for (int at = -1; at < n; ++at)
                for (const auto v : odd)
                {
                    auto y = x;
                    if (at >= 0)
                        y[(size_t) at] = v;
                    const auto expected = scalarWithin (y, n, b[0], b[1]);
                    ASSERT_EQ (MagnitudeRangeScan::allWithin (y.data(), n, b[0], b[1], false), expected)
                        << "n " << n << " at " << at << " value " << v << " bounds " << b[0] << ", " << b[1];
                    if (wideToo)
                    {
                        ASSERT_EQ (MagnitudeRangeScan::allWithin (y.data(), n, b[0], b[1], true), expected)
                            << "wide, n " << n << " at " << at << " value " << v << " bounds " << b[0] << ", " << b[1];
                    }
                    if (at < 0)
                        break;
                }
    }
}
} // namespace
