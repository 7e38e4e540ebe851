#pragma once

#include "common/GlobalPitchTrackingState.h"
#include "fx/effects/multimode_filter/FxFilterMode.h"

#include <algorithm>
#include <cmath>

namespace marlume::fx
{
/**
    The conventions every core of the multimode filter shares: the sanitised
    sample rate sr′ (44.1..192 kHz, 44.1 kHz when unusable), the highest
    cutoff min(0.45 · sr′, 20 kHz) (10 kHz for the comb), the warped
    frequency coefficient of the trapezoidal state-variable stage, ramp
    lengths in samples, and the effective cutoff that the knob, its
    modulation in semitones and key tracking make together.

    Pure functions; any thread.
*/
struct MultimodeFilterConfig
{
    static constexpr float defaultCutoffHz = 8000.0f;
    static constexpr float lowestCutoffHz = 20.0f;
    static constexpr float combHighestHz = 10000.0f;
    static constexpr float semitoneRange = 120.0f;

    /** The rate every coefficient is computed from: the host's own rate, only
        held to 8 kHz .. 768 kHz (which bounds the comb's buffers); not finite
        or not positive → 44.1 kHz. */
    static double sanitiseSampleRate (double sampleRate) noexcept;

    static constexpr double lowestSampleRate = 8000.0;
    static constexpr double highestSampleRate = 768000.0;

    /** min(0.45 · sr′, 20000) for an already sanitised rate. */
    static float highestCutoffHz (double sanitisedRate) noexcept;

    /** The limit of a mode: the comb stops at 10 kHz. */
    static float highestCutoffHz (double sanitisedRate, FxFilterMode mode) noexcept;

    /** Not finite → min(limit, 8000); below 20 → 20; above the limit → the limit. */
    static float sanitiseCutoff (float cutoffHz, float limitHz) noexcept;

    /** tan(π · min(f / sr′, 0.45)) in double precision; 0 for a negative ratio. */
    static float warpedCoefficient (float frequencyHz, double sanitisedRate) noexcept;

    /** The nearest whole number of samples to seconds · sr′, at least 1. */
    static int rampSamples (double seconds, double sanitisedRate) noexcept;

    /** The note key tracking follows: the weighted note while it is valid,
        else the latest note; 60 when neither is finite. */
    static float trackedNote (const GlobalPitchTrackingState& pitch) noexcept;

    /** Semitones key tracking moves the cutoff by: keyTrack (0..1) times the
        tracked note's distance from 60 (the note limited to 0..127). */
    static float keyTrackingSemitones (const GlobalPitchTrackingState& pitch, float keyTrack) noexcept;

    /** The knob cutoff moved by the semitone offset (±120) and key tracking,
        limited to 20 Hz..the mode's highest cutoff at the (raw) sample rate. */
    static float effectiveCutoffHz (float cutoffHz, float semitoneOffset, const GlobalPitchTrackingState& pitch,
                                    float keyTrack, FxFilterMode mode, double sampleRate) noexcept;

    // Both run several times per sample in every core: defined here so they inline.

    /** A sample entering a core: non-finite → 0, then clamped to ±32. */
    static float sanitiseInput (float x) noexcept { return std::isfinite (x) ? std::clamp (x, -32.0f, 32.0f) : 0.0f; }

    /** Magnitudes below 1e-25 are stored as 0 (no denormals in filter state). */
    static float flushTiny (float x) noexcept { return std::abs (x) < 1.0e-25f ? 0.0f : x; }
};
} // namespace marlume::fx
