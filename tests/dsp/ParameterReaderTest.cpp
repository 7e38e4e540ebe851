/*
 * Checks how parameter values are read by id through a cache that is keyed by the address of the
 * id text, not by its characters. The first read of an address looks the parameter up and stores
 * the result, even when there is none; later reads go straight to the live value. The cache
 * belongs to the caller and outlives the readers built on it, so it stays warm across blocks. The
 * conversions to bool, whole number and clamped float are checked at their edges, as are colliding
 * addresses and a full table.
 */
#include <gtest/gtest.h>

#include "dsp/ParameterReader.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/ParameterHost.h"

#include <algorithm>
#include <array>
#include <limits>
#include <memory>
#include <vector>

namespace
{
using marlume::dsp::ParameterReader;

// Both float ranges are continuous, which lets polyphony hold 16.5 and so exposes how halves are
// rounded.
juce::AudioProcessorValueTreeState::ParameterLayout createLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "alpha", 1 }, "Alpha",
                                                             juce::NormalisableRange<float> (0.0f, 1.0f), 0.25f));
    layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "polyphony", 1 }, "Polyphony",
                                                             juce::NormalisableRange<float> (1.0f, 32.0f), 16.5f));
    layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { "flag", 1 }, "Flag", true));
    return layout;
}

// A null id marks a free entry; entries for missing parameters have an id and are counted.
std::size_t usedEntries (const ParameterReader::Cache& cache)
{
    std::size_t used = 0;
    for (const auto& entry : cache.entries)
        used += entry.id != nullptr ? 1 : 0;
    return used;
}

// The order of the members matters: the reader is built from the host's state and the cache, so
// both must be declared before it.
class ParameterReaderTest : public ::testing::Test
{
protected:
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    marlume::test::ParameterHost host { createLayout() };
    std::unique_ptr<ParameterReader::Cache> cache = std::make_unique<ParameterReader::Cache>();
    ParameterReader reader { host.state, *cache };
};

TEST_F (ParameterReaderTest, ReadsPlainValuesAndCachesByIdAddress)
{
    // Named static arrays are distinct objects, so alphaId and alphaCopy surely differ in address,
    // while two equal string literals may share one.
    static const char alphaId[] = "alpha";
    EXPECT_FLOAT_EQ (reader.readFloat (alphaId, -1.0f), 0.25f);

    const auto& entry = cache->entries[ParameterReader::slotFor (alphaId)];
    EXPECT_EQ (entry.id, alphaId);
    // The entry points at the parameter's live value and holds no copy of it. That is why the
    // later change to 0.75 is seen without a new lookup or a second entry.
    EXPECT_EQ (entry.value, host.state.getRawParameterValue ("alpha"));

    host.set ("alpha", 0.75f);
    EXPECT_FLOAT_EQ (reader.readFloat (alphaId, -1.0f), 0.75f);
    EXPECT_EQ (usedEntries (*cache), 1u);

    // The same text at another address takes its own entry and reads the same parameter.
    static const char alphaCopy[] = "alpha";
    EXPECT_FLOAT_EQ (reader.readFloat (alphaCopy, -1.0f), 0.75f);
    EXPECT_EQ (usedEntries (*cache), 2u);
}

// Each kind of read returns the caller's fallback. Remembering the failed lookup under its id
// spares a repeated search, and the repeated reads take one entry in total. A null id takes none.
TEST_F (ParameterReaderTest, MissingParameterReadsAsTheFallbackAndIsCachedAsNull)
{
    static const char missingId[] = "not_a_parameter";

    EXPECT_EQ (reader.lookup (missingId), nullptr);
    EXPECT_FLOAT_EQ (reader.readFloat (missingId, 0.5f), 0.5f);
    EXPECT_TRUE (reader.readBool (missingId, true));
    EXPECT_EQ (reader.readNearest (missingId, 16), 16);
    EXPECT_EQ (reader.lookup (nullptr), nullptr);

    EXPECT_EQ (cache->entries[ParameterReader::slotFor (missingId)].id, missingId);
    EXPECT_EQ (usedEntries (*cache), 1u);
}

