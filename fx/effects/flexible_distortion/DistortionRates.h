#pragma once

#include <algorithm>
#include <cmath>

namespace marlume::fx::distortion
{
/** The rate the distortion's filters and dynamics run at: the host's own
    rate, so that every cutoff and time constant holds at any rate, only held
    to 8..768 kHz to keep the buffers it sizes bounded; not finite or not
    positive, 44.1 kHz. */
inline double sanitisedRate (double sampleRate) noexcept
{
    return std::isfinite (sampleRate) && sampleRate > 0.0 ? std::clamp (sampleRate, 8000.0, 768000.0) : 44100.0;
}

/** The nearest whole number of samples to seconds · rate (halves away from zero), at least 1. */
inline int samplesFor (double seconds, double rate) noexcept
{
    return std::max (1, (int)std::lround (seconds * rate));
}

/** 0 for magnitudes below 1e-25, so that decaying states never go denormal. */
inline float flush (float x) noexcept
{
    return std::abs (x) < 1.0e-25f ? 0.0f : x;
}

/** A linear ramp that advances once per sample before use. */
struct Ramp
{
    float current = 0.0f, target = 0.0f, step = 0.0f;
    int remaining = 0;

    void set (float value) noexcept
    {
        current = target = value;
        step = 0.0f;
        remaining = 0;
    }

    void retarget (float value, int samples) noexcept
    {
        target = value;
        remaining = std::max (1, samples);
        step = (value - current) / (float)remaining;
    }

    float advance() noexcept
    {
        if (remaining > 0)
        {
            current += step;
            if (--remaining == 0)
                current = target;
        }
        return current;
    }

    bool isActive() const noexcept { return remaining > 0; }
};
} // namespace marlume::fx::distortion
