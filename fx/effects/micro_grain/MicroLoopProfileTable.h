#pragma once

#include "fx/effects/micro_grain/MicroGrainAlgorithmTables.h"

#include <array>
#include <cstdint>

namespace marlume::fx
{
/** A micro-loop profile (rows 0..11 of the variation profiles) placed by
    the activity, repeats and shape settings. */
struct MicroLoopResolvedProfile
{
    const char* name = "";
    const MicroGrainVariationProfile* profile = nullptr;
    std::int64_t voiceCount = 1; ///< 1..10, 1..8 for Rate Glide
    std::int64_t sliceSpan = 1;  ///< 1..16
    std::uint8_t cycleCount = 1; ///< 1..16
    float attackShare = 0.0f;    ///< 0..0.48
    float releaseShare = 0.01f;  ///< 0.01..0.98
    float spread = 0.0f;         ///< 0..1
    float toneDepth = 0.0f;      ///< 0..1
    float level = 1.0f;          ///< 0.25..1.25
};

/** The twelve micro-loop profiles (Layer Weave, Slice Chain, Rate Glide; A..D). */
struct MicroLoopProfileTable
{
    static const std::array<const char*, 12> names;

    /** Any thread; pure. The row of the algorithm (0..2, else 0) and
        variation (0..3, else 0), each range read through its curve at the
        clamped setting (non-finite as 0); release reads 1 - shape. */
    static MicroLoopResolvedProfile resolve (MicroGrainAlgorithm algorithm, MicroGrainVariation variation, float activity, float repeats, float shape) noexcept;
};
} // namespace marlume::fx
