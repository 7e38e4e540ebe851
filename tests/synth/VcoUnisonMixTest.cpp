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

namespace marlume::synth
{
// Runs that find shared entries give each call's own gains: one voice's run
// fills the entries, then runs whose pans match them in whole groups of four,
// in all but one lane, by −0 for +0, at a NaN (never equal) or from an
// offset take them or work their own out; the entries keep the gains of the
// pans they hold.
TEST (VcoUnisonMix, PanRunsSharingEntriesGiveTheirOwnPansGains)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::vector<float> first;
    for (int i = 0; i < 24; ++i)
        first.push_back (std::sin ((float)i * 0.3f) * 0.9f);
    first[8] = 0.0f;
    first[20] = nan;

    const auto changed = [&first] (std::vector<int> lanes, float value)
    {
        auto pans = first;
        for (const int k : lanes)
            pans[(std::size_t)k] = value;
        return pans;
    };
    struct Case
    {
        const char* name;
        std::vector<float> pans;
        int offset;
    };
    const std::vector<Case> cases{
        {"the same pans", first, 0},
        {"one lane of a group moved", changed ({5}, std::nextafter (first[5], 2.0f)), 0},
        {"the last lane of a group moved", changed ({15}, 0.123f), 0},
        {"-0 where +0 was", changed ({8}, -0.0f), 0},
        {"a run ending inside a group", std::vector<float> (first.begin(), first.begin() + 10), 0},
        {"a run from an offset", std::vector<float> (first.begin() + 2, first.end()), 2},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        SharedPanGainCache cache;
        cache.prepare (64);
        VcoUnisonMix writer;
        std::vector<float> l (first.size()), r (first.size());
        writer.updatePanRun (first.data(), l.data(), r.data(), (int)first.size(), cache.stretch (0, 0));

        const auto n = static_cast<int> (c.pans.size());
        VcoUnisonMix sharing, one;
        std::vector<float> left ((std::size_t)n), right ((std::size_t)n);
        sharing.updatePanRun (c.pans.data(), left.data(), right.data(), n, cache.stretch (0, c.offset));
        for (int k = 0; k < n; ++k)
        {
            one.updatePan (c.pans[(std::size_t)k]);
            ASSERT_EQ (std::bit_cast<std::uint32_t> (left[(std::size_t)k]), std::bit_cast<std::uint32_t> (one.getPanLeft())) << k;
            ASSERT_EQ (std::bit_cast<std::uint32_t> (right[(std::size_t)k]), std::bit_cast<std::uint32_t> (one.getPanRight())) << k;
        }

        // Every entry a run wrote holds its pan's gains.
        const auto entries = cache.stretch (0, 0);
        for (int k = 0; k < (int)first.size(); ++k)
        {
            VcoUnisonMix check;
            check.updatePan (entries.pans[k]);
            ASSERT_EQ (std::bit_cast<std::uint32_t> (entries.left[k]), std::bit_cast<std::uint32_t> (check.getPanLeft())) << "entry " << k;
            ASSERT_EQ (std::bit_cast<std::uint32_t> (entries.right[k]), std::bit_cast<std::uint32_t> (check.getPanRight())) << "entry " << k;
        }
    }
}

// A stretch ends where the entries end: out of range gives none, and an
// offset past the end gives none.
TEST (SharedPanGainCache, StretchesStayInsideTheEntries)
{
    SharedPanGainCache cache;
    cache.prepare (16);
    EXPECT_EQ (cache.stretch (0, 0).count, 16);
    EXPECT_EQ (cache.stretch (1, 15).count, 1);
    EXPECT_EQ (cache.stretch (1, 15).from (1).count, 0);
    EXPECT_EQ (cache.stretch (0, 16).count, 0);
    EXPECT_EQ (cache.stretch (2, 0).count, 0);
    EXPECT_EQ (cache.stretch (0, -1).count, 0);
    EXPECT_EQ (cache.stretch (0, 4).from (-1).count, 0);
    // VCO 2's entries follow VCO 1's without overlap.
    EXPECT_EQ (cache.stretch (0, 15).pans + 1, cache.stretch (1, 0).pans);
    EXPECT_TRUE (std::isnan (cache.stretch (1, 3).pans[0]));
}
} // namespace marlume::synth
