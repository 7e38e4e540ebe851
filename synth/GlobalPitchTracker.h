#pragma once

#include "common/GlobalPitchTrackingState.h"

#include <cstdint>

namespace marlume::synth
{
/**
    The weighted pitch of the sounding voices, once per block: each voice
    weighs velocity x amplitude x output power, the weighted mean is smoothed
    with a 12 ms time constant, and the newest voice gives the latest pitch.

    Threads: audio thread only. No allocation.
*/
class GlobalPitchTracker
{
public:
    struct Contribution
    {
        float pitch = 60.0f;
        float velocity = 0.0f;
        float amplitude = 0.0f;
        float power = 0.0f;
        std::uint64_t order = 0;
    };

    /** Smoothing rate (44100 when not finite and positive); also resets. */
    void prepare (double sampleRate) noexcept;
    /** Pitch back to 60, invalid, the next valid block jumps. */
    void reset() noexcept;

    void begin() noexcept;
    void add (const Contribution& c) noexcept;
    /** Publishes the block of n samples. */
    void finish (int numSamples) noexcept;

    const fx::GlobalPitchTrackingState& getState() const noexcept { return state; }

private:
    double rate = 44100.0;
    float smoothed = 60.0f;
    bool initialised = false;
    fx::GlobalPitchTrackingState state{};

    int count = 0;
    double weightedSum = 0.0, weightSum = 0.0;
    std::uint64_t bestOrder = 0;
    float latest = 60.0f;
};
} // namespace marlume::synth
