/*
 * Checks generated patterns against exact values for a few chosen settings and against general
 * rules over thousands of seeds. The generator is called through static functions and gives equal
 * patterns for equal settings, so a failing seed can be repeated. The rules cover step and event
 * counts, octave changes between neighbours, note lengths and accents. Neighbours are compared
 * across the loop seam too, because the pattern repeats.
 */
#include "arp/SourcePatternGenerator.h"
#include "arp/SeededRandom.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
using marlume::arp::SeededRandom;
using marlume::arp::SourcePatternGenerator;
using marlume::arp::SourcePatternSettings;
using marlume::arp::SourcePatternSnapshot;

// Rounds because triplet steps such as 1/3 beat are not exact in binary, and truncation could land
// one step too low.
int stepOf (const SourcePatternSnapshot& pattern, int event)
{
    return (int)std::llround (pattern.events[(size_t)event].startBeat / pattern.stepBeats);
}

SourcePatternSettings varied (std::uint32_t seed)
{
    SourcePatternSettings s;
    s.seed = seed * 2654435761u;
    s.rateIndex = (int)(seed % 8);
    s.density = (float)((seed * 37) % 101);
    s.gate = 5.0f + (float)((seed * 11) % 196);
    s.octaveRange = 1 + (int)(seed % 4);
    s.scatter = (float)((seed * 53) % 101);
    s.patternLengthIndex = (int)((seed / 8) % 4);
    s.timeSignatureNumerator = 1 + (int)((seed * 7) % 12);
    s.timeSignatureDenominator = 1 << ((seed / 3) % 6);
    return s;
}

// Four bars of 4/4 are 16 beats, or 64 steps of 0.25. The event count and seed pin the defaults,
// so changing a default shows here.
TEST (SourcePatternGenerator, DefaultSettingsIn4Of4)
{
    const auto pattern = SourcePatternGenerator::generate ({});
    EXPECT_EQ (pattern.stepBeats, 0.25);
    EXPECT_EQ (pattern.lengthBeats, 16.0);
    EXPECT_EQ (pattern.stepCount, 64);
    EXPECT_EQ (pattern.eventCount, 49);
    EXPECT_EQ (pattern.seed, 5489u);
    EXPECT_DOUBLE_EQ (pattern.events[0].lengthBeats, 0.5) << "gate 200 % of a 1/16";

    SourcePatternSettings triplets;
    triplets.rateIndex = 4;
    triplets.patternLengthIndex = 1;
    EXPECT_EQ (SourcePatternGenerator::generate (triplets).stepCount, 12) << "a bar of 1/8 triplets is 12 steps";
}

// 3 % of 16 steps is 0.48 and rounds to no hits. The length and step count must still be filled in
// for an empty pattern.
TEST (SourcePatternGenerator, HitCountsThatRoundToNothingGiveEmptyPatterns)
{
    SourcePatternSettings sparse;
    sparse.patternLengthIndex = 1;
    sparse.density = 3.0f;
    const auto empty = SourcePatternGenerator::generate (sparse);
    EXPECT_EQ (empty.eventCount, 0);
    EXPECT_EQ (empty.stepCount, 16);
    EXPECT_EQ (empty.lengthBeats, 4.0);

    sparse.density = 100.0f;
    EXPECT_EQ (SourcePatternGenerator::generate (sparse).eventCount, 16);

    // 1/32 time, half a bar of quarter notes: one step, one hit, which the
    // filler rule then removes.
    SourcePatternSettings tiny;
    tiny.timeSignatureNumerator = 1;
    tiny.timeSignatureDenominator = 32;
    tiny.patternLengthIndex = 0;
    tiny.rateIndex = 0;
    tiny.density = 50.0f;
    const auto none = SourcePatternGenerator::generate (tiny);
    EXPECT_EQ (none.lengthBeats, 0.0625);
    EXPECT_EQ (none.stepCount, 1);
    EXPECT_EQ (none.eventCount, 0);
}

