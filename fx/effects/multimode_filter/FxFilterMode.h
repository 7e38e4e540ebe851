#pragma once

#include <cstdint>

namespace marlume::fx
{
/** The multimode filter effect's modes. Values 0..8 are the choice indices
    of the older mode parameter; the two kinds added later take 9 and 10
    (fxFilterModesInProductOrder gives the menu order). */
enum class FxFilterMode : std::uint8_t
{
    lowPass12 = 0,
    lowPass24 = 1,
    highPass12 = 2,
    highPass24 = 3,
    bandPass = 4,
    notch = 5,
    peak = 6,
    comb = 7,
    formant = 8,
    lowPass18 = 9,
    lowPass36 = 10
};

inline constexpr int numFxFilterModes = 11;

/** A stored mode value as a mode: anything above 10 is LP 24. */
constexpr FxFilterMode toFxFilterMode (int value) noexcept
{
    return value >= 0 && value < numFxFilterModes ? static_cast<FxFilterMode> (value) : FxFilterMode::lowPass24;
}

/** The filter's settings as the rack processor hands them over, in the
    order the product stores them. */
struct MultimodeFilterParameters
{
    FxFilterMode mode = FxFilterMode::lowPass24;
    std::uint8_t vowel = 0; ///< 0..4
    float cutoffHz = 8000.0f;
    float resonance = 0.18f; ///< 0..1
    float drive = 0.05f;     ///< 0..1
    float keyTrack = 0.0f;   ///< 0..1
    float mix = 1.0f;        ///< 0..1
    bool bypass = false;
};
} // namespace marlume::fx
