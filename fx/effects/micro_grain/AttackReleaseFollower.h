#pragma once

#include <algorithm>
#include <cmath>

namespace marlume::fx
{
/** A one-pole level follower with separate attack and release time
    constants, as the onset and activity detectors use it. Inputs that are not
    positive and finite count as 0; a state that turns non-finite or sinks
    below 1e-25 is stored as 0, so one bad sample cannot poison the next.

    Threads: setTimes on the message thread (prepare); the rest on the audio
    thread. */
class AttackReleaseFollower
{
public:
    /** Coefficients for attack and release times in seconds at a rate in Hz;
        the value is left alone. */
    void setTimes (double attackSeconds, double releaseSeconds, double sampleRate) noexcept
    {
        attackCoefficient = coefficientFor (attackSeconds, sampleRate);
        releaseCoefficient = coefficientFor (releaseSeconds, sampleRate);
    }

    float process (float input) noexcept
    {
        const float x = (std::isfinite (input) && input > 0.0f) ? input : 0.0f;
        const float c = x > value ? attackCoefficient : releaseCoefficient;
        const float next = c * value + (1.0f - c) * x;
        value = (std::isfinite (next) && std::abs (next) >= 1.0e-25f) ? next : 0.0f;
        return value;
    }

    float getValue() const noexcept { return value; }
    void clear() noexcept { value = 0.0f; }

    /** exp(-1 / (T * rate)) in double, T at least one sample period. */
    static float coefficientFor (double seconds, double sampleRate) noexcept
    {
        const double period = 1.0 / sampleRate;
        const double t = std::max (std::isfinite (seconds) ? seconds : period, period);
        return static_cast<float> (std::exp (-1.0 / (t * sampleRate)));
    }

private:
    float attackCoefficient = 0.0f;
    float releaseCoefficient = 0.0f;
    float value = 0.0f;
};
} // namespace marlume::fx
