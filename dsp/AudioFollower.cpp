/*
 * Turns blocks of audio into one smoothed level, carried from block to block in the envelope.
 * Coefficients depend on both the sample rate and the times, so prepare and applySettings each
 * store their part and recompute them from the members. Until applySettings activates the
 * follower, process leaves the envelope alone.
 */
#include "dsp/AudioFollower.h"

#include "common/SampleSanitiser.h"

#include <algorithm>
#include <cmath>

namespace marlume::dsp
{
namespace
{
// The share of the distance to the target left after one sample: 10 ms at 48000 Hz is 480 samples,
// so exp(-1/480), about 0.9979. A time of 0 gives 0, an instant jump, and avoids dividing by zero.
double coefficientFor (float timeMs, double sampleRate) noexcept
{
    return timeMs <= 0.0f ? 0.0 : std::exp (-1.0 / (static_cast<double> (timeMs) * sampleRate * 0.001));
}

double magnitudeOrZero (float sample) noexcept
{
    return std::isfinite (sample) ? std::abs (static_cast<double> (sample)) : 0.0;
}
} // namespace

void AudioFollower::prepare (double sampleRate) noexcept
{
    followerSampleRate = std::isfinite (sampleRate) && sampleRate >= 1.0 ? std::min (sampleRate, maximumSampleRate)
                                                                          : 48000.0;
    updateCoefficients();
    followerEnvelope = 0.0;
}

void AudioFollower::reset() noexcept
{
    followerEnvelope = 0.0;
}

void AudioFollower::updateCoefficients() noexcept
{
    followerAttackCoefficient = coefficientFor (followerAttackMs, followerSampleRate);
    followerReleaseCoefficient = coefficientFor (followerReleaseMs, followerSampleRate);
}

void AudioFollower::applySettings (bool sourceRequested, const Settings& settings) noexcept
{
    followerRequested = sourceRequested;
    followerAttackMs = SampleSanitiser::clampedOr (settings.attackMs, 0.0f, 5000.0f, 10.0f);
    followerReleaseMs = SampleSanitiser::clampedOr (settings.releaseMs, 0.0f, 10000.0f, 100.0f);
    followerGain = std::pow (10.0, static_cast<double> (SampleSanitiser::clampedOr (settings.gainDb, -60.0f, 36.0f, 0.0f)) / 20.0);
    updateCoefficients();

    const auto active = followerRequested && settings.enabled;

    // followerActive still holds the previous state here, so this must run before it is
    // overwritten. A follower that stays on keeps its envelope through a settings change.
    if (! active || ! followerActive)
        followerEnvelope = 0.0;

    followerActive = active;
}

void AudioFollower::process (const juce::AudioBuffer<float>& buffer) noexcept
{
    const auto numSamples = buffer.getNumSamples();

    if (! followerActive || buffer.getNumChannels() < 1 || numSamples < 1)
        return;

    const auto* left = buffer.getReadPointer (0);
    // Mono reads the left channel twice, which leaves the maximum unchanged.
    const auto* right = buffer.getNumChannels() >= 2 ? buffer.getReadPointer (1) : left;
    auto y = followerEnvelope;

    for (int i = 0; i < numSamples; ++i)
    {
        const auto x = std::min (std::max (magnitudeOrZero (left[i]), magnitudeOrZero (right[i])) * followerGain, 1.0);
        const auto c = x > y ? followerAttackCoefficient : followerReleaseCoefficient;
        y = std::clamp (x + (y - x) * c, 0.0, 1.0);

        // A release towards silence shrinks by a constant factor and would otherwise linger in
        // ever smaller values.
        if (y < 1.0e-12)
            y = 0.0;
    }

    followerEnvelope = y;
}

} // namespace marlume::dsp
