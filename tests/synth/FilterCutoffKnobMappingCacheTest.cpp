#include "synth/FilterCutoffKnobMappingCache.h"
#include "common/FilterCutoffLookupTable.h"
#include "common/FilterCutoffMapping.h"
#include "modulation/ModulationMatrix.h"
#include "synth/filter/SharedFilterCutoffMappingCache.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <tuple>

namespace
{
namespace map = marlume::parameters::filterCutoffMapping;
using marlume::synth::FilterCutoffKnobMappingCache;
using marlume::synth::SharedFilterCutoffMappingCache;

/** The cutoff knob as the processor registers it (first registration wins). */
void registerCutoffKnob()
{
    marlume::modulation::ModulationMatrix::registerTargetKnobRange (
        marlume::modulation::TargetID (23),
        juce::NormalisableRange<float> (
            8.0f, 20000.0f,
            [] (float, float, float p)
            { return map::valueFromPosition (p); },
            [] (float, float, float hz)
            { return map::positionFromValue (hz); }));
}

float upperAt (double rate)
{
    return static_cast<float> (0.455 * rate);
}

struct CutoffCacheTest : ::testing::Test
{
    void SetUp() override
    {
        registerCutoffKnob();
        table.prepare();
    }

    map::LookupTable table;
};
} // namespace

TEST_F (CutoffCacheTest, ModulationMovesTheKnobAndReadsBackThroughTheTable)
{
    FilterCutoffKnobMappingCache cache (&table);
    const auto upper = upperAt (44100.0);
    EXPECT_FLOAT_EQ (upper, 20065.5f);

    // No modulation: the base limited to 8..upper, whatever the knob range says.
    EXPECT_EQ (cache.apply (30000.0f, 0.0f, 8.0f, upper, -1), upper);
    EXPECT_EQ (cache.apply (2.0f, 0.0f, 8.0f, upper, -1), 8.0f);
    EXPECT_EQ (cache.apply (586.0f, 0.0f, 8.0f, upper, -1), 586.0f);

    // 586 Hz sits at position 0.5; +0.1551724 lands on the 1700 Hz knot.
    EXPECT_NEAR (cache.apply (586.0f, 0.1551724f, 8.0f, upper, -1), 1700.0f, 1.0f);
    // The fast path (same base again) gives the same.
    EXPECT_NEAR (cache.apply (586.0f, 0.1551724f, 8.0f, upper, -1), 1700.0f, 1.0f);
    EXPECT_NEAR (cache.apply (586.0f, -0.5f, 8.0f, upper, -1), 8.0f, 0.01f);

    // Above the knob's end converts as the end; 20 kHz is the mapping's largest value.
    EXPECT_NEAR (cache.apply (25000.0f, 0.3f, 8.0f, upper, -1), 20000.0f, 0.01f);
    EXPECT_EQ (cache.apply (20000.0f, 0.3f, 8.0f, 12000.0f, -1), 12000.0f);

    // Non-finite inputs: base 8 Hz, modulation 0.
    const auto nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ (cache.apply (nan, 0.0f, 8.0f, upper, -1), 8.0f);
    EXPECT_EQ (cache.apply (1000.0f, nan, 8.0f, upper, -1), 1000.0f);
    EXPECT_TRUE (std::isfinite (cache.apply (nan, nan, 8.0f, upper, -1)));
}

TEST_F (CutoffCacheTest, WithoutATableTheMappingFunctionAgrees)
{
    FilterCutoffKnobMappingCache withTable (&table), without (nullptr);
    for (const float base : {20.0f, 440.0f, 3000.0f, 15000.0f})
        for (const float m : {-0.3f, -0.01f, 0.07f, 0.4f})
            EXPECT_NEAR (withTable.apply (base, m, 8.0f, 20000.0f, -1), without.apply (base, m, 8.0f, 20000.0f, -1),
                         0.0002f * without.apply (base, m, 8.0f, 20000.0f, -1));
}

