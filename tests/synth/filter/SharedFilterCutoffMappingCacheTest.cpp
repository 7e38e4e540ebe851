#include "synth/filter/SharedFilterCutoffMappingCache.h"

#include <gtest/gtest.h>

using marlume::synth::SharedFilterCutoffMappingCache;

TEST (SharedFilterCutoffMappingCache, RecordsOnlyWithinTheEntriesAndPassesTheValueOn)
{
    SharedFilterCutoffMappingCache cache;
    EXPECT_EQ (cache.record (0, {1, 2, 3, 4}, 440.0f), 440.0f) << "unprepared: nothing to write";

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