TEST (SourcePatternGenerator, SingleHitGetsAFillerOnTheFarthestStep)
{
    // The seed whose rhythm rotation puts the single hit on step 5.
    std::uint32_t seed = 0;
    // Repeats the generator's own way of drawing the rotation, so a change to that stream or its
    // constant has to be made here as well.
    while (SeededRandom::step (SeededRandom::streamSeed (seed, 0x72687974u)) % 16 != 5)
        ++seed;

    SourcePatternSettings single;
    single.patternLengthIndex = 1;
    single.density = 5.0f;
    single.seed = seed;
    const auto pattern = SourcePatternGenerator::generate (single);

    ASSERT_EQ (pattern.eventCount, 2);
    EXPECT_EQ (stepOf (pattern, 0), 5);
    EXPECT_EQ (stepOf (pattern, 1), 13);
    EXPECT_EQ (pattern.events[1].velocity, 0.9f);
    EXPECT_NE (pattern.events[0].octaveOffset, pattern.events[1].octaveOffset);

    for (std::uint32_t s = 0; s < 200; ++s)
    {
        single.seed = s;
        const auto p = SourcePatternGenerator::generate (single);
        ASSERT_EQ (p.eventCount, 2);
        // Events are sorted by start, so the filler may come first: a hit on step 13 gets its
        // filler on step 5, still 8 apart.
        EXPECT_EQ (stepOf (p, 1) - stepOf (p, 0), 8) << "half the pattern apart, seed " << s;
    }
}

// Only 0 and 12 are available, and 12 minus the first offset gives the other one. With an odd
// count the last and first events would match when the pattern repeats.
TEST (SourcePatternGenerator, OneOctaveRangeAlternates)
{
    SourcePatternSettings s;
    s.octaveRange = 1;

    for (std::uint32_t seed = 0; seed < 300; ++seed)
    {
        s.seed = seed;
        s.density = (float)(10 + seed % 90);
        const auto p = SourcePatternGenerator::generate (s);
        ASSERT_GE (p.eventCount, 2);
        ASSERT_EQ (p.eventCount % 2, 0) << "an even count, so the seam alternates too";
        for (int e = 0; e < p.eventCount; ++e)
            EXPECT_EQ (p.events[(size_t)e].octaveOffset, e % 2 == 0 ? p.events[0].octaveOffset : 12 - p.events[0].octaveOffset);
    }
}

TEST (SourcePatternGenerator, PropertiesHoldOverManySeeds)
{
    // Index 0 collects events on beats, 1 those on half beats and 2 the rest.
    double accentSum[3]{};
    int accentCount[3]{};

    for (std::uint32_t seed = 0; seed < 2000; ++seed)
    {
        const auto settings = varied (seed);
        const auto pattern = SourcePatternGenerator::generate (settings);
        ASSERT_EQ (pattern, SourcePatternGenerator::generate (settings)) << "deterministic";

        const auto sanitised = SourcePatternGenerator::sanitise (settings);
        // Bar length in quarter-note beats: 7/8 gives 3.5.
        const auto bar = 4.0 * sanitised.timeSignatureNumerator / sanitised.timeSignatureDenominator;
        ASSERT_GE (pattern.stepCount, 1);
        ASSERT_LE (pattern.stepCount, 128);
        ASSERT_LE (pattern.eventCount, pattern.stepCount);
        EXPECT_EQ (pattern.seed, sanitised.seed);

        for (int e = 0; e < pattern.eventCount; ++e)
        {
            const auto& event = pattern.events[(size_t)e];
            const auto& next = pattern.events[(size_t)(e + 1) % (size_t)pattern.eventCount];
            SCOPED_TRACE (testing::Message() << "seed " << seed << " event " << e);

            EXPECT_GE (event.startBeat, 0.0);
            EXPECT_LT (event.startBeat, pattern.lengthBeats);
            if (e > 0)
            {
                EXPECT_GT (event.startBeat, pattern.events[(size_t)e - 1].startBeat);
            }
            // A single event would be its own neighbour across the seam, so the comparison needs
            // at least two.
            if (pattern.eventCount > 1)
            {
                EXPECT_NE (event.octaveOffset, next.octaveOffset) << "neighbours, across the seam too";
            }
            EXPECT_LE (std::abs (event.octaveOffset), sanitised.octaveRange >= 3 ? 24 : 12);
            EXPECT_EQ (event.octaveOffset % 12, 0);
            EXPECT_EQ (event.probability, 1.0f);
            EXPECT_DOUBLE_EQ (event.lengthBeats, sanitised.gate * pattern.stepBeats * 0.01);

            const auto t = event.startBeat;
            if (std::abs (t - std::round (t / bar) * bar) < 1.0e-6)
            {
                EXPECT_TRUE (event.velocity == 1.0f || event.velocity == 0.9f) << "bar lines at full velocity, but for a filler";
                continue;
            }

            EXPECT_GE (event.velocity, 0.70f);
            EXPECT_LE (event.velocity, 1.00f);
            if (event.velocity == 0.9f)
                continue; // possibly a filler
            // Beat 1.5 doubles to 3, a whole number, so it is a half beat; 0.25 doubles to 0.5 and
            // falls into the rest. The tolerance absorbs rounding in triplet positions.
            const auto kind = std::abs (t - std::round (t)) < 1.0e-6 ? 0 : (std::abs (2 * t - std::round (2 * t)) < 1.0e-6 ? 1 : 2);
            accentSum[kind] += event.velocity;
            ++accentCount[kind];
        }
    }

    // Enough samples for the averages to mean something, and no division by zero below.
    ASSERT_GT (accentCount[0], 100);
    ASSERT_GT (accentCount[1], 100);
    ASSERT_GT (accentCount[2], 100);
    EXPECT_GT (accentSum[0] / accentCount[0], accentSum[1] / accentCount[1] + 0.02) << "beats above half beats";
    EXPECT_GT (accentSum[1] / accentCount[1], accentSum[2] / accentCount[2] + 0.02) << "half beats above the rest";
}

