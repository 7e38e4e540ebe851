/*
 * Exercises a cache that keeps one filter value per sample index, with separate entries for the
 * first and second filter of a voice. Recording stores the key, the value and the current
 * generation when the index is in range, and hands the value back either way. Looking up succeeds
 * here only for the key recorded by the same filter. The cache is sized before use and can grow
 * without losing what it holds.
 */
#include "synth/filter/SharedFilterCutoffMappingCache.h"

#include <gtest/gtest.h>

using marlume::synth::SharedFilterCutoffMappingCache;

TEST (SharedFilterCutoffMappingCache, RecordsOnlyWithinTheEntriesAndPassesTheValueOn)
{
    SharedFilterCutoffMappingCache cache;
    EXPECT_EQ (cache.record (0, {1, 2, 3, 4}, 440.0f), 440.0f) << "unprepared: nothing to write";

    // A request for zero entries still leaves one.
    cache.prepare (0);
    EXPECT_EQ (cache.getEntryCount(), 1);
    cache.prepare (64);
    EXPECT_EQ (cache.getEntryCount(), 64);

    const auto generation = cache.advanceGeneration();
    EXPECT_EQ (cache.record (10, {0.5f, 0.1f, 0.2f, 0.3f}, 1234.5f), 1234.5f);
    const auto& entry = cache.getEntry (10);
    EXPECT_EQ (entry.generation, generation);
    EXPECT_EQ (entry.key[0], 0.5f);
    EXPECT_EQ (entry.key[3], 0.3f);
    EXPECT_EQ (entry.valueHz, 1234.5f);

    // Index 64 is the first one past the end; the scan below shows that no entry took the rejected
    // value.
    for (const int outside : {64, -1, 1000})
        EXPECT_EQ (cache.record (outside, {9, 9, 9, 9}, 77.0f), 77.0f);
    for (int i = 0; i < cache.getEntryCount(); ++i)
        ASSERT_NE (cache.getEntry (i).valueHz, 77.0f);

    // Growing keeps the entries and zero-fills the new ones.
    cache.prepare (128);
    EXPECT_EQ (cache.getEntry (10).valueHz, 1234.5f);
    EXPECT_EQ (cache.getEntry (100).valueHz, 0.0f);
    EXPECT_EQ (cache.getEntry (100).generation, 0u);
}

TEST (SharedFilterCutoffMappingCache, EachFilterKeepsItsOwnEntryOfASample)
{
    using Filter = SharedFilterCutoffMappingCache::Filter;
    SharedFilterCutoffMappingCache cache;
    cache.prepare (8);
    cache.beginBlock (8);
    EXPECT_EQ (cache.getCapacity(), 8);

    // Both filters of a voice map at sample 3: neither write takes the other's entry.
    cache.record (3, {900.0f, 0.1f, 8.0f, 20000.0f}, 1000.0f, Filter::first);
    cache.record (3, {2400.0f, 0.1f, 8.0f, 20000.0f}, 2600.0f, Filter::second);
    float v = 0.0f;
    ASSERT_TRUE (cache.find (3, {900.0f, 0.1f, 8.0f, 20000.0f}, v, Filter::first));
    EXPECT_EQ (v, 1000.0f);
    ASSERT_TRUE (cache.find (3, {2400.0f, 0.1f, 8.0f, 20000.0f}, v, Filter::second));
    EXPECT_EQ (v, 2600.0f);
    // Each key is present at sample 3, but under the other filter, so the crossed lookups must
    // miss.
    EXPECT_FALSE (cache.find (3, {2400.0f, 0.1f, 8.0f, 20000.0f}, v, Filter::first));
    EXPECT_FALSE (cache.find (3, {900.0f, 0.1f, 8.0f, 20000.0f}, v, Filter::second));

    // The last entry of either filter stays within the entries; growing keeps both.
    cache.record (7, {1, 1, 1, 1}, 11.0f, Filter::second);
    // Index 8 equals the capacity, so 12.0 is dropped. After growing to 16, entry 8 reads 0.0 for
    // both filters.
    cache.record (8, {1, 1, 1, 1}, 12.0f, Filter::second);
    cache.prepare (16);
    EXPECT_EQ (cache.getEntry (3, Filter::first).valueHz, 1000.0f);
    EXPECT_EQ (cache.getEntry (3, Filter::second).valueHz, 2600.0f);
    EXPECT_EQ (cache.getEntry (7, Filter::second).valueHz, 11.0f);
    EXPECT_EQ (cache.getEntry (8, Filter::first).valueHz, 0.0f);
    EXPECT_EQ (cache.getEntry (8, Filter::second).valueHz, 0.0f);
}
