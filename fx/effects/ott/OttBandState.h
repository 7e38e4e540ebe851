#pragma once

#include "fx/effects/ott/OttBandSpec.h"

namespace marlume::fx
{
/**
    The dynamics of one band: a peak envelope, the two gain computers, gain
    smoothing and the transient guard. The processor feeds it the band's
    stereo-linked peak (after the input gain) once per sample and applies the
    gain it returns.

    Per sample:
    - the envelope follows the peak with the attack coefficient while the
      peak is above it and the release coefficient otherwise; levelDb is its
      level, floored at -160 dB;
    - upward gain: (T - level) × upward slope below the knee around the lower
      threshold T, at most maxUpwardGainDb, and 0 once the band has been
      silent (peak at most the smallest normal float) for 2 ms, so silence is
      never raised;
    - downward gain: -(level - U) × downward slope above the knee around the
      upper threshold U;
    - both knees are quadratic, 2 × knee wide in the denominator, and meet the
      straight parts at threshold ± knee / 2;
    - the sum is smoothed with a 2.5 ms one-pole;
    - transient guard: a fast peak hold (20 ms decay) that runs more than
      twice above the envelope means a transient the slow envelope has not
      caught yet. The guard takes back the part of the upward gain that the
      held peak's own level would not get, blended in with a smoothstep of
      how far the hold is above twice the envelope, and decays in 10 ms.
      Only positive (upward) gain is ever reduced by it.

    configure() runs once per block with the block's thresholds, factors and
    time scale; it does not touch the signal state.

    Threads: audio thread after prepare (message thread); no allocation.
*/
class OttBandState
{
public:
    /** The smallest normal float: a band peak at or below it counts as silence. */
    static constexpr float silenceLevel = 1.17549435e-38f;
    static constexpr float floorDb = -160.0f;

    /** Message thread. Rate max (sampleRate, 8000) and the times that depend on it. */
    void prepare (double hostSampleRate) noexcept;

    /** Per block. Thresholds in dB; factors are 1 - slope (1: no compression);
        timeScale multiplies the band table's attack and release times. */
    void configure (const OttBandSpec& spec, float belowThresholdDb, float aboveThresholdDb,
                    float upwardFactor, float downwardFactor, float timeScale) noexcept;

    /** Zeroes envelope, gains and guard; level -160; the band counts as silent. */
    void clear() noexcept;

    /** One sample: the band's linked peak in, the applied gain in dB out. */
    float process (float peak) noexcept;

    /** Upward gain of the static curve for a level (no silence rule). */
    float upwardGainFor (float levelDb) const noexcept;

    /** Downward gain (≤ 0) of the static curve for a level. */
    float downwardGainFor (float levelDb) const noexcept;

    double getSampleRate() const noexcept { return bandSampleRate; }
    int getHoldSamples() const noexcept { return holdSamples; }
    float getLowerThresholdDb() const noexcept { return lowerThreshold; }
    float getUpperThresholdDb() const noexcept { return upperThreshold; }
    float getUpwardSlope() const noexcept { return upwardSlope; }
    float getDownwardSlope() const noexcept { return downwardSlope; }
    float getAttackCoefficient() const noexcept { return attackCoefficient; }
    float getReleaseCoefficient() const noexcept { return releaseCoefficient; }

    float getEnvelope() const noexcept { return envelope; }
    float getLevelDb() const noexcept { return levelDb; }
    float getUpwardGainDb() const noexcept { return upwardGainDb; }
    float getDownwardGainDb() const noexcept { return downwardGainDb; }
    float getSmoothedGainDb() const noexcept { return smoothedGainDb; }
    float getAppliedGainDb() const noexcept { return appliedGainDb; }
    float getGuardDb() const noexcept { return guardDb; }
    bool isActive() const noexcept { return silentSamples < holdSamples; }

    /** Silent past the hold, no gain, peak hold or guard left, the envelope
        at or under the -160 dB floor: a peak of 0 then returns 0 dB and
        changes nothing but the envelope's decay. */
    bool isQuiet() const noexcept;

    /** While quiet: what process (0) does numSamples times (the envelope's
        decay only). */
    void stepQuiet (int numSamples) noexcept;

    /** The one-pole coefficient of a time constant: exp (-1 / (seconds × rate)). */
    static float coefficientFor (double seconds, double sampleRate) noexcept;

    /** An attack or release time in seconds from milliseconds: 0.1 s when not
        finite, 50 µs below 0.05 ms, at most 5 s. */
    static double envelopeSeconds (float milliseconds) noexcept;

private:
    void stepEnvelope (float peak) noexcept;

    double bandSampleRate = 48000.0;
    float maxUpwardGainDb = 36.0f;
    float gainSmoothing = 0.0f;
    float upwardSlope = 0.0f, downwardSlope = 0.0f;
    float attackCoefficient = 0.0f, releaseCoefficient = 0.0f;

    float envelope = 0.0f;
    float levelDb = floorDb;
    float upwardGainDb = 0.0f, downwardGainDb = 0.0f;
    float targetGainDb = 0.0f, smoothedGainDb = 0.0f, appliedGainDb = 0.0f;
    int holdSamples = 96;
    int silentSamples = 96;
    float peakHold = 0.0f, peakHoldDecay = 0.0f;
    float guardDb = 0.0f, guardDecay = 0.0f;

    // Effective thresholds and the knee edges around them.
    float lowerThreshold = -40.8f, upperThreshold = -33.8f;
    float lowerKneeStart = 0.0f, lowerKneeEnd = 0.0f, upperKneeStart = 0.0f, upperKneeEnd = 0.0f;
    float lowerKneeSpan = 12.0f, upperKneeSpan = 12.0f; // 2 × knee
};
} // namespace marlume::fx
