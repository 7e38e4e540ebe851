#pragma once

#include <algorithm>
#include <cmath>

namespace marlume::fx
{
/** The trapezoidal state-variable filter step of the grain and multi-tap
    voices: coefficients and the two integrator states of one channel. */
struct StateVariableStep
{
    static constexpr float limit = 16.0f;

    struct Coefficients
    {
        float a1 = 0.0f, a2 = 0.0f, a3 = 0.0f;
    };

    struct Output
    {
        float band = 0.0f;
        float low = 0.0f;
    };

    /** g = tan (π f / rate), Q = 0.55 + qSpan × resonance; single precision. */
    static Coefficients design (float cutoffHz, double sampleRate, float resonance, float qSpan) noexcept
    {
        const auto g = static_cast<float> (std::tan (static_cast<float> (3.14159265358979323846 * static_cast<double> (cutoffHz) / sampleRate)));
        const auto q = 0.55f + qSpan * resonance;
        Coefficients c;
        c.a1 = 1.0f / (1.0f + g * (g + 1.0f / q));
        c.a2 = g * c.a1;
        c.a3 = g * c.a2;
        return c;
    }

    /** The voices' cutoff: below 30 Hz → 30, above max (0.45 × rate, 40) →
        that bound; a non-finite cutoff → min (bound, 12 kHz). */
    static float clampCutoff (float cutoffHz, double sampleRate) noexcept
    {
        const auto upper = static_cast<float> (std::max (0.45 * sampleRate, 40.0));
        if (!std::isfinite (cutoffHz))
            return std::min (upper, 12000.0f);
        if (cutoffHz < 30.0f)
            return 30.0f;
        return std::min (upper, cutoffHz);
    }

    static float clampValue (float x) noexcept { return std::isfinite (x) ? std::clamp (x, -limit, limit) : 0.0f; }

    /** Every intermediate limited to ±16 (non-finite → 0). */
    static Output limitedStep (const Coefficients& c, float x, float& s1, float& s2) noexcept
    {
        const auto e = clampValue (x - s2);
        const auto band = clampValue (c.a1 * s1 + c.a2 * e);
        const auto low = clampValue (c.a2 * s1 + s2 + c.a3 * e);
        s1 = clampValue (2.0f * band - s1);
        s2 = clampValue (2.0f * low - s2);
        return {band, low};
    }

    /** The fast step, falling back to the limited one when anything leaves ±16. */
    static Output step (const Coefficients& c, float x, float& s1, float& s2) noexcept
    {
        const auto e = x - s2;
        const auto band = c.a1 * s1 + c.a2 * e;
        const auto low = s2 + c.a2 * s1 + c.a3 * e;
        const auto n1 = 2.0f * band - s1;
        const auto n2 = 2.0f * low - s2;
        if (std::abs (e) <= limit && std::abs (n1) <= limit && std::abs (n2) <= limit)
        {
            s1 = n1;
            s2 = n2;
            return {band, low};
        }
        return limitedStep (c, x, s1, s2);
    }
};
} // namespace marlume::fx
