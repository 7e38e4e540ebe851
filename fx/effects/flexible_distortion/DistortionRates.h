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
} // namespace marlume::fx::distortion
