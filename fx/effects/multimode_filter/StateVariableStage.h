#pragma once

#include "fx/effects/multimode_filter/MultimodeFilterConfig.h"

#include <cmath>

namespace marlume::fx
{
/** The coefficients of one trapezoidal state-variable stage for a warped
    frequency g and a damping k (= 1/Q). */
struct SecondOrderCoefficients
{
    float a1 = 0.0f, a2 = 0.0f, a3 = 0.0f;
    bool valid = false;

    static SecondOrderCoefficients make (float g, float k) noexcept
    {
        const auto d = 1.0f + g * (g + k);
        if (!(d > 0.0f) || !std::isfinite (d))
            return {};
        SecondOrderCoefficients c;
        c.a1 = 1.0f / d;
        c.a2 = g * c.a1;
        c.a3 = g * c.a2;
        c.valid = true;
        return c;
    }
};

/**
    One channel of the zero-delay-feedback state-variable filter (the
    trapezoidal integrator form of Zavalishin's "The Art of VA Filter Design",
    chapter 4), the element every core of the multimode filter is built
    from. It gives low-, band- and high-pass of one input sample at once.

    A stage whose coefficients are invalid, or whose state leaves the finite
    range or grows past 1e6, clears itself and answers silence, so one bad
    sample never poisons the filter for good.
*/
struct StateVariableStage
{
    struct Outputs
    {
        float low = 0.0f, band = 0.0f, high = 0.0f;
    };

    float ic1 = 0.0f, ic2 = 0.0f;

    void clear() noexcept { ic1 = ic2 = 0.0f; }

    /** One sample of x; k is the damping the high-pass output uses. Returns
        false (and zero outputs) when the stage had to clear itself. */
    bool process (const SecondOrderCoefficients& c, float k, float x, Outputs& out) noexcept
    {
        if (!c.valid)
        {
            clear();
            out = {};
            return false;
        }

        const auto t = x - ic2;
        const auto band = c.a1 * ic1 + c.a2 * t;
        const auto low = ic2 + c.a2 * ic1 + c.a3 * t;
        ic1 = MultimodeFilterConfig::flushTiny (2.0f * band - ic1);
        ic2 = MultimodeFilterConfig::flushTiny (2.0f * low - ic2);

        if (!std::isfinite (ic1) || !std::isfinite (ic2) || std::abs (ic1) > 1.0e6f || std::abs (ic2) > 1.0e6f)
        {
            clear();
            out = {};
            return false;
        }

        out.low = low;
        out.band = band;
        out.high = x - k * band - low;
        return true;
    }
};
} // namespace marlume::fx
