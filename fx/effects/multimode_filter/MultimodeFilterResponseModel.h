#pragma once

#include "fx/MultimodeFilterTelemetryBank.h"

#include <array>
#include <cstddef>

namespace marlume::fx
{
/** A multimode filter slot's response curve for the editor. */
struct MultimodeFilterResponseSnapshot
{
    struct Point
    {
        float frequencyHz = 20.0f;
        float magnitudeDb = 0.0f;
    };

    static constexpr std::size_t numPoints = 256;
    static constexpr std::size_t maxPeaks = 64;

    std::array<Point, numPoints> points{}; ///< log-spaced from minHz to maxHz
    std::array<Point, maxPeaks> peaks{};   ///< marked peaks (formants, comb harmonics)
    std::size_t peakCount = 0;
    float minHz = 20.0f, maxHz = 20000.0f;
    float cutoffPosition = 0.0f;          ///< knob cutoff, 0..1 on the log axis
    float effectiveCutoffPosition = 0.0f; ///< the running cutoff, 0..1 on the log axis
    MultimodeFilterTelemetrySnapshot telemetry;
};

/**
    The magnitude response of a multimode filter slot for display, from the
    state it last published. The curves are closed-form approximations of the
    audio cores (second-order sections for the state-variable modes, a
    Butterworth magnitude with a Gaussian resonance bump over octaves for
    LP 18 and LP 36, an ideal feedback comb, three band-pass formants), not
    measurements; their constants are the display's own.

    Pure functions: no state, no allocation; any thread.
*/
struct MultimodeFilterResponseModel
{
    static MultimodeFilterResponseSnapshot calculate (const MultimodeFilterTelemetrySnapshot& snapshot, float minHz, float maxHz) noexcept;

    /** The response at one frequency in dB (−96..36), mix and bypass included. */
    static float magnitudeDecibels (const MultimodeFilterTelemetrySnapshot& snapshot, float frequencyHz) noexcept;

    /** The three formants' combined linear magnitude at a frequency. */
    static float formantMagnitude (const MultimodeFilterTelemetrySnapshot& snapshot, float frequencyHz) noexcept;

    static void populatePeaks (MultimodeFilterResponseSnapshot& response) noexcept;
};
} // namespace marlume::fx
