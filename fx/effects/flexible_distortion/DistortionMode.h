#pragma once

#include <array>
#include <cstdint>

namespace marlume::fx
{
/** The nine shapes of the flexible distortion, in the order of the host's
    mode choice. */
enum class DistortionMode : std::uint8_t
{
    softClip = 0,
    hardClip = 1,
    tube = 2,
    diode = 3,
    fold = 4,
    rectify = 5,
    asymmetric = 6,
    bitCrush = 7,
    downsample = 8
};

inline constexpr int numDistortionModes = 9;

/** The mode choice's captions, by mode. */
inline constexpr std::array<const char*, numDistortionModes> distortionModeNames{
    "Soft Clip", "Hard Clip", "Tube", "Diode", "Fold", "Rectify", "Asymmetric", "Bit Crush", "Downsample"};

/** Any value outside 0..8 is Soft Clip. */
constexpr DistortionMode toDistortionMode (int value) noexcept
{
    return value >= 0 && value < numDistortionModes ? static_cast<DistortionMode> (value) : DistortionMode::softClip;
}

/** Bit Crush and Downsample run their shaper at the host rate and alias by
    design; the others run oversampled. */
constexpr bool runsAtBaseRate (DistortionMode mode) noexcept
{
    return mode == DistortionMode::bitCrush || mode == DistortionMode::downsample;
}

/** The three modes with a circuit model behind the shaper. */
constexpr bool isAnalogueMode (DistortionMode mode) noexcept
{
    return mode == DistortionMode::tube || mode == DistortionMode::diode || mode == DistortionMode::asymmetric;
}
} // namespace marlume::fx
