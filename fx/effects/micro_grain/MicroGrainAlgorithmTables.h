#pragma once

#include "fx/effects/micro_grain/MicroGrainEnumerations.h"

#include <juce_core/juce_core.h>

#include <array>
#include <cstdint>

namespace marlume::fx
{
/** One row of the algorithm registry. `auxiliaryIndex` and `auxiliaryCount`
    are carried for completeness and read by nothing in the effect. */
struct MicroGrainAlgorithmRegistryEntry
{
    std::uint8_t algorithm;
    std::uint8_t family;
    std::uint8_t behaviour; ///< copied by the engines into the events they start; equals `algorithm`
    std::uint8_t auxiliaryIndex;
    const char* displayName;
    std::uint8_t auxiliaryCount;
    std::uint8_t basePriority; ///< voice priority the engines derive their events' priority from
};

inline constexpr std::array<MicroGrainAlgorithmRegistryEntry, microGrainAlgorithmCount> microGrainAlgorithmRegistry{{
    {0, 0, 0, 1, "Layer Weave", 16, 176},
    {1, 0, 1, 2, "Slice Chain", 16, 180},
    {2, 0, 2, 5, "Rate Glide", 12, 172},
    {3, 1, 3, 4, "Cloud Veil", 64, 142},
    {4, 1, 4, 5, "Depth Stream", 48, 146},
    {5, 1, 5, 3, "Onset Cascade", 32, 160},
    {6, 2, 6, 6, "Block Shift", 16, 188},
    {7, 2, 7, 7, "Signal Break", 16, 204},
    {8, 2, 8, 8, "Step Slice", 16, 192},
    {9, 3, 9, 9, "Tap Grid", 16, 152},
    {10, 3, 10, 10, "Time Bend", 16, 156},
}};

struct MicroGrainAlgorithmSpecification
{
    MicroGrainAlgorithm algorithm;
    MicroGrainFamily family;
    const char* displayName;
};

/** The algorithms with their families and names, and the labels of the
    choice settings, as the processor and the rack page read them. */
struct MicroGrainAlgorithmSpecifications
{
    std::array<MicroGrainAlgorithmSpecification, microGrainAlgorithmCount> algorithms;
    std::array<const char*, 3> triggerSourceLabels;
    std::array<const char*, 2> timeModeLabels;
    std::array<const char*, 4> spaceModeLabels;
};

inline constexpr MicroGrainAlgorithmSpecifications microGrainAlgorithmSpecifications{
    {{
        {MicroGrainAlgorithm::layerWeave, MicroGrainFamily::microLoop, "Layer Weave"},
        {MicroGrainAlgorithm::sliceChain, MicroGrainFamily::microLoop, "Slice Chain"},
        {MicroGrainAlgorithm::rateGlide, MicroGrainFamily::microLoop, "Rate Glide"},
        {MicroGrainAlgorithm::cloudVeil, MicroGrainFamily::granularCloud, "Cloud Veil"},
        {MicroGrainAlgorithm::depthStream, MicroGrainFamily::granularCloud, "Depth Stream"},
        {MicroGrainAlgorithm::onsetCascade, MicroGrainFamily::granularCloud, "Onset Cascade"},
        {MicroGrainAlgorithm::blockShift, MicroGrainFamily::glitch, "Block Shift"},
        {MicroGrainAlgorithm::signalBreak, MicroGrainFamily::glitch, "Signal Break"},
        {MicroGrainAlgorithm::stepSlice, MicroGrainFamily::glitch, "Step Slice"},
        {MicroGrainAlgorithm::tapGrid, MicroGrainFamily::multiDelay, "Tap Grid"},
        {MicroGrainAlgorithm::timeBend, MicroGrainFamily::multiDelay, "Time Bend"},
    }},
    {"Hybrid", "MIDI", "Audio"},
    {"Sync", "Free"},
    {"Bright Room", "Dark Medium", "Large Hall", "Ambient"},
};

/** A range read through a curve: lerp (low, high, setting ^ max (curve, 0.05)). */
struct MicroGrainProfileRange
{
    float low;
    float high;
    float curve;
};

/**
    One row of the variation profiles: 42 four-byte fields. The micro-loop
    engine reads rows 0..11 and the glitch trigger kinds rows 24..35; the
    granular and multi-delay engines have tables of their own, so their rows
    here only name their algorithm and variation. The glitch kinds read some
    columns under names of their own: steps (`voiceCount`), span
    (`sliceSpan`), pan (`spread`), reverse (`reverseChance`) and gain
    (`level`). The `unused` fields are read by nothing.
*/
struct MicroGrainVariationProfile
{
    std::uint8_t algorithm;
    std::uint8_t variation;
    std::uint8_t unusedHeader[2];
    MicroGrainProfileRange voiceCount;
    MicroGrainProfileRange sliceSpan;
    MicroGrainProfileRange cycleCount;
    MicroGrainProfileRange unusedRangeA;
    MicroGrainProfileRange attackShare;
    MicroGrainProfileRange releaseShare;
    MicroGrainProfileRange spread;
    MicroGrainProfileRange toneDepth;
    MicroGrainProfileRange unusedRangeB;
    MicroGrainProfileRange reverseChance;
    MicroGrainProfileRange crush;
    float unusedFloats[4];
    std::uint8_t unusedByte;
    std::uint8_t priorityOffset; ///< glitch: added to the algorithm's base priority
    std::uint8_t unusedBytes[2];
    float unusedTail[2];
    float level;
};

static_assert (sizeof (MicroGrainVariationProfile) == 42 * 4);

inline constexpr int microGrainVariationProfileCount = microGrainAlgorithmCount * microGrainVariationCount;

/** Row algorithm × 4 + variation. */
extern const std::array<MicroGrainVariationProfile, microGrainVariationProfileCount> microGrainVariationProfiles;

/** Any thread. The row of an algorithm and variation given as raw values: an
    algorithm of 11 or more reads as 0, a variation of 4 or more as 0. */
const MicroGrainVariationProfile& microGrainVariationProfile (std::uint8_t algorithm, std::uint8_t variation) noexcept;

inline const MicroGrainVariationProfile& microGrainVariationProfile (MicroGrainAlgorithm algorithm, MicroGrainVariation variation) noexcept
{
    return microGrainVariationProfile (static_cast<std::uint8_t> (algorithm), static_cast<std::uint8_t> (variation));
}

/** Any thread. The family of an algorithm; values of 11 and more read as 0. */
MicroGrainFamily microGrainFamilyOf (MicroGrainAlgorithm algorithm) noexcept;

/** Any thread. The registry row of an algorithm; values of 11 and more read as 0. */
const MicroGrainAlgorithmRegistryEntry& microGrainRegistryEntry (MicroGrainAlgorithm algorithm) noexcept;

/** Message thread (allocates). "Cloud Veil A": the algorithm's name, a blank
    and the variation's letter. */
juce::String microGrainSettingDisplayName (MicroGrainAlgorithm algorithm, MicroGrainVariation variation);
} // namespace marlume::fx
