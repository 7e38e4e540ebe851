#include "synth/filter/FilterControlMemo.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

namespace
{
using marlume::synth::FilterControlMemo;

FilterControlMemo::Key keyWith (float cutoff)
{
    auto key = FilterControlMemo::makeKey();
    key.sampleRate = 48000.0;
    key.smoothedValues[0] = cutoff;
    return key;
}
} // namespace

// A refresh stored with the hash its own missed lookup took is found again
// by a filter whose cursor points elsewhere (through the position table),
// and one that was never stored is not.
TEST (FilterControlMemo, StoresAMissUnderTheHashItsLookupTook)
{
    auto memo = std::make_unique<FilterControlMemo>();
    FilterControlMemo::Cursor writer;
    for (const float cutoff : {440.0f, 880.0f, 1760.0f})
    {
        std::uint64_t hash = 0;
        ASSERT_EQ (memo->find (keyWith (cutoff), writer, &hash), nullptr);
        EXPECT_EQ (hash, FilterControlMemo::hashOf (keyWith (cutoff)));
        FilterControlMemo::Result result;
        result.vowel = cutoff;
        memo->store (keyWith (cutoff), hash, result, writer);
    }

    for (const float cutoff : {1760.0f, 880.0f, 440.0f})
    {
        FilterControlMemo::Cursor reader;
        reader.next = 1023; // an entry that holds nothing: the lookup goes by the hash
        const auto* found = memo->find (keyWith (cutoff), reader);
        ASSERT_NE (found, nullptr) << cutoff;
        EXPECT_EQ (found->vowel, cutoff);
    }
    FilterControlMemo::Cursor reader;
    EXPECT_EQ (memo->find (keyWith (220.0f), reader), nullptr);
}
