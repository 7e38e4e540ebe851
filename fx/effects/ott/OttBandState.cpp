/*
 * Computes the gain in dB for one compressor band from a stream of peak values. Each process call
 * updates the envelope, reads upward and downward gain from two soft-knee curves, smooths their
 * sum and then holds back upward gain on sudden peaks. prepare sets the rate-dependent constants
 * and must come before configure, which derives the envelope coefficients from that rate, and
 * before clear, which uses the hold length. Once isQuiet reports true, stepQuiet can stand in for
 * process on silent input, since just the envelope is still decaying.
 */
#include "fx/effects/ott/OttBandState.h"

#include <algorithm>
#include <cmath>

namespace marlume::fx
{
namespace
{
constexpr double gainSmoothingSeconds = 0.0025;
constexpr double silenceHoldSeconds = 0.002;
constexpr double peakHoldSeconds = 0.02;
constexpr double guardSeconds = 0.01;
constexpr float minimumKneeDb = 0.1f;
constexpr float levelFloor = 1.0e-8f; // -160 dB
constexpr float peakHoldFlush = 1.0e-24f;
constexpr float guardFlushDb = 1.0e-8f;

inline float levelOf (float linear) noexcept
{
    return std::max (OttBandState::floorDb, 20.0f * std::log10 (std::max (linear, levelFloor)));
}

inline float clampFactor (float factor) noexcept
{
    // A factor of 1 gives slope 0, so a non-finite factor switches the gain change off.
    return std::isfinite (factor) ? std::clamp (factor, 0.0f, 1.0f) : 1.0f;
}
} // namespace

float OttBandState::coefficientFor (double seconds, double sampleRate) noexcept
{
    // Share of a distance left after one sample; 1/e remains after the given time. For 2.5 ms at
    // 48000 Hz that is exp(-1/120), about 0.9917.
    return (float) std::exp (-1.0 / (seconds * sampleRate));
}

double OttBandState::envelopeSeconds (float milliseconds) noexcept
{
    if (! std::isfinite (milliseconds))
        return 0.1;
    // The 0.05 ms floor also catches zero and negative times, which would break the division in
    // coefficientFor.
    if (milliseconds < 0.05f)
        return 5.0e-5;
    return std::min (milliseconds, 5000.0f) * 0.001;
}

void OttBandState::prepare (double hostSampleRate) noexcept
{
    bandSampleRate = std::max (hostSampleRate, 8000.0);
    gainSmoothing = coefficientFor (gainSmoothingSeconds, bandSampleRate);
    // Rounded up to whole samples: 44100 Hz gives 88.2, so 89.
    holdSamples = std::max (1, (int) std::ceil (silenceHoldSeconds * bandSampleRate));
    peakHoldDecay = coefficientFor (peakHoldSeconds, bandSampleRate);
    guardDecay = coefficientFor (guardSeconds, bandSampleRate);
}

void OttBandState::configure (const OttBandSpec& spec, float belowThresholdDb, float aboveThresholdDb,
                              float upwardFactor, float downwardFactor, float timeScale) noexcept
{
    maxUpwardGainDb = spec.maxUpwardGainDb;

    // Keeps the lower threshold at least 1 dB under the upper one: -30 and -35.5 give -36.5 and
    // -35.5. The knees may still overlap, and then both curves contribute.
    lowerThreshold = std::min (belowThresholdDb, aboveThresholdDb - 1.0f);
    upperThreshold = std::max (lowerThreshold + 0.1f, aboveThresholdDb);
    const auto belowKnee = std::max (spec.belowKneeDb, minimumKneeDb);
    const auto aboveKnee = std::max (spec.aboveKneeDb, minimumKneeDb);
    lowerKneeStart = lowerThreshold - 0.5f * belowKnee;
    lowerKneeEnd = lowerThreshold + 0.5f * belowKnee;
    upperKneeStart = upperThreshold - 0.5f * aboveKnee;
    upperKneeEnd = upperThreshold + 0.5f * aboveKnee;
    lowerKneeSpan = 2.0f * belowKnee;
    upperKneeSpan = 2.0f * aboveKnee;

    attackCoefficient = coefficientFor (envelopeSeconds (spec.attackMs * timeScale), bandSampleRate);
    releaseCoefficient = coefficientFor (envelopeSeconds (spec.releaseMs * timeScale), bandSampleRate);

    upwardSlope = 1.0f - clampFactor (upwardFactor);
    downwardSlope = 1.0f - clampFactor (downwardFactor);
}

void OttBandState::clear() noexcept
{
    envelope = 0.0f;
    levelDb = floorDb;
    upwardGainDb = downwardGainDb = 0.0f;
    targetGainDb = smoothedGainDb = appliedGainDb = 0.0f;
    peakHold = 0.0f;
    guardDb = 0.0f;
    // Starts in the silent state, so no upward gain applies until a peak exceeds silenceLevel.
    silentSamples = holdSamples;
}

bool OttBandState::isQuiet() const noexcept
{
    // At or under the level floor, levelDb stays at the floor while the
    // envelope decays, and the downward curve gives 0 there for any
    // threshold configure allows (its knee starts above -90 dB).
    return silentSamples >= holdSamples && envelope <= levelFloor && levelDb == floorDb && upwardGainDb == 0.0f
           && downwardGainDb == 0.0f && targetGainDb == 0.0f && smoothedGainDb == 0.0f && appliedGainDb == 0.0f
           && peakHold == 0.0f && guardDb == 0.0f;
}

void OttBandState::stepQuiet (int numSamples) noexcept
{
    // Matches process with a zero peak for a quiet band, where the other values stay put, and
    // stops early once the envelope reaches zero.
    for (int n = 0; n < numSamples && envelope != 0.0f; ++n)
        stepEnvelope (0.0f);
}

inline void OttBandState::stepEnvelope (float peak) noexcept
{
    // A rising peak uses the attack time, a falling or equal one the release time.
    const auto c = peak > envelope ? attackCoefficient : releaseCoefficient;
    envelope = peak + c * (envelope - peak);
    if (! (envelope >= silenceLevel)) // not a positive normal float (NaN included)
        envelope = 0.0f;
}

float OttBandState::upwardGainFor (float level) const noexcept
{
    // The result is not capped here; callers limit it to maxUpwardGainDb.
    if (level <= lowerKneeStart)
        return (lowerThreshold - level) * upwardSlope;
    if (level < lowerKneeEnd)
    {
        const auto depth = lowerKneeEnd - level;
        return upwardSlope * depth * depth / lowerKneeSpan;
    }
    return 0.0f;
}

float OttBandState::downwardGainFor (float level) const noexcept
{
    // Mirror of the upward curve with a result of zero or less. With slope 0.85, threshold -30 and
    // a 6 dB knee, a level of -24 gives -5.1 dB.
    if (level >= upperKneeEnd)
        return -downwardSlope * (level - upperThreshold);
    if (level > upperKneeStart)
    {
        const auto over = level - upperKneeStart;
        return -downwardSlope * over * over / upperKneeSpan;
    }
    return 0.0f;
}

float OttBandState::process (float peak) noexcept
{
    if (peak > silenceLevel)
        silentSamples = 0;
    else if (silentSamples < holdSamples)
        ++silentSamples;
    const auto active = silentSamples < holdSamples;

    stepEnvelope (peak);
    levelDb = levelOf (envelope);

    // In silence the releasing envelope would ask for ever more upward gain, so the target drops
    // to 0 once the hold has run out.
    upwardGainDb = active ? std::min (maxUpwardGainDb, upwardGainFor (levelDb)) : 0.0f;
    downwardGainDb = downwardGainFor (levelDb);

    targetGainDb = upwardGainDb + downwardGainDb;
    smoothedGainDb = targetGainDb + gainSmoothing * (smoothedGainDb - targetGainDb);
    // The smoothing approaches 0 without a clean end; snapping it when inactive gives the exact
    // zero that isQuiet compares with.
    if (! std::isfinite (smoothedGainDb) || (! active && std::abs (smoothedGainDb) < 1.0e-8f))
        smoothedGainDb = 0.0f;

    peakHold = std::max (peakHold * peakHoldDecay, peak);
    if (! std::isfinite (peakHold) || peakHold < peakHoldFlush)
        peakHold = 0.0f;

    auto instantGuard = 0.0f;
    // The envelope lags behind a sudden peak, so its upward gain would be too high for that peak.
    // The guard starts when the held peak is more than twice the envelope.
    if (smoothedGainDb > 0.0f && peakHold > 2.0f * envelope)
    {
        const auto excess = peakHold / std::max (envelope, levelFloor) - 2.0f;
        // Fades the guard in smoothly between ratios 2 and 4. At ratio 3, p = 0.5 and the weight
        // is 0.5, so 20 dB of gain with a held gain of 0 is guarded by 10 dB.
        const auto p = std::clamp (excess * 0.5f, 0.0f, 1.0f);
        const auto heldGain = std::min (maxUpwardGainDb, upwardGainFor (20.0f * std::log10 (std::max (peakHold, levelFloor))));
        instantGuard = std::max (0.0f, smoothedGainDb - heldGain) * p * p * (3.0f - 2.0f * p);
    }

    // Rises at once and decays with guardSeconds, so the gain returns gradually after the peak.
    guardDb = std::max (guardDb * guardDecay, instantGuard);
    if (! std::isfinite (guardDb) || guardDb < guardFlushDb)
        guardDb = 0.0f;

    // The guard can cancel upward gain but never turn it into attenuation: 5 dB with a 10 dB guard
    // gives 0. Negative gain passes unchanged.
    appliedGainDb = smoothedGainDb > 0.0f ? smoothedGainDb - std::min (guardDb, smoothedGainDb) : smoothedGainDb;
    return appliedGainDb;
}
} // namespace marlume::fx
