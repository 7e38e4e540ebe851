#pragma once

#include "arp/SourcePatternSettings.h"

#include <array>
#include <cstdint>

namespace marlume::arp
{
/** One step of a generated source pattern. */
struct SourcePatternStep
{
    bool active = false;        // false: the step rests
    std::int8_t octave = 0;     // octaves above the lane's note, 0..octaveRange - 1

    friend bool operator== (const SourcePatternStep&, const SourcePatternStep&) = default;
};

/**
    One generated source pattern: a plain value made on the audio thread by
    SourcePatternGenerator::generate and copied into the generative
    arpeggiator. Fixed size, so it can be made and copied without allocating.

    A default-constructed snapshot is empty (no steps): the state before the
    first pattern arrives.
*/
struct SourcePatternSnapshot
{
    /** Four bars of 32/4 in 1/32 notes; longer patterns are cut at this length. */
    static constexpr std::int32_t maximumSteps = 1024;

    SourcePatternSettings settings {};      // the sanitised settings the pattern was made from
    double stepLengthBeats = 0.25;          // quarter-note beats per step
    float gateFraction = 2.0f;              // note length in steps, 0.05..2
    std::int32_t stepCount = 0;             // 0..maximumSteps; steps past it are unused
    std::array<SourcePatternStep, maximumSteps> steps {};

    friend bool operator== (const SourcePatternSnapshot&, const SourcePatternSnapshot&) = default;
};
} // namespace marlume::arp
