/*
 * Checks that filter type values and stereo offsets are forced into range, and that the math cache
 * saves work without changing a single result bit. Cached answers are compared with the static
 * direct functions by bit pattern. Hits and misses do not show in the returned values, so the
 * tests infer them from how far getComputationCount advances between calls. The hash test restates
 * the slot formula on its own, and the eviction test searches with slotIndex for two keys that
 * share a slot.
 */
#include "synth/filter/FilterMathCache.h"
#include "synth/filter/FilterTypes.h"
#include "tests/synth/filter/FilterTestSupport.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <limits>

using namespace marlume::synth;
using marlume::test::filter::sameBits;

namespace
{
// Joins the float overload brought in by the using-declaration, so a call picks the comparison by
// argument type. Comparing bits tells -0 from +0 and lets identical NaNs match, neither of which
// == does.
bool sameBits (double a, double b)
{
    return std::bit_cast<std::uint64_t> (a) == std::bit_cast<std::uint64_t> (b);
}

// The payload is ORed into a quiet NaN, so different payloads give NaNs with different bits.
// Callers spell out the integer type because it alone selects the double or the float overload.
double nanWithPayload (std::uint64_t payload)
{
    return std::bit_cast<double> (0x7ff8000000000000ull | payload);
}
float nanWithPayload (std::uint32_t payload)
{
    return std::bit_cast<float> (0x7fc00000u | payload);
}
} // namespace

TEST (FilterType, ValuesNotBelowNineAreLowPass24)
{
    for (std::int32_t value = 0; value < 9; ++value)
        EXPECT_EQ (static_cast<std::int32_t> (toFilterType (value)), value);

    // The negative values matter as much as 9 and above: a signed test for "below nine" alone
    // would let them through.
    for (const std::int32_t value : {9, 10, 1000, -1, -9, std::numeric_limits<std::int32_t>::min()})
        EXPECT_EQ (toFilterType (value), FilterType::lowPass24) << value;

    EXPECT_EQ (sanitiseFilterType (static_cast<FilterType> (-4)), FilterType::lowPass24);
    EXPECT_TRUE (filterTypeHasAnalogCore (FilterType::lowPass36));
    EXPECT_FALSE (filterTypeHasAnalogCore (FilterType::comb));
    EXPECT_FALSE (filterTypeHasAnalogCore (FilterType::formant));
}

TEST (FilterType, StereoOffsetsClampToTheirRanges)
{
    const FilterStereoModulationOffsets wild{9.0f, -20.0f, 1.5f, std::numeric_limits<float>::quiet_NaN(),
                                             -std::numeric_limits<float>::infinity(), 12.0f};
    // Limits differ by field, and infinities clamp like other large values, but NaN has no nearest
    // limit and becomes 0. The drive of 12 comes back unchanged.
    const auto c = wild.clamped();
    EXPECT_EQ (c.cutoffLeft, 8.0f);
    EXPECT_EQ (c.cutoffRight, -8.0f);
    EXPECT_EQ (c.resonanceLeft, 1.0f);
    EXPECT_EQ (c.resonanceRight, 0.0f);
    EXPECT_EQ (c.driveLeft, -24.0f);
    EXPECT_EQ (c.driveRight, 12.0f);
}

TEST (FilterMathCache, CachedResultsAreBitIdenticalToDirectOnes)
{
    FilterMathCache cache;
    const double doubles[]{0.0, -0.0, 0.0123, 1.429424657383356, -3.7, 1.0e-300, 700.0,
                           std::numeric_limits<double>::infinity(), nanWithPayload (std::uint64_t{5})};
    const float floats[]{0.0f, -0.0f, 0.25f, -1.0f / 192.0f, 3.5f, -88.0f, 1.0e-30f,
                         std::numeric_limits<float>::infinity(), nanWithPayload (std::uint32_t{9})};

    // The bit comparison holds whether an entry survived from the first pass or was evicted by
    // another key in between. It also covers the tangent of infinity, a NaN that EXPECT_EQ would
    // reject.
    for (int pass = 0; pass < 2; ++pass) // the first pass misses, the second hits
    {
        for (const auto x : doubles)
        {
            EXPECT_TRUE (sameBits (cache.tangent (x), FilterMathCache::directTangent (x))) << x;
            EXPECT_TRUE (sameBits (cache.exponential (x), FilterMathCache::directExponential (x))) << x;
            EXPECT_TRUE (sameBits (cache.power (2.0, x), FilterMathCache::directPower (2.0, x))) << x;
            EXPECT_TRUE (sameBits (cache.power (8.0, x), FilterMathCache::directPower (8.0, x))) << x;
        }
        for (const auto x : floats)
        {
            EXPECT_TRUE (sameBits (cache.exponential (x), FilterMathCache::directExponential (x))) << x;
            for (const auto base : {4.0f, 10.0f, 0.7f})
                EXPECT_TRUE (sameBits (cache.power (base, x), FilterMathCache::directPower (base, x))) << x;
            // Squaring must match a plain product for special bases too: 1.0e-30f squared
            // underflows to 0, and -0.0f squared gives +0.
            EXPECT_TRUE (sameBits (cache.power (x, 2.0f), x * x)) << x;
        }
    }

    // The power rules are the callers' ones.
    EXPECT_EQ (FilterMathCache::directPower (2.0, 0.5), std::exp2 (0.5));
    // A base of 4 is rewritten as a power of two with a doubled exponent: 4^0.75 = 2^(2 * 0.75) =
    // 2^1.5.
    EXPECT_EQ (FilterMathCache::directPower (4.0f, 0.75f), std::exp2 (1.5f));
    EXPECT_EQ (FilterMathCache::directPower (10.0f, -0.3f), ::exp10f (-0.3f));
    // A null cache is allowed and falls back to the direct tangent.
    EXPECT_EQ (filterTangent (nullptr, 0.3), std::tan (0.3));
}

