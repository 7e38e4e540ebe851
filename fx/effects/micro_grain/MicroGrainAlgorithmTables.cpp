/*
 * Builds the variation profile table at compile time and answers lookups into it and into the
 * registry and specification tables. Three row builders fill only the columns their kind of engine
 * uses and pass them to one common function that lays out the full row. Lookups find entries by
 * position, so the tables must stay in the order of the algorithm values, with the variations in
 * sequence inside each algorithm. Out-of-range values fall back to entry 0 instead of reading past
 * a table.
 */
#include "fx/effects/micro_grain/MicroGrainAlgorithmTables.h"

namespace marlume::fx
{
namespace
{
using R = MicroGrainProfileRange;

// Low and high are both 0, so the column reads as 0 at any setting; the exponent of 1 has no
// effect on that.
constexpr R none{0.0f, 0.0f, 1.0f};

/** The columns an engine reads; the rest stay 0. */
struct Columns
{
    R voiceCount = none;
    R sliceSpan = none;
    R cycleCount = none;
    R attackShare = none;
    R releaseShare = none;
    R spread = none;
    R toneDepth = none;
    R reverseChance = none;
    R crush = none;
    std::uint8_t priorityOffset = 0;
    // The only column whose default is not zero, so a row that sets nothing still has a level of
    // 1.
    float level = 1.0f;
};

// The values are matched to the fields by position. Many neighbouring columns share one type, so
// two swapped entries would still compile; keep this list in step with the struct when either
// changes.
constexpr MicroGrainVariationProfile makeRow (int algorithm, int variation, const Columns& c)
{
    return {
        static_cast<std::uint8_t> (algorithm),
        static_cast<std::uint8_t> (variation),
        {0, 0},
        c.voiceCount,
        c.sliceSpan,
        c.cycleCount,
        none,
        c.attackShare,
        c.releaseShare,
        c.spread,
        c.toneDepth,
        none,
        c.reverseChance,
        c.crush,
        {0.0f, 0.0f, 0.0f, 0.0f},
        0,
        c.priorityOffset,
        {0, 0},
        {0.0f, 0.0f},
        c.level,
    };
}

/** A micro-loop row: the three counts and the activity columns share one
    exponent per setting; attack and release span 0.005..0.42 and 0.04..0.95. */
constexpr MicroGrainVariationProfile microLoopRow (int algorithm, int variation, float voicesHigh, float spanHigh, float activityCurve, float cyclesHigh, float repeatsCurve, float shapeCurve, float reverseHigh, float level)
{
    // A range runs from low to high along setting ^ curve. For row 0, six voices with curve 0.82
    // at activity 0.5 give 1 + 5 * 0.566, about 3.8 before any rounding. An exponent below 1
    // raises the count early in the setting's travel, one above 1 holds it back.
    Columns c;
    c.voiceCount = {1.0f, voicesHigh, activityCurve};
    c.sliceSpan = {1.0f, spanHigh, activityCurve};
    c.cycleCount = {1.0f, cyclesHigh, repeatsCurve};
    c.attackShare = {0.005f, 0.42f, shapeCurve};
    // Attack and release take the same curve, so one shape setting moves both together, each
    // within its own limits.
    c.releaseShare = {0.04f, 0.95f, shapeCurve};
    c.spread = {0.02f, 1.0f, activityCurve};
    c.toneDepth = {0.0f, 1.0f, activityCurve};
    c.reverseChance = {0.0f, reverseHigh, 1.0f};
    c.level = level;
    return makeRow (algorithm, variation, c);
}

/** A glitch row: steps, span and pan share one curve; reverse and crush are linear. */
constexpr MicroGrainVariationProfile glitchRow (int algorithm, int variation, float stepsHigh, float spanHigh, float curve, float reverseHigh, float crushHigh, int priorityOffset, float gain)
{
    // Cycle count, attack, release and tone depth are not set here and so stay at 0 for glitch
    // rows.
    Columns c;
    c.voiceCount = {1.0f, stepsHigh, curve};
    c.sliceSpan = {1.0f, spanHigh, curve};
    c.spread = {0.02f, 1.0f, curve};
    c.reverseChance = {0.0f, reverseHigh, 1.0f};
    c.crush = {0.0f, crushHigh, 1.0f};
    // Narrowed to eight bits, so the argument must be within 0..255. The highest sum with a base
    // priority in the table is 204 + 18 = 222, which still fits a byte.
    c.priorityOffset = static_cast<std::uint8_t> (priorityOffset);
    c.level = gain;
    return makeRow (algorithm, variation, c);
}

/** Granular and multi-delay rows: their engines read tables of their own. */
constexpr MicroGrainVariationProfile otherEngineRow (int algorithm, int variation)
{
    // These rows hold no tuning, but they must be present: without them the rows of later
    // algorithms would move and the lookup by position would return the wrong ones.
    return makeRow (algorithm, variation, Columns{});
}
} // namespace

// clang-format off
const std::array<MicroGrainVariationProfile, microGrainVariationProfileCount> microGrainVariationProfiles{ {
    //           alg var voices span  act.  cycles rep.  shape  reverse level
    microLoopRow (0, 0,  6.0f,  4.0f, 0.82f,  8.0f, 0.85f, 1.15f, 0.04f, 0.86f),
    microLoopRow (0, 1,  6.0f,  5.0f, 0.88f,  9.0f, 0.82f, 1.1f,  0.06f, 0.9f),
    microLoopRow (0, 2,  8.0f,  5.0f, 0.78f,  7.0f, 0.9f,  1.0f,  0.03f, 0.78f),
    microLoopRow (0, 3, 10.0f,  7.0f, 0.72f, 10.0f, 0.78f, 0.92f, 0.24f, 0.76f),
    microLoopRow (1, 0,  5.0f,  5.0f, 0.92f,  8.0f, 0.86f, 1.1f,  0.0f,  0.92f),
    microLoopRow (1, 1,  7.0f,  7.0f, 0.82f, 10.0f, 0.8f,  1.0f,  0.18f, 0.84f),
    microLoopRow (1, 2,  8.0f,  9.0f, 0.76f,  9.0f, 0.84f, 0.9f,  0.1f,  0.8f),
    microLoopRow (1, 3, 10.0f, 12.0f, 0.7f,  12.0f, 0.74f, 0.82f, 0.34f, 0.72f),
    microLoopRow (2, 0,  4.0f,  3.0f, 0.9f,   6.0f, 0.92f, 1.25f, 0.0f,  0.9f),
    microLoopRow (2, 1,  5.0f,  4.0f, 0.84f,  8.0f, 0.84f, 1.15f, 0.06f, 0.86f),
    microLoopRow (2, 2,  7.0f,  5.0f, 0.76f, 10.0f, 0.78f, 1.0f,  0.16f, 0.8f),
    microLoopRow (2, 3,  9.0f,  7.0f, 0.68f, 12.0f, 0.72f, 0.88f, 0.34f, 0.74f),

    otherEngineRow (3, 0), otherEngineRow (3, 1), otherEngineRow (3, 2), otherEngineRow (3, 3),
    otherEngineRow (4, 0), otherEngineRow (4, 1), otherEngineRow (4, 2), otherEngineRow (4, 3),
    otherEngineRow (5, 0), otherEngineRow (5, 1), otherEngineRow (5, 2), otherEngineRow (5, 3),

    //         alg var steps  span  curve  reverse crush  prio gain
    glitchRow (6, 0,  4.0f,  4.0f, 0.92f, 0.04f, 0.0f,  10, 0.94f),
    glitchRow (6, 1,  6.0f,  6.0f, 0.82f, 0.18f, 0.0f,   8, 0.88f),
    glitchRow (6, 2,  8.0f,  8.0f, 0.72f, 0.3f,  0.04f,  6, 0.82f),
    glitchRow (6, 3, 12.0f, 12.0f, 0.62f, 0.48f, 0.48f,  4, 0.74f),
    glitchRow (7, 0,  3.0f,  3.0f, 1.1f,  0.0f,  0.0f,  18, 1.0f),
    glitchRow (7, 1,  5.0f,  5.0f, 0.9f,  0.24f, 0.0f,  16, 0.92f),
    glitchRow (7, 2,  7.0f,  8.0f, 0.76f, 0.34f, 0.06f, 14, 0.84f),
    glitchRow (7, 3, 12.0f, 12.0f, 0.62f, 0.52f, 0.62f, 12, 0.74f),
    glitchRow (8, 0,  4.0f,  4.0f, 0.96f, 0.0f,  0.0f,  12, 0.94f),
    glitchRow (8, 1,  6.0f,  7.0f, 0.84f, 0.16f, 0.0f,  10, 0.86f),
    glitchRow (8, 2,  8.0f, 10.0f, 0.72f, 0.26f, 0.04f,  8, 0.8f),
    glitchRow (8, 3, 12.0f, 16.0f, 0.6f,  0.4f,  0.58f,  6, 0.72f),

    otherEngineRow (9, 0),  otherEngineRow (9, 1),  otherEngineRow (9, 2),  otherEngineRow (9, 3),
    otherEngineRow (10, 0), otherEngineRow (10, 1), otherEngineRow (10, 2), otherEngineRow (10, 3),
} };
// clang-format on

const MicroGrainVariationProfile& microGrainVariationProfile (std::uint8_t algorithm, std::uint8_t variation) noexcept
{
    // Each value falls back on its own, so algorithm 12 with variation 2 gives row 2, not row 0.
    const int a = algorithm < microGrainAlgorithmCount ? algorithm : 0;
    const int v = variation < microGrainVariationCount ? variation : 0;
    // Algorithm 7, variation 2 gives 7 * 4 + 2 = 30, the third row of that algorithm's four.
    return microGrainVariationProfiles[static_cast<std::size_t> (a * microGrainVariationCount + v)];
}

const MicroGrainAlgorithmRegistryEntry& microGrainRegistryEntry (MicroGrainAlgorithm algorithm) noexcept
{
    const auto index = static_cast<std::size_t> (algorithm);
    // The reference points into a table with static lifetime, so callers may keep it.
    return microGrainAlgorithmRegistry[index < microGrainAlgorithmRegistry.size() ? index : 0];
}

MicroGrainFamily microGrainFamilyOf (MicroGrainAlgorithm algorithm) noexcept
{
    const auto index = static_cast<std::size_t> (algorithm);
    // Read from the specification table, whose family is already the enumeration; the registry
    // holds it as a plain number.
    return microGrainAlgorithmSpecifications.algorithms[index < microGrainAlgorithmCount ? index : 0].family;
}

juce::String microGrainSettingDisplayName (MicroGrainAlgorithm algorithm, MicroGrainVariation variation)
{
    // Keeps the letter within A to D; a variation past the end shows as A, in line with the
    // profile lookup.
    const auto v = static_cast<int> (variation) < microGrainVariationCount ? static_cast<int> (variation) : 0;
    // The trailing zero ends the text, since the letter is appended as a C string.
    const char letter[2] = {static_cast<char> ('A' + v), 0};
    return juce::String (microGrainRegistryEntry (algorithm).displayName) + " " + letter;
}
} // namespace marlume::fx
