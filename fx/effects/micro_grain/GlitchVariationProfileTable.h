#pragma once

#include "fx/effects/micro_grain/MicroGrainEnumerations.h"

#include <array>
#include <cstdint>

namespace marlume::fx
{
/** The glitch engine's settings as the processor writes them once per block. */
struct GlitchReconstructionSettings
{
    MicroGrainAlgorithm algorithm = MicroGrainAlgorithm::blockShift; ///< 6..8, others read as Block Shift
    MicroGrainVariation variation = MicroGrainVariation::a;          ///< 0..3, others read as A
    std::uint8_t holdEnabled = 0;                                    ///< 1: play the hold bank when it is ready
    std::uint64_t seed = 0;                                          ///< the slot seed
    std::uint32_t stepSamples = 0;                                   ///< step length; 0 derives it from `repeats`
    float activity = 0.5f;                                           ///< 0..1, non-finite -> 0
    float repeats = 0.5f;                                            ///< 0..1, non-finite -> 0
    float shape = 0.5f;                                              ///< 0..1, non-finite -> 0
};

/** One row of the glitch variation table: the engine's own choices per
    algorithm and variation (the trigger kinds read the shared variation
    profiles for their step counts, pans and chances). */
struct GlitchVariationProfile
{
    const char* name; ///< "Block Shift A" .. "Step Slice D"
    std::uint8_t algorithm;
    std::uint8_t variation;
    std::uint8_t reorderMode;                ///< block order: 0 rotation, 1 evens then odds, 2 outside in, 3 shuffle
    std::uint8_t slicePickMode;              ///< which recent slice a step reads: 0 cycle, 1 stride, 2 ping-pong, 3 random
    std::uint8_t auxiliaryMode;              ///< carried; read by nothing
    std::uint8_t filterSweepMode;            ///< 0 none, 1 closing low-pass, 2 opening thinning, 3 random alternating
    std::array<float, 4> ratioWeights;       ///< for the playback ratios 0.5, 1, 2, 4
    float overlapLow, overlapHigh;           ///< by shape
    float drop, repeat, shorten;             ///< chances at activity 1
    float attackLow, attackHigh;             ///< voice attack share, by shape
    float releaseLow, releaseHigh;           ///< voice release share, by shape
    float gateAttackMs, gateReleaseMs;       ///< the dry-interrupt gate before shape and repeats scale them
    float filterAmountLow, filterAmountHigh; ///< by activity
    float filterLowHz, filterHighHz;         ///< the sweep's range
    float reverseScale, crushScale;          ///< scale the shared table's reverse and crush chances
};

/** A row placed by activity (a), repeats (r) and shape (s). */
struct GlitchResolvedProfile
{
    const GlitchVariationProfile* profile = nullptr;
    std::uint8_t reorderMode = 0;
    std::uint8_t slicePickMode = 0;
    std::uint8_t auxiliaryMode = 0; ///< never read
    std::uint8_t filterSweepMode = 0;
    std::array<float, 4> ratioWeights{};
    float overlap = 0.0f;         ///< lerp by s
    float dropChance = 0.0f;      ///< drop × a
    float repeatChance = 0.0f;    ///< repeat × a
    float shortenChance = 0.0f;   ///< shorten × a
    float attackFraction = 0.0f;  ///< lerp by s
    float releaseFraction = 0.0f; ///< lerp by s
    float gateAttackMs = 0.0f;    ///< × (0.82 + 0.36 s)
    float gateReleaseMs = 0.0f;   ///< × (0.72 + 0.6 r)
    float filterAmount = 0.0f;    ///< lerp by a
    float filterLowHz = 0.0f;
    float filterHighHz = 0.0f;
    float reverseScale = 0.0f;
    float crushScale = 0.0f;
};

/** The twelve glitch rows, Block Shift A .. Step Slice D; row = variation +
    4 × (algorithm − 6). Any thread: constant data and pure functions. */
struct GlitchVariationProfileTable
{
    static const std::array<GlitchVariationProfile, 12> profiles;

    /** The row of settings already sanitised by the engine (algorithm 6..8,
        variation 0..3, amounts 0..1). */
    static GlitchResolvedProfile resolve (const GlitchReconstructionSettings& settings) noexcept;
};
} // namespace marlume::fx