TEST (FilterMathCache, SignedZerosAndNaNPayloadsAreDistinctKeys)
{
    FilterMathCache cache;
    EXPECT_TRUE (sameBits (cache.tangent (0.0), 0.0));
    EXPECT_TRUE (sameBits (cache.tangent (-0.0), -0.0)); // a shared key would have answered +0
    // An odd power keeps the sign of a zero base, so the base's sign bit has to be part of the
    // key.
    EXPECT_TRUE (sameBits (cache.power (-0.0f, 3.0f), -0.0f));
    EXPECT_TRUE (sameBits (cache.power (0.0f, 3.0f), 0.0f));

    // The counter already includes the calls above, so only its advance is checked. The payloads
    // alternate: in separate slots the last two calls hit (2 computations), in one slot they evict
    // each other every time (4).
    const auto before = cache.getComputationCount();
    cache.exponential (nanWithPayload (std::uint64_t{1}));
    cache.exponential (nanWithPayload (std::uint64_t{2}));
    cache.exponential (nanWithPayload (std::uint64_t{1}));
    cache.exponential (nanWithPayload (std::uint64_t{2}));
    // Each payload computed once unless the two collide in one slot.
    const auto sameSlot = FilterMathCache::slotIndex (nanWithPayload (std::uint64_t{1})) == FilterMathCache::slotIndex (nanWithPayload (std::uint64_t{2}));
    EXPECT_EQ (cache.getComputationCount() - before, sameSlot ? 4u : 2u);
}

TEST (FilterMathCache, CollidingKeysEvictEachOtherAndRecomputeTheSameValue)
{
    FilterMathCache cache;

    // Two cutoff-like arguments that share a tangent slot.
    const double first = 0.0125;
    double second = first;
    // Stepping before testing guarantees that second differs from first; otherwise the loop would
    // stop at once on the same key.
    do
        second = std::nextafter (second, 1.0);
    while (FilterMathCache::slotIndex (second) != FilterMathCache::slotIndex (first));

    const auto a = cache.tangent (first);
    const auto count = cache.getComputationCount();
    EXPECT_TRUE (sameBits (cache.tangent (first), a));
    EXPECT_EQ (cache.getComputationCount(), count); // hit

    cache.tangent (second);                            // evicts first
    EXPECT_TRUE (sameBits (cache.tangent (first), a)); // recomputed, same bits
    EXPECT_EQ (cache.getComputationCount(), count + 2);

    // Invalidation drops the entries but leaves the counter running, hence count + 3 and not a
    // restart from zero.
    cache.invalidate();
    cache.tangent (first);
    EXPECT_EQ (cache.getComputationCount(), count + 3);
}

TEST (FilterMathCache, SlotsFollowTheBitPatternHash)
{
    // s = low 32 bits of (b ^ (b >> 29)); slot = (s ^ ((s << 6) + (s >> 2) + 21)) & 127.
    const auto expectedOne = [] (std::uint64_t b)
    {
        // Worked for 1.0f: b = 0x3f800000 and b >> 29 = 1, so s = 0x3f800001. The low seven bits
        // of the sum are 0x55, and 0x55 ^ 0x01 = 0x54, which is slot 84.
        const auto s = static_cast<std::uint32_t> (b ^ (b >> 29));
        return (s ^ ((s << 6) + (s >> 2) + 21u)) & 127u;
    };
    EXPECT_EQ (FilterMathCache::slotIndex (1.0), expectedOne (0x3ff0000000000000ull));
    EXPECT_EQ (FilterMathCache::slotIndex (1.0f), expectedOne (0x3f800000ull));
    // The sign bit shifted down by 29 lands on bit 34, outside the low 32 bits, so s = 0 and the
    // slot is 21. +0.0 gives slot 21 as well, so only the key comparison keeps the two zeros
    // apart.
    EXPECT_EQ (FilterMathCache::slotIndex (-0.0), expectedOne (0x8000000000000000ull));

    const auto s = static_cast<std::uint32_t> (0x40000000u ^ (0x40000000u >> 29)); // 2.0f
    const auto e = 0x3f000000u;                                                    // 0.5f
    // The exponent's raw bits are added inside the sum. Here s = 0x40000002, the sum ends in 0x95,
    // and (0x95 ^ 0x02) & 127 gives slot 23.
    EXPECT_EQ (FilterMathCache::slotIndex (2.0f, 0.5f), (s ^ ((s << 6) + e + (s >> 2) + 21u)) & 127u);
}
