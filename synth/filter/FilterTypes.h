#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

/*
    The value types that the voice filter, its cores, the synth voices and the
    engine exchange. FilterParameters and the menu order of the types live in
    synth/SynthControlBlock.h with the rest of the per-block settings.
*/
namespace marlume::synth
{
/** The nine voice filter types; stored as a 32-bit int. */
enum class FilterType : std::int32_t
{
    lowPass12 = 0, // state-variable stage, low-pass output
    lowPass24 = 1, // four-pole ladder
    highPass = 2,  // state-variable stage, high-pass output
    bandPass = 3,  // state-variable stage, band-pass output
    notch = 4,     // state-variable stage, notch output
    lowPass18 = 5, // three-pole ladder
    lowPass36 = 6, // six-pole ladder
    comb = 7,
    formant = 8,
};

inline constexpr int numFilterTypes = 9;

/** Any value that is not below 9, compared unsigned (so every negative value
    too), is taken as LP 24. */
constexpr FilterType toFilterType (std::int32_t value) noexcept
{
    return static_cast<std::uint32_t> (value) < static_cast<std::uint32_t> (numFilterTypes)
               ? static_cast<FilterType> (value)
               : FilterType::lowPass24;
}

constexpr FilterType sanitiseFilterType (FilterType type) noexcept
{
    return toFilterType (static_cast<std::int32_t> (type));
}

/** Types 0 to 6 can run on the analog cores; comb and formant always run clean. */
constexpr bool filterTypeHasAnalogCore (FilterType type) noexcept
{
    return static_cast<std::int32_t> (sanitiseFilterType (type)) < 7;
}

/** The per-side part of the filter modulation (an LFO with stereo phase, say),
    so that left and right can be filtered differently. */
struct FilterStereoModulationOffsets
{
    float cutoffLeft = 0.0f;     // octaves, -8..8
    float cutoffRight = 0.0f;    // octaves, -8..8
    float resonanceLeft = 0.0f;  // added to the resonance, -1..1
    float resonanceRight = 0.0f; // added to the resonance, -1..1
    float driveLeft = 0.0f;      // dB, -24..24
    float driveRight = 0.0f;     // dB, -24..24

    /** Every field within its range; a NaN field becomes 0. */
    FilterStereoModulationOffsets clamped() const noexcept
    {
        const auto limit = [] (float value, float bound) noexcept
        { return std::isnan (value) ? 0.0f : std::clamp (value, -bound, bound); };

        return {limit (cutoffLeft, 8.0f), limit (cutoffRight, 8.0f),
                limit (resonanceLeft, 1.0f), limit (resonanceRight, 1.0f),
                limit (driveLeft, 24.0f), limit (driveRight, 24.0f)};
    }
};

/** One stereo sample out of the filter. */
struct FilterStereoSample
{
    float left = 0.0f;
    float right = 0.0f;
};
} // namespace marlume::synth
