#pragma once

#include <array>

/*
    The voice filters' cutoff knob curve: a knob position 0..1 maps to 8 Hz .. 20 kHz along six
    log-linear segments, each given a fixed share of the knob's travel so that the musically busy
    middle range (200 Hz to 6 kHz) gets most of it. The cutoff parameters' normalisable range and
    every modulation of the cutoff use these two functions; the voices read the same curve through
    LookupTable (FilterCutoffLookupTable.h). Pure apart from the one-time static initialisation of
    the logarithm table; safe on any thread, the audio thread included.
*/
namespace marlume::parameters::filterCutoffMapping
{
inline constexpr int numKnots = 7;

/** Knot positions 0, 11/58, 20/58, 29/58, 38/58, 47/58, 1. */
inline constexpr std::array<float, numKnots> positions {
    0.0f, 11.0f / 58.0f, 20.0f / 58.0f, 29.0f / 58.0f, 38.0f / 58.0f, 47.0f / 58.0f, 1.0f
};

/** Knot frequencies in Hz: 8, 46, 215, 586, 1700, 6000, 20000. */
inline constexpr std::array<float, numKnots> frequenciesHz { 8.0f, 46.0f, 215.0f, 586.0f, 1700.0f, 6000.0f, 20000.0f };

/** Natural logarithms of the knot frequencies (single precision), built once on first use. */
const std::array<float, numKnots>& logarithmicValuesHz() noexcept;

/** Cutoff in Hz of a knob position (clamped to 0..1; NaN reads as 0). */
float valueFromPosition (float position) noexcept;

/** Knob position 0..1 of a cutoff in Hz (clamped to 8..20000; NaN reads as 8 Hz). */
float positionFromValue (float hz) noexcept;
} // namespace marlume::parameters::filterCutoffMapping
