#pragma once

#include "fx/effects/stereo_delay/StereoDelayConfig.h"

#include <array>
#include <cstdint>

namespace marlume::fx
{
/**
    Turns the delay's time words (free milliseconds or tempo divisions, per
    channel, linked or common, plus modulation offsets) into two delay lengths
    in samples, and glides the lengths linearly over 50 ms whenever the target
    changes, restarting from wherever a running glide has got to.

    Threads: prepare and reset run in the owner's prepare and reset; the rest
    on the audio thread. Never allocates.
*/
class DelayTimeController
{
public:
    /** Sanitises the record, notes which time control changed last (when
        detectEdits) and re-resolves the target. */
    void applyParameterState (const StereoDelayParameters& parameters, bool detectEdits) noexcept;

    /** Resolves the target and starts, retargets or skips a glide. */
    void updateResolvedTarget() noexcept;

    /** The target lengths in samples for the stored words, tempo and rate. */
    std::array<double, 2> resolveTargetSamples() const noexcept;

    /** A tempo already clamped to 1..999 BPM; re-resolves in sync mode when it changed. */
    void setBeatsPerMinute (double bpm) noexcept;

    /** The rate (the real one, clamped by StereoDelayConfig); lengths jump to
        the target, no glide. */
    void prepare (double sampleRate) noexcept;

    /** Lengths jump to the target, the glide ends. */
    void reset() noexcept;

    /** One sample: the lengths in use now; advances a running glide. */
    std::array<double, 2> nextLengths() noexcept;

    const std::array<double, 2>& getTargetSamples() const noexcept { return targetSamples; }
    double getSampleRate() const noexcept { return sampleRate; }
    bool isGliding() const noexcept { return gliding; }
    int getGlideLength() const noexcept { return glideLength; }

private:
    double glideProgress() const noexcept;

    StereoDelayParameters parameters;
    std::array<double, 2> currentSamples{};
    std::array<double, 2> targetSamples{};
    std::int32_t lastEdited = 2;
    double sampleRate = 44100.0;
    double beatsPerMinute = 120.0;
    double glideSeconds = 0.05;
    std::int32_t glidePosition = 0;
    std::int32_t glideLength = 1;
    bool gliding = false;
    bool prepared = false;
};
} // namespace marlume::fx