TEST_F (CutoffCacheTest, VoicesShareAResultWithinOneBlockOnly)
{
    SharedFilterCutoffMappingCache shared;
    shared.prepare (64);
    shared.beginBlock (32);

    FilterCutoffKnobMappingCache first (&table), second (&table);
    for (auto* c : {&first, &second})
    {
        c->setSharedCache (&shared);
        c->setUseSharedCache (true);
    }

    const auto computed = first.apply (1000.0f, 0.2f, 8.0f, 20000.0f, 5);

    // Plant a different result in the entry: a hit returns the entry, not a computation.
    shared.record (5, {1000.0f, 0.2f, 8.0f, 20000.0f}, 1234.0f);
    EXPECT_EQ (second.apply (1000.0f, 0.2f, 8.0f, 20000.0f, 5), 1234.0f);
    EXPECT_NE (second.apply (1000.0f, 0.21f, 8.0f, 20000.0f, 5), 1234.0f) << "another key misses";

    // Index -1 and indices at or beyond the block's count neither read nor write.
    shared.record (5, {1000.0f, 0.2f, 8.0f, 20000.0f}, 1234.0f);
    EXPECT_EQ (second.apply (1000.0f, 0.2f, 8.0f, 20000.0f, -1), computed);
    EXPECT_EQ (second.apply (1000.0f, 0.2f, 8.0f, 20000.0f, 32), computed);

    // Next block: the stamp is stale and the value is computed again.
    shared.beginBlock (32);
    EXPECT_EQ (second.apply (1000.0f, 0.2f, 8.0f, 20000.0f, 5), computed);

    // Sharing off: no lookup.
    shared.record (6, {1000.0f, 0.2f, 8.0f, 20000.0f}, 999.0f);
    second.setUseSharedCache (false);
    EXPECT_EQ (second.apply (1000.0f, 0.2f, 8.0f, 20000.0f, 6), computed);
}

TEST (SharedFilterCutoffMappingCacheBlocks, EachBlockBoundsItsEntriesAndStalesTheLast)
{
    SharedFilterCutoffMappingCache shared;
    shared.prepare (4);
    shared.beginBlock (4);
    shared.record (1, {1, 2, 3, 4}, 6.0f);

    float v = 0.0f;
    EXPECT_TRUE (shared.find (1, {1, 2, 3, 4}, v));
    EXPECT_EQ (v, 6.0f);
    EXPECT_FALSE (shared.find (1, {1, 2, 3, 5}, v));

    shared.beginBlock (2);
    EXPECT_EQ (shared.getEntryCount(), 2);
    EXPECT_FALSE (shared.find (1, {1, 2, 3, 4}, v)) << "stale after the block";
    shared.beginBlock (100);
    EXPECT_EQ (shared.getEntryCount(), 4);
    shared.beginBlock (-3);
    EXPECT_EQ (shared.getEntryCount(), 0);
}

TEST_F (CutoffCacheTest, ARepeatedCallGivesWhatAFreshCacheComputesAndStillRecordsItsEntry)
{
    // Calls drawn from a small pool, so a call often repeats the one before:
    // each result has the bits of a cache that never saw a call before.
    const auto nan = std::numeric_limits<float>::quiet_NaN();
    const std::array<float, 5> bases{586.0f, 3000.0f, 25000.0f, 2.0f, nan};
    const std::array<float, 5> modulations{0.0f, 0.2f, -0.35f, -0.0f, nan};
    const std::array<float, 2> uppers{20000.0f, 12000.0f};

    SharedFilterCutoffMappingCache shared;
    shared.prepare (16);
    shared.beginBlock (16);
    FilterCutoffKnobMappingCache cache (&table), reader (&table);
    for (auto* c : {&cache, &reader})
        c->setSharedCache (&shared);

    std::uint32_t seed = 7;
    const auto pick = [&seed] (std::size_t n)
    {
        seed = seed * 1664525u + 1013904223u;
        return (std::size_t)((seed >> 16) % n);
    };
    for (int step = 0; step < 600; ++step)
    {
        const auto base = bases[pick (bases.size())];
        const auto m = modulations[pick (modulations.size())];
        const auto upper = uppers[pick (uppers.size())];
        const auto sharing = pick (2) == 0;
        cache.setUseSharedCache (sharing);
        const auto index = step % 16;

        FilterCutoffKnobMappingCache fresh (&table);
        const auto expected = fresh.apply (base, m, 8.0f, upper, -1);
        const auto result = cache.apply (base, m, 8.0f, upper, index);
        ASSERT_EQ (std::bit_cast<std::uint32_t> (result), std::bit_cast<std::uint32_t> (expected)) << "step " << step;

        // While sharing, every call leaves its entry for the other voices.
        if (sharing && !std::isnan (base) && !std::isnan (m))
        {
            float found = 0.0f;
            ASSERT_TRUE (shared.find (index, {base, m, 8.0f, upper}, found)) << "step " << step;
            ASSERT_EQ (found, result);
        }
        if (step % 100 == 99)
            shared.beginBlock (16);
    }

    // The table getting ready between two equal calls: the second reads the table.
    map::LookupTable later;
    FilterCutoffKnobMappingCache beforeAndAfter (&later);
    const auto before = beforeAndAfter.apply (1000.0f, 0.23f, 8.0f, 20000.0f, -1);
    EXPECT_EQ (before, map::valueFromPosition (map::positionFromValue (1000.0f) + 0.23f));
    later.prepare();
    EXPECT_EQ (beforeAndAfter.apply (1000.0f, 0.23f, 8.0f, 20000.0f, -1), FilterCutoffKnobMappingCache (&later).apply (1000.0f, 0.23f, 8.0f, 20000.0f, -1));
}

