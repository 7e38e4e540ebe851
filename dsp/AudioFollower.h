#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace marlume::dsp
{

/** Envelope follower of the synth output that feeds the "Audio Follower"
    modulation source.

    Peak follower in double precision: per sample x = min (max (|L|, |R|) * gain, 1),
    then y = x + (y - x) * c with the attack coefficient while x rises above y
    and the release coefficient otherwise; y stays in 0..1 and flushes to 0
    below 1e-12. Non-finite samples count as 0, so a NaN in the buffer never
    reaches the value. The follower runs only while a modulation route reads
    its source and the user has enabled it; it restarts from 0 whenever it
    turns on or off.

    Threads: prepare() and reset() on the message thread while the audio thread
    is stopped; everything else on the audio thread. No allocation.
*/
class AudioFollower
{
public:
    struct Settings
    {
        bool enabled = false;
        float attackMs = 10.0f;      // 0..5000
        float releaseMs = 100.0f;    // 0..10000
        float gainDb = 0.0f;         // -60..36
    };

    static constexpr double maximumSampleRate = 768000.0;

    /** Rate for the coefficients (min (rate, 768000), or 48000 when the rate is
        not finite or below 1); recomputes the coefficients; envelope 0. */
    void prepare (double sampleRate) noexcept;

    /** Envelope 0. */
    void reset() noexcept;

    /** True when the settings must be applied again: a new settings block
        arrived, or whether a route reads the source has changed. */
    bool needsUpdate (bool newSettingsArrived, bool sourceRequested) const noexcept
    {
        return newSettingsArrived || sourceRequested != followerRequested;
    }

    /** Sanitises and applies the settings; active = requested && enabled. */
    void applySettings (bool sourceRequested, const Settings& settings) noexcept;

    /** Follows the buffer's peak level while active. */
    void process (const juce::AudioBuffer<float>& buffer) noexcept;

    /** The value handed to the synth at the start of the next block (0..1). */
    float getValue() const noexcept            { return static_cast<float> (followerEnvelope); }

    bool isActive() const noexcept             { return followerActive; }
    bool isRequested() const noexcept          { return followerRequested; }
    double getSampleRate() const noexcept      { return followerSampleRate; }
    double getAttackCoefficient() const noexcept  { return followerAttackCoefficient; }
    double getReleaseCoefficient() const noexcept { return followerReleaseCoefficient; }
    double getGain() const noexcept            { return followerGain; }

private:
    void updateCoefficients() noexcept;

    double followerSampleRate = 48000.0;
    double followerEnvelope = 0.0;
    double followerGain = 1.0;
    double followerAttackCoefficient = 0.0;
    double followerReleaseCoefficient = 0.0;
    float followerAttackMs = 10.0f;
    float followerReleaseMs = 100.0f;
    bool followerActive = false;
    bool followerRequested = false;
};

} // namespace marlume::dsp
