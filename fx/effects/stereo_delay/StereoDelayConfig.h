#pragma once

#include <array>
#include <cstdint>

namespace marlume::fx
{
/** The delay's parameters as one plain record (21 words), passed by value.
    Every consumer sanitises it again with StereoDelayConfig. */
struct StereoDelayParameters
{
    float mix = 0.24f;
    float feedback = 0.35f;
    float crossFeedback = 0.2f;
    float freeTimeLeftMs = 250.0f;
    float freeTimeRightMs = 375.0f;
    float freeTimeCommonMs = 320.0f;
    float timeOffsetLeftMs = 0.0f;
    float timeOffsetRightMs = 0.0f;
    float timeOffsetCommonMs = 0.0f;
    std::int32_t syncDivisionLeft = 7;
    std::int32_t syncDivisionRight = 10;
    std::int32_t syncDivisionCommon = 9;
    float lowCutHz = 90.0f;
    float highCutHz = 10000.0f;
    float width = 1.1f;
    float ducking = 0.15f;
    bool link = false;
    bool bypass = false;
    std::int32_t timeMode = 1;  ///< 0 free, 1 sync
    std::int32_t routing = 0;   ///< 0 stereo, 1 ping-pong
    std::int32_t character = 0; ///< 0 clean, 1 bucket-brigade, 2 tape
    float characterAmount = 1.0f;
};

/** Ranges, defaults and the tempo-division table of the delay. */
struct StereoDelayConfig
{
    struct Division
    {
        int index;
        const char* label;
        double beats; ///< quarter notes
    };

    static constexpr int numDivisions = 20;
    static constexpr int fallbackDivision = 7; ///< "1/8"
    static const std::array<Division, numDivisions> divisionTable;

    /** The rates the delay works at: the real rate, up to this (8 s of line
        at the top rate still fit comfortably in memory). */
    static constexpr double maximumSampleRate = 768000.0;
    static constexpr double maximumDelaySeconds = 8.0;

    /** A rate as every part of the delay takes it: 1 .. maximumSampleRate,
        44100 when not finite. */
    static double clampSampleRate (double rate) noexcept;

    /** Non-finite floats take their defaults (offsets 0) and every word is
        brought into its range. */
    static StereoDelayParameters sanitiseParameters (StereoDelayParameters p) noexcept;

    /** The beats of a division row; rows outside the table use row 7. */
    static double beatsForDivision (int row) noexcept;
};
} // namespace marlume::fx
