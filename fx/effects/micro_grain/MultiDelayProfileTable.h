#pragma once

#include "fx/effects/micro_grain/MicroGrainEnumerations.h"

#include <array>
#include <cstdint>

namespace marlume::fx
{
/** One multi-delay algorithm and variation: its tap pattern, its time warp,
    its filter layout and the ranges the activity, repeats and shape settings
    move inside. */
struct MultiDelayProfile
{
    struct Range
    {
        float low, high;
    };
    struct CountRange
    {
        std::uint8_t low, high;
    };

    const char* name;
    std::uint8_t algorithm;
    std::uint8_t variation;
    std::uint8_t patternIndex;        ///< row of `microGrainPatterns`
    std::uint8_t warpMode;            ///< 0 none, 1 towards smoothstep, 2 early, 3 late, 4 sigmoid
    std::uint8_t filterKind;          ///< 0..4, see `MultiTapWarpEngine::filterForTap`
    std::uint8_t weightMode;          ///< 0 fixed weights, 1 spread by activity, 2 half rate by activity
    std::array<float, 4> rateWeights; ///< of the playback rates 0.5, 1, 2 and 4
    CountRange tapCount;
    float tapCountExponent;
    CountRange sliceSpan;
    float sliceSpanExponent;
    Range tapRepeatGain;
    float tapRepeatGainExponent;
    Range tapDecay;
    Range lengthFraction;
    Range warpAmount;
    Range timingJitter;
    Range panJitter;
    float cutoffLowHz;
    float cutoffHighHz;
    Range resonance;
    Range filterAmount;
    Range halfRateWeight;
    float level;
};

/** A multi-delay profile placed by the settings. */
struct MultiDelayResolvedProfile
{
    const MultiDelayProfile* profile = nullptr;
    const char* name = "";
    std::uint8_t patternIndex = 9;
    std::uint8_t warpMode = 0;
    std::uint8_t filterKind = 0;
    std::uint8_t weightMode = 0;
    std::array<float, 4> rateWeights{0.0f, 1.0f, 0.0f, 0.0f}; ///< sum 1
    std::int64_t tapCount = 4;
    std::int64_t sliceSpan = 1;
    float tapRepeatGain = 0.0f;
    float tapDecay = 1.0f;
    float lengthFraction = 1.0f;
    float warpAmount = 0.0f;
    float timingJitter = 0.0f;
    float panJitter = 0.0f;
    float cutoffLowHz = 1000.0f;
    float cutoffHighHz = 18000.0f;
    float resonance = 0.0f;
    float filterAmount = 0.0f;
    float level = 1.0f;
};

/** The eight multi-delay profiles (Tap Grid A..D, Time Bend A..D). */
struct MultiDelayProfileTable
{
    static const std::array<MultiDelayProfile, 8> profiles;

    /** Any thread, pure: the row of the algorithm (Time Bend, else Tap Grid)
        and variation (0..3, else 0) placed by the settings, each clamped to
        0..1 (non-finite: 0). */
    static MultiDelayResolvedProfile resolve (MicroGrainAlgorithm algorithm, MicroGrainVariation variation, float activity, float repeats, float shape) noexcept;
};
} // namespace marlume::fx
