/*
 * Turns raw delay settings into values the engine can use without further range checks. Floats
 * pass through one helper and division rows through another, and the beat lookup shares the row
 * helper, so it also accepts rows that were never sanitised. Nothing here keeps state, so calls
 * may come in any order.
 */
#include "fx/effects/stereo_delay/StereoDelayConfig.h"

#include <algorithm>
#include <cmath>

namespace marlume::fx
{
// Rows are fetched by position, so the order must match the index field. A T row lasts 2/3 of its
// plain note and a D row 3/2: 1/8 is 0.5 beats, 1/8T 1/3 and 1/8D 0.75.
const std::array<StereoDelayConfig::Division, StereoDelayConfig::numDivisions> StereoDelayConfig::divisionTable{{
    {0, "1/64", 0.0625},
    {1, "1/64T", 1.0 / 24.0},
    {2, "1/32", 0.125},
    {3, "1/32T", 1.0 / 12.0},
    {4, "1/16", 0.25},
    {5, "1/16T", 1.0 / 6.0},
    {6, "1/16D", 0.375},
    {7, "1/8", 0.5},
    {8, "1/8T", 1.0 / 3.0},
    {9, "1/8D", 0.75},
    {10, "1/4", 1.0},
    {11, "1/4T", 2.0 / 3.0},
    {12, "1/4D", 1.5},
    {13, "1/2", 2.0},
    {14, "1/2T", 4.0 / 3.0},
    {15, "1/2D", 3.0},
    {16, "1/1", 4.0},
    {17, "1/1T", 8.0 / 3.0},
    {18, "1/1D", 6.0},
    {19, "2/1", 8.0},
}};

namespace
{
float clampOrDefault (float value, float low, float high, float fallback) noexcept
{
    // The finite test comes first because NaN would pass through clamp unchanged; infinities also
    // take the fallback, not the nearer bound.
    return std::clamp (std::isfinite (value) ? value : fallback, low, high);
}

std::int32_t divisionRow (std::int32_t row) noexcept
{
    // As unsigned, a negative row becomes huge (-1 turns into 4294967295), so one comparison
    // rejects both ends.
    return static_cast<std::uint32_t> (row) < static_cast<std::uint32_t> (StereoDelayConfig::numDivisions) ? row : StereoDelayConfig::fallbackDivision;
}
} // namespace

double StereoDelayConfig::clampSampleRate (double rate) noexcept
{
    return std::isfinite (rate) ? std::clamp (rate, 1.0, maximumSampleRate) : 44100.0;
}

StereoDelayParameters StereoDelayConfig::sanitiseParameters (StereoDelayParameters p) noexcept
{
    const StereoDelayParameters d;
    p.mix = clampOrDefault (p.mix, 0.0f, 1.0f, d.mix);
    p.feedback = clampOrDefault (p.feedback, 0.0f, 1.0f, d.feedback);
    p.crossFeedback = clampOrDefault (p.crossFeedback, 0.0f, 1.0f, d.crossFeedback);
    p.freeTimeLeftMs = clampOrDefault (p.freeTimeLeftMs, 1.0f, 8000.0f, d.freeTimeLeftMs);
    p.freeTimeRightMs = clampOrDefault (p.freeTimeRightMs, 1.0f, 8000.0f, d.freeTimeRightMs);
    p.freeTimeCommonMs = clampOrDefault (p.freeTimeCommonMs, 1.0f, 8000.0f, d.freeTimeCommonMs);
    p.timeOffsetLeftMs = clampOrDefault (p.timeOffsetLeftMs, -8000.0f, 8000.0f, 0.0f);
    p.timeOffsetRightMs = clampOrDefault (p.timeOffsetRightMs, -8000.0f, 8000.0f, 0.0f);
    p.timeOffsetCommonMs = clampOrDefault (p.timeOffsetCommonMs, -8000.0f, 8000.0f, 0.0f);
    p.syncDivisionLeft = divisionRow (p.syncDivisionLeft);
    p.syncDivisionRight = divisionRow (p.syncDivisionRight);
    p.syncDivisionCommon = divisionRow (p.syncDivisionCommon);
    p.highCutHz = clampOrDefault (p.highCutHz, 500.0f, 22000.0f, d.highCutHz);
    // Needs the high cut already sanitised in the line above. With a high cut of 1000 Hz, a low
    // cut of 2000 drops to 800; the ceiling is never under 400, so the 20 Hz minimum holds.
    p.lowCutHz = std::min (clampOrDefault (p.lowCutHz, 20.0f, 2000.0f, d.lowCutHz), 0.8f * p.highCutHz);
    p.width = clampOrDefault (p.width, 0.0f, 2.0f, d.width);
    p.ducking = clampOrDefault (p.ducking, 0.0f, 1.0f, d.ducking);
    p.timeMode = p.timeMode != 0 ? 1 : 0;
    // Unlike timeMode, where any non-zero value means 1, an unknown routing or character falls
    // back to 0.
    p.routing = static_cast<std::uint32_t> (p.routing) < 2u ? p.routing : 0;
    p.character = static_cast<std::uint32_t> (p.character) < 3u ? p.character : 0;
    p.characterAmount = clampOrDefault (p.characterAmount, 0.0f, 1.0f, d.characterAmount);
    return p;
}

double StereoDelayConfig::beatsForDivision (int row) noexcept
{
    return divisionTable[static_cast<size_t> (divisionRow (row))].beats;
}
} // namespace marlume::fx
