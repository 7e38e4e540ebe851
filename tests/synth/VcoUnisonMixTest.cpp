#include "synth/VcoUnisonMix.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <vector>

namespace marlume::synth
{
namespace
{
// The output pan's gains as the library's cosine and sine give them.
std::pair<float, float> libraryPanGains (float pan)
{
    const auto theta = ((double)pan + 1.0) * std::numbers::pi / 4.0;
    const auto root = (double)1.41421354f;
    return {static_cast<float> (std::cos (theta) * root), static_cast<float> (std::sin (theta) * root)};
}

void expectLibraryGains (float pan)
{
    VcoUnisonMix mix;
    mix.updatePan (pan);
    const auto [left, right] = libraryPanGains (pan);
    ASSERT_EQ (std::bit_cast<std::uint32_t> (mix.getPanLeft()), std::bit_cast<std::uint32_t> (left)) << std::hexfloat << "left at " << pan;
    ASSERT_EQ (std::bit_cast<std::uint32_t> (mix.getPanRight()), std::bit_cast<std::uint32_t> (right)) << std::hexfloat << "right at " << pan;
}
} // namespace

// The pan gains are the library's bits across the whole pan travel: a sweep
// of the floats of -1 .. 1 (both halves, the denormals and the centre, where
// the angle is taken from either end) and the values a pan can reach outside
// it or take on its way there.
TEST (VcoUnisonMix, PanGainsAreTheLibraryGainsAcrossTheTravel)
{
    constexpr auto one = std::bit_cast<std::uint32_t> (1.0f);
    for (std::uint32_t bits = 0; bits <= one; bits += 2039)
    {
        expectLibraryGains (std::bit_cast<float> (bits));
        expectLibraryGains (-std::bit_cast<float> (bits));
    }

    const float inf = std::numeric_limits<float>::infinity();
    const std::vector<float> edges{0.0f, -0.0f, 1.0f, -1.0f, std::nextafter (1.0f, 0.0f), std::nextafter (-1.0f, 0.0f), std::nextafter (1.0f, 2.0f),
                                   std::nextafter (-1.0f, -2.0f), 1.0e-45f, -1.0e-45f, 1.0e-30f, -1.0e-7f, 1.0e-7f, 0.5f, -0.5f,
                                   0.3333333f, -0.999f, 3.0f, -7.5f, inf, -inf, std::numeric_limits<float>::quiet_NaN()};
    for (const auto pan : edges)
        expectLibraryGains (pan);
}

// A pan swept across the travel and back, as a moving pan hands it over
// sample by sample: each new value gives the library's gains, a value held
// keeps them.
TEST (VcoUnisonMix, SweptPanFollowsEveryValue)
{
    VcoUnisonMix mix;
    for (int i = -4096; i <= 4096 + 4096; ++i)
    {
        const auto pan = std::clamp (1.0f - std::abs ((float)i / 4096.0f - 1.0f) * 2.0f + 0.1f, -1.0f, 1.0f);
        mix.updatePan (pan);
        const auto [left, right] = libraryPanGains (pan);
        ASSERT_EQ (std::bit_cast<std::uint32_t> (mix.getPanLeft()), std::bit_cast<std::uint32_t> (left)) << pan;
        ASSERT_EQ (std::bit_cast<std::uint32_t> (mix.getPanRight()), std::bit_cast<std::uint32_t> (right)) << pan;
    }
}
} // namespace marlume::synth

namespace marlume::synth
{
// A run of pans gives each call's gains, and leaves the mix, as the calls
// one by one: pans that move, hold, cross ±0, leave the travel or are NaN,
// in runs that end inside a group of four and that span several gatherings.
TEST (VcoUnisonMix, PanRunEqualsTheCallsOneByOne)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    std::vector<float> swept;
    for (int i = 0; i < 300; ++i)
        swept.push_back (std::sin ((float)i * 0.05f) * 1.2f);
    const std::vector<std::vector<float>> runs{
        {0.25f},
        {0.1f, 0.2f, 0.3f, 0.4f, 0.5f},
        {0.5f, 0.5f, 0.5f, -0.75f, -0.75f, 0.0f, -0.0f, 0.0f, 1.0f, -1.0f},
        {nan, nan, 0.3f, nan, 2.0f, -inf, inf, -1.0f, std::nextafter (1.0f, 2.0f), 1.0e-45f, 0.3f},
        {0.7f, 0.7f, 0.7f, 0.7f, 0.7f, 0.7f, 0.7f},
        swept,
    };

    for (std::size_t r = 0; r < runs.size(); ++r)
    {
        for (const float before : {nan, 0.5f, runs[r].front()})
        {
            VcoUnisonMix one, run;
            one.updatePan (before);
            run.updatePan (before);

            const auto& pans = runs[r];
            const auto n = static_cast<int> (pans.size());
            std::vector<float> left ((std::size_t)n), right ((std::size_t)n);
            run.updatePanRun (pans.data(), left.data(), right.data(), n);
            for (int k = 0; k < n; ++k)
            {
                one.updatePan (pans[(std::size_t)k]);
                ASSERT_EQ (std::bit_cast<std::uint32_t> (left[(std::size_t)k]), std::bit_cast<std::uint32_t> (one.getPanLeft())) << "run " << r << " at " << k;
                ASSERT_EQ (std::bit_cast<std::uint32_t> (right[(std::size_t)k]), std::bit_cast<std::uint32_t> (one.getPanRight())) << "run " << r << " at " << k;
            }

            // The gains it leaves are the last call's.
            ASSERT_EQ (std::bit_cast<std::uint32_t> (run.getPanLeft()), std::bit_cast<std::uint32_t> (one.getPanLeft())) << r;
            ASSERT_EQ (std::bit_cast<std::uint32_t> (run.getPanRight()), std::bit_cast<std::uint32_t> (one.getPanRight())) << r;
        }
    }
}
} // namespace marlume::synth
