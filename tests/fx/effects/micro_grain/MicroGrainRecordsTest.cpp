/*
 * Pins the micro-grain data tables, the default scheduled event and the keyed random draws to
 * literal expected values, so an edit to a table row, a default or the mixing arithmetic shows up
 * as a failed comparison. The table tests check that a row's position agrees with the ids stored
 * in it, then sample single cells. The random test starts from the raw 64-bit mix and works
 * outwards to the float, double and index draws derived from it. No state passes between the
 * tests, so they can run in any order.
 */
#include "fx/effects/micro_grain/DeterministicEventRandom.h"
#include "fx/effects/micro_grain/MicroGrainAlgorithmTables.h"
#include "fx/effects/micro_grain/MicroGrainScheduledEvent.h"

#include <gtest/gtest.h>

#include <limits>

namespace marlume::fx
{
TEST (MicroGrainTables, RegistryFamiliesAndNames)
{
    // Indexed by algorithm number in the loop below, so it needs one entry per algorithm, in
    // registry order.
    const std::uint8_t priorities[] = {176, 180, 172, 142, 146, 160, 188, 204, 192, 152, 156};
    for (int a = 0; a < microGrainAlgorithmCount; ++a)
    {
        const auto& row = microGrainAlgorithmRegistry[static_cast<std::size_t> (a)];
        const auto& spec = microGrainAlgorithmSpecifications.algorithms[static_cast<std::size_t> (a)];
        EXPECT_EQ (row.algorithm, a);
        EXPECT_EQ (row.behaviour, a);
        EXPECT_EQ (row.basePriority, priorities[a]);
        EXPECT_EQ (row.family, static_cast<std::uint8_t> (spec.family));
        EXPECT_STREQ (row.displayName, spec.displayName);
        EXPECT_EQ (static_cast<int> (spec.algorithm), a);
    }

    EXPECT_EQ (microGrainFamilyOf (MicroGrainAlgorithm::rateGlide), MicroGrainFamily::microLoop);
    EXPECT_EQ (microGrainFamilyOf (MicroGrainAlgorithm::cloudVeil), MicroGrainFamily::granularCloud);
    EXPECT_EQ (microGrainFamilyOf (MicroGrainAlgorithm::stepSlice), MicroGrainFamily::glitch);
    EXPECT_EQ (microGrainFamilyOf (MicroGrainAlgorithm::timeBend), MicroGrainFamily::multiDelay);
    // 200 is past the last algorithm, so the lookup has to fall back to a family instead of
    // indexing with it.
    EXPECT_EQ (microGrainFamilyOf (static_cast<MicroGrainAlgorithm> (200)), MicroGrainFamily::microLoop);

    EXPECT_EQ (microGrainSettingDisplayName (MicroGrainAlgorithm::cloudVeil, MicroGrainVariation::a), "Cloud Veil A");
    EXPECT_EQ (microGrainSettingDisplayName (MicroGrainAlgorithm::blockShift, MicroGrainVariation::a), "Block Shift A");
    EXPECT_EQ (microGrainSettingDisplayName (MicroGrainAlgorithm::tapGrid, MicroGrainVariation::d), "Tap Grid D");

    EXPECT_STREQ (microGrainAlgorithmSpecifications.triggerSourceLabels[1], "MIDI");
    EXPECT_STREQ (microGrainAlgorithmSpecifications.timeModeLabels[1], "Free");
    EXPECT_STREQ (microGrainAlgorithmSpecifications.spaceModeLabels[3], "Ambient");
}

TEST (MicroGrainTables, VariationProfilesAreIndexedByAlgorithmAndVariation)
{
    for (int i = 0; i < microGrainVariationProfileCount; ++i)
    {
        const auto& row = microGrainVariationProfiles[static_cast<std::size_t> (i)];
        // Four consecutive rows belong to each algorithm: row 14 must hold algorithm 3, variation
        // 2.
        EXPECT_EQ (row.algorithm, i / 4) << i;
        EXPECT_EQ (row.variation, i % 4) << i;
    }

    // Out-of-range values read as 0.
    EXPECT_EQ (&microGrainVariationProfile (11, 2), &microGrainVariationProfiles[2]);
    // Only the bad argument is replaced: variation 7 becomes 0 while algorithm 3 stands, giving
    // row 3 * 4 + 0 = 12. Comparing addresses proves that the table's own row comes back, not an
    // equal copy.
    EXPECT_EQ (&microGrainVariationProfile (3, 7), &microGrainVariationProfiles[12]);

    // A few cells of each engine's rows, where a slipped column would show.
    const auto& weaveD = microGrainVariationProfile (MicroGrainAlgorithm::layerWeave, MicroGrainVariation::d);
    EXPECT_EQ (weaveD.voiceCount.high, 10.0f);
    EXPECT_EQ (weaveD.sliceSpan.high, 7.0f);
    EXPECT_EQ (weaveD.cycleCount.curve, 0.78f);
    EXPECT_EQ (weaveD.attackShare.curve, 0.92f);
    EXPECT_EQ (weaveD.releaseShare.low, 0.04f);
    EXPECT_EQ (weaveD.reverseChance.high, 0.24f);
    EXPECT_EQ (weaveD.level, 0.76f);

    const auto& glideA = microGrainVariationProfile (MicroGrainAlgorithm::rateGlide, MicroGrainVariation::a);
    EXPECT_EQ (glideA.attackShare.curve, 1.25f);
    EXPECT_EQ (glideA.cycleCount.high, 6.0f);

    const auto& breakC = microGrainVariationProfile (MicroGrainAlgorithm::signalBreak, MicroGrainVariation::c);
    EXPECT_EQ (breakC.voiceCount.high, 7.0f);
    EXPECT_EQ (breakC.sliceSpan.high, 8.0f);
    EXPECT_EQ (breakC.crush.high, 0.06f);
    EXPECT_EQ (breakC.priorityOffset, 14);
    EXPECT_EQ (breakC.level, 0.84f);

    const auto& stepD = microGrainVariationProfile (MicroGrainAlgorithm::stepSlice, MicroGrainVariation::d);
    EXPECT_EQ (stepD.sliceSpan.high, 16.0f);
    EXPECT_EQ (stepD.spread.curve, 0.6f);
    EXPECT_EQ (stepD.reverseChance.high, 0.4f);
    EXPECT_EQ (stepD.priorityOffset, 6);
}

TEST (MicroGrainScheduledEvent, DefaultsAreTheBaseEvent)
{
    const MicroGrainScheduledEvent e;
    EXPECT_EQ (e.behaviour, 0);
    EXPECT_EQ (e.sliceCount, 1);
    EXPECT_EQ (e.priority, 160);
    EXPECT_EQ (e.bitDepth, 24);
    EXPECT_EQ (e.playbackRate, 1.0f);
    EXPECT_EQ (e.attackFraction, 0.01f);
    EXPECT_EQ (e.releaseFraction, 0.12f);
    EXPECT_EQ (e.filterCutoffHz, 12000.0f);
    EXPECT_FALSE (e.oneShot || e.reverse || e.bitCrush);

    // The gain is not a straight line in strength: halfway between 0.45 and 1.35 would be 0.90,
    // but strength 0.5 expects 0.95. Finite values clamp to 0..1, so 5 gives the gain of 1.
    // Infinity does not clamp to the top; like NaN it gets the gain of strength 0.
    const struct
    {
        float strength, gain;
    } gains[] = {
        {0.0f, 0.72f * 0.45f},
        {0.5f, 0.72f * 0.95f},
        {1.0f, 0.72f * 1.35f},
        {5.0f, 0.72f * 1.35f},
        {-3.0f, 0.72f * 0.45f},
        {std::numeric_limits<float>::quiet_NaN(), 0.72f * 0.45f},
        {std::numeric_limits<float>::infinity(), 0.72f * 0.45f},
    };
    for (const auto& g : gains)
        EXPECT_FLOAT_EQ (MicroGrainScheduledEvent::baseGain (g.strength), g.gain) << g.strength;
}

TEST (DeterministicEventRandom, DrawsArePureFunctionsOfKeyAndSalt)
{
    // SplitMix64's published first outputs from state 0.
    EXPECT_EQ (DeterministicEventRandom::mix (0), 0xE220A8397B1DCDAFull);
    // The argument is SplitMix64's own increment, so this is the second output from state 0. It
    // holds only if mix adds the increment itself before scrambling.
    EXPECT_EQ (DeterministicEventRandom::mix (0x9E3779B97F4A7C15ull), 0x6E789E6AA1B965F4ull);

    // key 0x0123456789ABCDEF, salt 0xDC1432C593F1E400: mix = 0x0561AF8291F6018F.
    const DeterministicEventRandom random{0x0123456789ABCDEFull};
    const auto salt = 0xDC1432C593F1E400ull;
    EXPECT_EQ (DeterministicEventRandom::mix (random.key ^ salt), 0x0561AF8291F6018Full);
    // Shifting by 11 keeps 53 bits, which a double holds exactly, so the largest draw is 1 - 2^-53
    // and cannot round up to 1.
    EXPECT_EQ (random.unitDouble (salt), static_cast<double> (0x0561AF8291F6018Full >> 11) * 0x1.0p-53);
    // A float holds 24 bits exactly, hence the shift by 40; keeping more bits could let a high
    // draw round to 1.0.
    EXPECT_EQ (random.unitFloat (salt), static_cast<float> (0x0561AF8291F6018Full >> 40) * 0x1.0p-24f);
    EXPECT_EQ (random.index (salt, 7), 0u);
    // This is the mixed word modulo 1000003. Scaling the unit draw (about 0.021) by the count
    // would give about 21000 instead.
    EXPECT_EQ (random.index (salt, 1000003), 436434u);
    // A count of 0 has no valid index and must return 0 without dividing by it.
    EXPECT_EQ (random.index (salt, 0), 0u);

    // Interleaving other draws changes nothing.
    const auto first = random.unitFloat (1);
    // Salt 1 is drawn again in here too; a generator that advanced hidden state would then give a
    // different value below.
    for (std::uint64_t s = 0; s < 100; ++s)
        (void)random.unitDouble (s);
    EXPECT_EQ (random.unitFloat (1), first);

    // Draws stay inside [0, 1) over many salts.
    for (std::uint64_t s = 0; s < 10000; ++s)
    {
        // The product wraps modulo 2^64, which is well defined for unsigned values, and scatters
        // the salts over the whole 64-bit range.
        const auto d = random.unitDouble (s * 0x9E3779B97F4A7C15ull);
        const auto f = random.unitFloat (s * 0x9E3779B97F4A7C15ull);
        ASSERT_TRUE (d >= 0.0 && d < 1.0);
        ASSERT_TRUE (f >= 0.0f && f < 1.0f);
    }
}
} // namespace marlume::fx