TEST_F (ParameterReaderTest, BoolsSwitchAtOneHalfAndCountsRoundHalvesAwayFromZero)
{
    EXPECT_TRUE (reader.readBool ("flag", false));
    host.set ("flag", 0.0f);
    EXPECT_FALSE (reader.readBool ("flag", true));
    host.set ("alpha", 0.5f);
    EXPECT_TRUE (reader.readBool ("alpha", false));
    host.set ("alpha", 0.4999f);
    EXPECT_FALSE (reader.readBool ("alpha", true));
    // The fallback is meant for missing parameters only: a stored NaN is not at or above one half,
    // so it reads as false although the fallback here is true.
    host.set ("alpha", std::numeric_limits<float>::quiet_NaN());
    EXPECT_FALSE (reader.readBool ("alpha", true));

    EXPECT_EQ (reader.readNearest ("polyphony", 0), 17);   // default 16.5
    host.set ("polyphony", 16.49f);
    EXPECT_EQ (reader.readNearest ("polyphony", 0), 16);
}

// Limits come from each parameter's own range: 1.5 becomes 1 for alpha and 40 becomes 32 for
// polyphony. Infinities are not clamped to a bound but replaced by the fallback, just as NaN is.
// The fallback of -1 lies outside all the ranges used, so it can't be mistaken for a clamped
// value.
TEST_F (ParameterReaderTest, ClampedReadsHoldTheRangeAndReplaceNonFiniteValues)
{
    struct Case { const char* id; float stored; float expected; };
    const Case cases[] = {
        { "alpha", 0.75f, 0.75f },
        { "alpha", 1.5f, 1.0f },
        { "alpha", -2.0f, 0.0f },
        { "alpha", std::numeric_limits<float>::quiet_NaN(), -1.0f },
        { "alpha", std::numeric_limits<float>::infinity(), -1.0f },
        { "alpha", -std::numeric_limits<float>::infinity(), -1.0f },
        { "polyphony", 40.0f, 32.0f },
        { "flag", 3.0f, 1.0f },
    };

    for (const auto& c : cases)
    {
        host.set (c.id, c.stored);
        EXPECT_FLOAT_EQ (reader.readClamped (c.id, -1.0f), c.expected) << c.id << " = " << c.stored;
    }

    static const char missingId[] = "not_a_parameter";
    // With no parameter there is no range either, so the fallback of 7 is returned as it is.
    EXPECT_FLOAT_EQ (reader.readClamped (missingId, 7.0f), 7.0f);
    EXPECT_EQ (cache->entries[ParameterReader::slotFor (missingId)].id, missingId);
    EXPECT_EQ (cache->entries[ParameterReader::slotFor (missingId)].parameter, nullptr);
}

// The two differ only on exact halves: nearest moves away from zero, so 2.5 gives 3 and -2.5 gives
// -3, while nearestEven picks the even neighbour, 2 and -2.
TEST (ParameterReaderRounding, NearestAndNearestEven)
{
    struct Case { double value; int nearest; int nearestEven; };
    const Case cases[] = {
        { 2.5, 3, 2 }, { 3.5, 4, 4 }, { -2.5, -3, -2 }, { 0.5, 1, 0 },
        { -0.5, -1, 0 }, { 16.49, 16, 16 }, { 7.0, 7, 7 }, { -7.6, -8, -8 },
    };

    for (const auto& c : cases)
    {
        EXPECT_EQ (ParameterReader::nearest (c.value), c.nearest) << c.value;
        EXPECT_EQ (ParameterReader::nearestEven (c.value), c.nearestEven) << c.value;
    }

    EXPECT_EQ (ParameterReader::nearest (std::numeric_limits<double>::quiet_NaN()), 0);
    // Converting a double outside the int range is undefined in C++, so the result must be limited
    // to the int bounds first.
    EXPECT_EQ (ParameterReader::nearest (1.0e12), std::numeric_limits<int>::max());
    EXPECT_EQ (ParameterReader::nearest (-1.0e12), std::numeric_limits<int>::min());
}

