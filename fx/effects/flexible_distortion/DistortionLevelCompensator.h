#pragma once

#include "common/OnePoleSmoother.h"
#include "fx/effects/flexible_distortion/DistortionMode.h"

namespace marlume::fx
{
/**
    Lowers the wet level by a mode-, drive- and bias-dependent amount so that
    more drive adds colour rather than loudness (Tube at full drive −21.8 dB;
    Downsample is never compensated). The gain glides with a 60 ms one-pole.

    Threads: prepare anywhere before use; the rest on the audio thread.
*/
class DistortionLevelCompensator
{
public:
    void prepare (double sampleRate, DistortionMode mode, float drive, float bias) noexcept;

    /** A new mode, drive or bias (sanitised) sets a new target gain. */
    void setControls (DistortionMode mode, float drive, float bias) noexcept;

    /** The gain jumps to its target. */
    void reset() noexcept { gainCurrent = gainTarget; }

    /** The next sample's gain. */
    float nextGain() noexcept
    {
        dsp::OnePoleSmoother::approach (gainCurrent, gainTarget, smoothingCoefficient);
        return gainCurrent;
    }

    /** The glide has come to rest: every nextGain returns the current gain. */
    bool isAtRest() const noexcept { return gainCurrent + (gainTarget - gainCurrent) * smoothingCoefficient == gainCurrent; }
    float getCurrentGain() const noexcept { return gainCurrent; }

    bool isEnabled() const noexcept { return enabled; }
    float getTargetGain() const noexcept { return gainTarget; }

    /** The compensation in dB for a mode, drive (0..1) and bias (−1..1). */
    static float compensationDb (DistortionMode mode, float drive, float bias) noexcept;

private:
    double sampleRate = 44100.0;
    float gainCurrent = 1.0f, gainTarget = 1.0f;
    float smoothingCoefficient = 1.0f;
    float drive = 0.0f, bias = 0.0f;
    DistortionMode mode = DistortionMode::softClip;
    bool enabled = false;
};
} // namespace marlume::fx