TEST_F (CutoffCacheTest, FilterTwoWritingTheSameSampleNeverHandsFilterOneItsResult)
{
    // One voice maps filter 1 (base 900 Hz) and filter 2 (base 3000 Hz) at
    // the same sample, each through its filter's shared entry of that sample;
    // the next voice asks for filter 1's mapping and must find filter 1's
    // value, and the same for filter 2.
    SharedFilterCutoffMappingCache shared;
    shared.prepare (8);
    shared.beginBlock (8);
    FilterCutoffKnobMappingCache voice1Filter1 (&table), voice1Filter2 (&table), voice2Filter1 (&table), voice2Filter2 (&table);
    for (auto* c : {&voice1Filter1, &voice1Filter2, &voice2Filter1, &voice2Filter2})
    {
        c->setSharedCache (&shared);
        c->setUseSharedCache (true);
    }
    for (auto* c : {&voice1Filter2, &voice2Filter2})
        c->setSharedFilter (SharedFilterCutoffMappingCache::Filter::second);
    FilterCutoffKnobMappingCache alone (&table);
    const auto upper = upperAt (48000.0);

    for (int i = 0; i < 8; ++i)
    {
        const auto m = 0.05f * static_cast<float> (i) - 0.1f;
        const auto f1 = voice1Filter1.apply (900.0f, m, 8.0f, upper, i);
        const auto f2 = voice1Filter2.apply (3000.0f, m, 8.0f, upper, i);
        EXPECT_EQ (voice2Filter1.apply (900.0f, m, 8.0f, upper, i), f1) << i;
        EXPECT_EQ (voice2Filter2.apply (3000.0f, m, 8.0f, upper, i), f2) << i;
        EXPECT_EQ (f1, alone.apply (900.0f, m, 8.0f, upper, -1)) << i;
        EXPECT_EQ (f2, alone.apply (3000.0f, m, 8.0f, upper, -1)) << i;
    }
    EXPECT_EQ (voice2Filter1.getSharedHitsForDebug(), 8u);
    EXPECT_EQ (voice2Filter2.getSharedHitsForDebug(), 8u) << "filter 2's entries survive filter 1's writes";
}

