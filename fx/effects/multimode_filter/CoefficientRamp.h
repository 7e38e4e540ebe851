#pragma once

#include <algorithm>

namespace marlume::fx
{
/**
    A linear ramp of one filter coefficient, advanced once per sample before
    the value is used. It lands exactly on its target when it ends. Filter
    cores keep their coefficients in these so that every parameter change
    moves smoothly and no per-sample transcendental work is needed.
*/
struct CoefficientRamp
{
    float current = 0.0f;
    float target = 0.0f;
    float step = 0.0f;
    int remaining = 0;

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

    void retarget (float newTarget, int samples) noexcept
    {
        target = newTarget;
        remaining = std::max (1, samples);
        step = (newTarget - current) / (float)remaining;
    }

    void setImmediately (float value) noexcept
    {
        current = target = value;
        step = 0.0f;
        remaining = 0;
    }

    /** Ends a running ramp on its target. */
    void settle() noexcept { setImmediately (target); }

    bool isMoving() const noexcept { return remaining > 0; }

    /** The next advances return the current value unchanged: the ramp has
        ended, or was retargeted to the value it holds. */
    bool holdsValue() const noexcept { return remaining == 0 || (step == 0.0f && current == target); }

    /** What n advances do to a ramp that holds its value. */
    void skipHeld (int n) noexcept
    {
        remaining = std::max (0, remaining - n);
        if (remaining == 0)
            current = target;
    }
};
} // namespace marlume::fx
