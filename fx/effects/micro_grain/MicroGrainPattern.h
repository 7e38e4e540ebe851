#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace marlume::fx
{
/** One step of a rhythmic pattern. Unused steps hold position -1, gain 1,
    step factor 1 and pan 0. */
struct MicroGrainPatternStep
{
    float position; ///< in pattern units from the trigger
    float gain;
    float stepFactor; ///< carried per step; the multi-tap engine does not read it
    float pan;        ///< -1..1
};

/**
    A rhythmic pattern: the first `activeStepCount` steps, in order of their
    positions, repeat every (last position + 1) units; one unit lasts `unit`
    times the engine's time step. The multi-delay profiles use rows 9..12.
*/
struct MicroGrainPattern
{
    int id;
    const char* name;
    std::array<MicroGrainPatternStep, 16> steps;
    std::uint8_t activeStepCount; ///< 1..16
    float unit;
};

inline constexpr std::size_t microGrainPatternCount = 13;

extern const std::array<MicroGrainPattern, microGrainPatternCount> microGrainPatterns;

/** Any thread. The row of a pattern index; an index of 13 or more reads row 0. */
inline const MicroGrainPattern& microGrainPattern (std::size_t index) noexcept
{
    return microGrainPatterns[index < microGrainPatternCount ? index : 0];
}
} // namespace marlume::fx
