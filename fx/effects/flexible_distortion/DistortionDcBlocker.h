#pragma once

#include "fx/effects/flexible_distortion/DistortionFastMath.h"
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

    /** The pole's glide has come to rest: every sample of processBlock uses the current pole. */
    bool isAtRest() const noexcept { return poleCurrent + (poleTarget - poleCurrent) * smoothingCoefficient == poleCurrent; }

    /** Both channels' states as stereo frames (left in lanes 0 and 2, right in 1 and 3). */
    struct Lanes
    {
        distortion::Float4 x1, y1;
    };

    Lanes loadLanes() const noexcept
    {
        return {distortion::Float4{stateLeft.x1, stateRight.x1, stateLeft.x1, stateRight.x1},
                distortion::Float4{stateLeft.y1, stateRight.y1, stateLeft.y1, stateRight.y1}};
    }

    void storeLanes (const Lanes& s) noexcept
    {
        stateLeft = {s.x1[0], s.y1[0]};
        stateRight = {s.x1[1], s.y1[1]};
    }

    float getPole() const noexcept { return poleCurrent; }

    /** One sample of one channel (a float) or of a stereo frame (lanes),
        the same operations on each: a non-finite input counts as 0; a
        non-finite output clears the state and gives 0; an output below
        1e-25 clears the output state and gives 0. The input's step is
        taken on its own first: a constant input then adds exactly 0 and the
        output decays to 0, where adding the level before taking it off again
        would round and hold the output at an ulp of the level for good. */
    template <typename T>
    __attribute__ ((always_inline)) static T step (T& x1, T& y1, T x, float pole) noexcept
    {
        namespace lanes = distortion::lanes;
        x = lanes::finiteOrZero (x);
        const T y = pole * y1 + (x - x1);
        const auto finite = y - y == 0.0f;
        x1 = lanes::select (finite, x, lanes::splat<T> (0.0f));
        y1 = lanes::select (finite & (lanes::magnitude (y) >= 1.0e-25f), y, lanes::splat<T> (0.0f));
        return y1;
    }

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
