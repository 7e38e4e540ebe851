#pragma once

#include "fx/effects/flexible_distortion/DistortionMode.h"

#include <cstdint>

namespace marlume::fx
{
/**
    The wet lane's DC blocker: a one-pole, one-zero high-pass whose cutoff
    depends on the mode (6 Hz for the clean shapers, up to 18 Hz for Rectify,
    which makes the most DC). A mode change glides the pole with a 40 ms
    one-pole. A plain value: the lane copies it for its transient snapshot.

    Threads: prepare anywhere before use; the rest on the audio thread.
*/
class DistortionDcBlocker
{
public:
    /** Rate (sanitised), the mode's pole at once, states cleared. */
    void prepare (double sampleRate, DistortionMode mode) noexcept;

    /** A new mode's pole becomes the target the pole glides to. */
    void setMode (DistortionMode mode) noexcept;

    void reset() noexcept;

    /** Two buffers in place. */
    void processBlock (float* left, float* right, int numSamples) noexcept;

    bool isEnabled() const noexcept { return enabled; }

    static float cutoffFor (DistortionMode mode) noexcept;

private:
    struct ChannelState
    {
        float x1 = 0.0f, y1 = 0.0f;
    };

    static float processChannel (ChannelState& s, float x, float pole) noexcept;
    float poleFor (DistortionMode mode) const noexcept;

    ChannelState stateLeft, stateRight;
    double sampleRate = 44100.0;
    float cutoffHz = 6.0f;
    float poleCurrent = 1.0f, poleTarget = 1.0f;
    float smoothingCoefficient = 1.0f;
    std::uint8_t mode = 0;
    bool enabled = false;
};
} // namespace marlume::fx
