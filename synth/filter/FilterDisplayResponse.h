#pragma once

#include "synth/filter/FilterTypes.h"

#include <algorithm>
#include <cmath>

namespace marlume::synth
{
/**
    The drawn response of the voice filters: a closed-form picture of each of
    the nine types, never a running filter. Slopes of 12 to 36 dB per octave,
    a resonance bump at the cutoff that narrows as resonance rises, the comb's
    harmonic peaks and three vowel formants that the cutoff moves two octaves
    either way. The voice filter itself (VoiceFilter) is the reference: the
    three ladders are drawn with their own stages' response, so their corner
    shows where it is heard, some 1.2 octaves below the cutoff on which their
    resonance peaks.

    Pure functions: any thread, no allocation.
*/
struct FilterDisplayResponse
{
    /** Linear magnitude (1 = 0 dB, not clamped) of `type` at `frequencyHz`.
        Resonance 0..1, drive 0..24 used as a plain number; the vowel position
        (0..4) and the sample rate matter only for Formant. Values outside 0..8
        read as a resonant two-pole low-pass; non-finite inputs read as 0 (a
        cutoff that is not positive as 8 Hz, a frequency as the cutoff). */
    static float magnitude (FilterType type, float frequencyHz, float cutoffHz, float resonance, float drive,
                            float vowelPosition, float sampleRate) noexcept;

    /** Inverts a drawn coordinate: the normalised value v (0..1) whose
        coordinateOf (v) equals `coordinate`. A monotonic mapping is bisected
        (22 evaluations after the two ends, the coordinate clamped into the
        mapping's range). A mapping that moves less than a quarter pixel over
        the whole range falls back to the pointer: startValue plus `direction`
        (+1 or −1) times the distance from startCoordinate over `span` pixels,
        clamped to 0..1. */
    template <typename CoordinateOf>
    static float findValueForCoordinate (CoordinateOf&& coordinateOf, float coordinate, float startValue, float startCoordinate,
                                         float span, float direction)
    {
        const auto a = coordinateOf (0.0f);
        const auto b = coordinateOf (1.0f);
        if (! std::isfinite (coordinate))
            return std::clamp (std::isfinite (startValue) ? startValue : 0.0f, 0.0f, 1.0f);

        if (! (std::abs (b - a) >= 0.25f))
        {
            const auto moved = startValue + direction * (coordinate - startCoordinate) / std::max (span, 1.0f);
            return std::clamp (std::isfinite (moved) ? moved : startValue, 0.0f, 1.0f);
        }

        const auto c = std::clamp (coordinate, std::min (a, b), std::max (a, b));
        const auto rising = b > a;
        float lo = 0.0f, hi = 1.0f;
        for (int i = 0; i < 22; ++i)
        {
            const auto m = 0.5f * (lo + hi);
            if ((c > coordinateOf (m)) == rising)
                lo = m;
            else
                hi = m;
        }
        return 0.5f * (lo + hi);
    }
};

/** The display model the filter analyzer draws with (FilterDisplayResponse::magnitude). */
inline float synthFilterDisplayMagnitude (FilterType type, float frequencyHz, float cutoffHz, float resonance, float drive,
                                          float vowelPosition, float sampleRate) noexcept
{
    return FilterDisplayResponse::magnitude (type, frequencyHz, cutoffHz, resonance, drive, vowelPosition, sampleRate);
}
} // namespace marlume::synth