// A run against the same samples applied one by one, with and without the
// engine's entries: masked samples only, a run that starts where the entries
// already hold some of its keys (another voice's), one that reaches past the
// block's entries and one at index −1; NaN and 0 modulations, bases that
// move.
TEST_F (CutoffCacheTest, RunGivesTheResultsEntriesAndHitsOfSingleApplications)
{
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    const float modulations[]{0.1f, 0.1f, -0.3f, 0.0f, nan, 0.25f, 0.9f, -1.0f, 0.1f, 0.02f};
    constexpr int n = 10;
    const auto upper = upperAt (48000.0);

    for (const bool withEntries : {false, true})
        for (const auto& [base, first, mask] : {std::tuple{900.0f, 0, std::uint64_t{0x3ff}}, std::tuple{900.0f, 3, std::uint64_t{0x2d5}},
                                               std::tuple{30000.0f, 58, std::uint64_t{0x3ff}}, std::tuple{nan, -1, std::uint64_t{0x1f}}})
        {
            SCOPED_TRACE (testing::Message() << withEntries << " " << base << " " << first);
            SharedFilterCutoffMappingCache sharedRun, sharedSingle;
            for (auto* shared : {&sharedRun, &sharedSingle})
            {
                shared->prepare (64);
                shared->beginBlock (64);
            }
            FilterCutoffKnobMappingCache run (&table), single (&table), other (&table);
            for (auto* cache : {&run, &single, &other})
                cache->setUseSharedCache (withEntries);
            run.setSharedCache (&sharedRun);
            single.setSharedCache (&sharedSingle);
            // Another voice's entries for some of the run's keys, in both.
            for (auto* shared : {&sharedRun, &sharedSingle})
            {
                other.setSharedCache (shared);
                for (int s = 0; s < n; s += 3)
                    other.apply (base, modulations[s], 8.0f, upper, first + s);
            }

            std::array<float, n> out{};
            out.fill (-1.0f);
            run.applyRun (base, modulations, mask, n, 8.0f, upper, first, out.data());
            for (int s = 0; s < n; ++s)
            {
                const auto expected = ((mask >> s) & 1u) != 0 ? single.apply (base, modulations[s], 8.0f, upper, first + s) : -1.0f;
                EXPECT_EQ (std::bit_cast<std::uint32_t> (out[(std::size_t)s]), std::bit_cast<std::uint32_t> (expected)) << s;
            }
            EXPECT_EQ (run.getSharedHitsForDebug(), single.getSharedHitsForDebug());
            for (int i = 0; i < sharedRun.getEntryCount(); ++i)
            {
                const auto& a = sharedRun.getEntry (i);
                const auto& b = sharedSingle.getEntry (i);
                EXPECT_EQ (a.generation, b.generation) << i;
                EXPECT_EQ (std::bit_cast<std::uint32_t> (a.valueHz), std::bit_cast<std::uint32_t> (b.valueHz)) << i;
            }
        }
}

// Voices that map the same run at the same place in a block take the kept
// results: each follower below differs from the leader in one input (or in
// none) and must give what single applications give.
TEST_F (CutoffCacheTest, KeptRunsAreTakenOnlyForTheSameInputs)
{
    constexpr int n = 12;
    const auto upper = upperAt (48000.0);
    std::array<float, n> leaderModulations{};
    for (int s = 0; s < n; ++s)
        leaderModulations[(std::size_t)s] = 0.03f * (float)s - 0.1f;
    constexpr std::uint64_t all = (std::uint64_t{1} << n) - 1;

    struct Follower
    {
        const char* name;
        std::uint64_t leaderMask = all;
        std::uint64_t mask = all;
        float base = 900.0f;
        float upper = 0.0f; // 0: the leader's
        int movedSample = -1;
    };
    for (const auto& f : {Follower{"same"}, Follower{"same, some samples", 0x5a5, 0x5a5}, Follower{"more samples", 0x5a5, all},
                          Follower{"base", all, all, 901.0f}, Follower{"upper", all, all, 900.0f, 1000.0f},
                          Follower{"one modulation", all, all, 900.0f, 0.0f, 7}})
    {
        SCOPED_TRACE (f.name);
        SharedFilterCutoffMappingCache shared;
        shared.prepare (64);
        shared.beginBlock (64);
        FilterCutoffKnobMappingCache leader (&table), follower (&table), single (&table);
        for (auto* cache : {&leader, &follower})
        {
            cache->setUseSharedCache (true);
            cache->setSharedCache (&shared);
        }
        std::array<float, n> out{};
        out.fill (-2.0f);
        leader.applyRun (900.0f, leaderModulations.data(), f.leaderMask, n, 8.0f, upper, 5, out.data());

        auto modulations = leaderModulations;
        if (f.movedSample >= 0)
            modulations[(std::size_t)f.movedSample] = 0.5f;
        const auto followerUpper = f.upper > 0.0f ? f.upper : upper;
        out.fill (-1.0f);
        follower.applyRun (f.base, modulations.data(), f.mask, n, 8.0f, followerUpper, 5, out.data());
        for (int s = 0; s < n; ++s)
        {
            const auto expected = ((f.mask >> s) & 1u) != 0 ? single.apply (f.base, modulations[(std::size_t)s], 8.0f, followerUpper, 5 + s)
                                                             : -1.0f;
            EXPECT_EQ (std::bit_cast<std::uint32_t> (out[(std::size_t)s]), std::bit_cast<std::uint32_t> (expected)) << s;
        }
    }
}