TEST_F (ParameterReaderTest, IdsWhoseAddressesShareAFirstProbeEachReadTheirOwnParameter)
{
    // Two texts at addresses that hash to one entry: the one read first holds
    // it, the other lives a probe further on. Each read must find its own.
    std::vector<std::array<char, 16>> texts (2 * ParameterReader::cacheSize);
    std::size_t first = 0, second = 0;
    // There are twice as many addresses as entries, so at least two must share a slot. Since j
    // starts at 1, a second of 0 means that no pair was found. The texts can be filled in
    // afterwards because slotFor depends on the address alone.
    for (std::size_t j = 1; j < texts.size() && second == 0; ++j)
        for (std::size_t i = 0; i < j; ++i)
            if (ParameterReader::slotFor (texts[i].data()) == ParameterReader::slotFor (texts[j].data()))
            {
                first = i;
                second = j;
                break;
            }
    ASSERT_NE (second, 0u);
    // The counts include the terminating zero: 9 + 1 and 5 + 1 characters.
    std::copy_n ("polyphony", 10, texts[first].begin());
    std::copy_n ("alpha", 6, texts[second].begin());
    const auto* polyphonyId = texts[first].data();
    const auto* alphaId = texts[second].data();

    host.set ("alpha", 0.75f);
    // The first round fills the cache and the later ones read from it. Clamped reads run in the
    // opposite order, so neither id depends on having been read just before.
    for (int round = 0; round < 3; ++round)
    {
        EXPECT_FLOAT_EQ (reader.readFloat (polyphonyId, -1.0f), 16.5f);
        EXPECT_FLOAT_EQ (reader.readFloat (alphaId, -1.0f), 0.75f);
        EXPECT_FLOAT_EQ (reader.readClamped (alphaId, -1.0f), 0.75f);
        EXPECT_FLOAT_EQ (reader.readClamped (polyphonyId, -1.0f), 16.5f);
        EXPECT_EQ (reader.lookup (alphaId), host.state.getRawParameterValue ("alpha"));
    }

    const auto slot = ParameterReader::slotFor (polyphonyId);
    EXPECT_EQ (cache->entries[slot].id, polyphonyId);
    // Probing wraps from the last entry to the first, hence the remainder.
    EXPECT_EQ (cache->entries[(slot + 1) % ParameterReader::cacheSize].id, alphaId);
    EXPECT_EQ (usedEntries (*cache), 2u);
}

TEST_F (ParameterReaderTest, FullCacheStillResolvesNewIdsWithoutStoringThem)
{
    // 4,096 distinct id addresses fill every entry.
    std::vector<std::array<char, 8>> texts (ParameterReader::cacheSize + 1);
    for (auto& text : texts)
        std::copy_n ("alpha", 6, text.begin());

    for (std::size_t i = 0; i < ParameterReader::cacheSize; ++i)
        ASSERT_FLOAT_EQ (reader.readFloat (texts[i].data(), -1.0f), 0.25f);

    EXPECT_EQ (usedEntries (*cache), ParameterReader::cacheSize);

    // With no free entry left to end the probe, the search must stop by itself after going round
    // and then resolve the id directly. A missing id still yields its fallback.
    EXPECT_FLOAT_EQ (reader.readFloat (texts.back().data(), -1.0f), 0.25f);
    EXPECT_FLOAT_EQ (reader.readFloat ("not_a_parameter", -1.0f), -1.0f);

    for (const auto& entry : cache->entries)
        ASSERT_NE (entry.id, texts.back().data());
}

TEST_F (ParameterReaderTest, WarmReadsAllocateNothing)
{
    static const char* const ids[] = { "alpha", "polyphony", "flag", "missing_one" };

    // One read per id warms the cache before counting starts. The missing id is included because
    // its failed lookup is cached too.
    for (const auto* id : ids)
        reader.readFloat (id, 0.0f);

    marlume::test::ScopedAllocationCounter counter;
    float sum = 0.0f;

    for (int block = 0; block < 1000; ++block)
    {
        // A new reader for each block must cost no allocation either; what was learned lives in
        // the shared cache.
        ParameterReader blockReader (host.state, *cache);
        for (const auto* id : ids)
            sum += blockReader.readFloat (id, 1.0f) + (blockReader.readBool (id, false) ? 1.0f : 0.0f);
    }

    EXPECT_EQ (counter.getCount(), 0u);
    EXPECT_GT (sum, 0.0f);
}

TEST (AllocationCounter, CountsAllocationsOnThisThreadOnly)
{
    marlume::test::ScopedAllocationCounter counter;
    // The volatile pointer keeps the compiler from dropping the new and delete pair, which C++
    // allows it to do and which would leave the count at 0.
    int* volatile allocated = new int (3);
    EXPECT_EQ (counter.getCount(), 1u);
    delete allocated;
}
} // namespace