// Neighbours must differ, so the home octave can take about half of the events at most; 0.42 asks
// for a share close to that limit.
TEST (SourcePatternGenerator, ScatterSpreadsTheOctaves)
{
    // Three choices (-12, 0, 12): at scatter 0 the home octave dominates.
    int home[2]{};
    int total[2]{};
    SourcePatternSettings s;
    s.octaveRange = 2;

    for (int scatterIndex = 0; scatterIndex < 2; ++scatterIndex)
    {
        s.scatter = scatterIndex == 0 ? 0.0f : 100.0f;
        for (std::uint32_t seed = 0; seed < 200; ++seed)
        {
            s.seed = seed;
            const auto p = SourcePatternGenerator::generate (s);
            for (int e = 0; e < p.eventCount; ++e)
            {
                home[scatterIndex] += p.events[(size_t)e].octaveOffset == 0 ? 1 : 0;
                ++total[scatterIndex];
            }
        }
    }

    // Neighbours never repeat, so the home octave is at most every other note.
    EXPECT_GT ((double)home[0] / total[0], 0.42);
    EXPECT_NEAR ((double)home[1] / total[1], 1.0 / 3.0, 0.05) << "all three equally likely";
}

// NaN and negative infinity fall to the lower bound, a denominator that is not a power of two
// becomes 4, and the seed keeps its low 24 bits.
TEST (SourcePatternGenerator, SanitiseBringsEveryFieldIntoRange)
{
    SourcePatternSettings wild;
    wild.rateIndex = 99;
    wild.density = std::numeric_limits<float>::quiet_NaN();
    wild.gate = 1.0e9f;
    wild.octaveRange = -3;
    wild.scatter = -std::numeric_limits<float>::infinity();
    wild.patternLengthIndex = -1;
    wild.timeSignatureNumerator = 0;
    wild.timeSignatureDenominator = 12;
    wild.seed = 0xFF123456u;

    const auto s = SourcePatternGenerator::sanitise (wild);
    EXPECT_EQ (s.rateIndex, 7);
    EXPECT_EQ (s.density, 0.0f);
    EXPECT_EQ (s.gate, 200.0f);
    EXPECT_EQ (s.octaveRange, 1);
    EXPECT_EQ (s.scatter, 0.0f);
    EXPECT_EQ (s.patternLengthIndex, 0);
    EXPECT_EQ (s.timeSignatureNumerator, 1);
    EXPECT_EQ (s.timeSignatureDenominator, 4);
    EXPECT_EQ (s.seed, 0x123456u);

    // These functions limit the index themselves: -4 is read as 0, and 9 as the last length, four
    // bars of 3.5 beats.
    EXPECT_EQ (SourcePatternGenerator::getRateBeats (-4), 1.0);
    EXPECT_EQ (SourcePatternGenerator::getPatternLengthBeats (9, 7, 8), 14.0);
}
} // namespace
