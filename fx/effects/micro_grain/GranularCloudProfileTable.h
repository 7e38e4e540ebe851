#pragma once

#include "fx/effects/micro_grain/MicroGrainEnumerations.h"

#include <array>
#include <cstdint>

namespace marlume::fx
{
/** One granular algorithm and variation: the ranges the activity, repeats
    and shape settings move inside. */
struct GranularCloudProfile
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
    std::uint8_t positionMode;
    std::uint8_t onsetCurve;
    std::uint8_t pitchMode;
    Range grainLengthMs;
    float lengthShapeExponent;
    Range overlap;
    CountRange grainCount;
    Range cloudSpanGrains;
    CountRange sliceSpan;
    Range positionSpread;
    Range positionJitter;
    Range panSpread;
    Range resonance;
    Range filterAmount;
    Range onsetJitter;
    float reverseChance;
    float onsetCurveExponent;
    float level;
    float retriggerIntervalMs;
    std::uint8_t windowShape;
    std::uint8_t filterMode;
};

/** A profile placed by the settings. */
struct GranularCloudResolvedProfile
{
    const GranularCloudProfile* profile = nullptr;
    const char* name = "";
    std::uint8_t positionMode = 0;
    std::uint8_t onsetCurve = 0;
    std::uint8_t pitchMode = 0;
    float grainLengthMs = 0.0f;
    float overlap = 0.0f;
    std::int64_t grainCount = 0;
    float cloudSpanGrains = 0.0f;
    std::int64_t sliceSpan = 1;
    float positionSpread = 0.0f;
    float positionJitter = 0.0f;
    float panSpread = 0.0f;
    float resonance = 0.0f;
    float filterAmount = 0.0f;
    float onsetJitter = 0.0f;
    float reverseChance = 0.0f;
    float onsetCurveExponent = 1.0f;
    float level = 1.0f;
    float retriggerIntervalMs = 0.0f;
    std::uint8_t windowShape = 0;
    std::uint8_t filterMode = 0;
};

/** The twelve granular profiles (Cloud Veil, Depth Stream, Onset Cascade; A..D). */
struct GranularCloudProfileTable
{
    static const std::array<GranularCloudProfile, 12> profiles;

    /** Pure: the row of the algorithm (3..5, else 3) and variation (0..3, else 0) placed by the clamped settings. */
    static GranularCloudResolvedProfile resolve (MicroGrainAlgorithm algorithm, MicroGrainVariation variation, float activity, float repeats, float shape) noexcept;
};
} // namespace marlume::fx
