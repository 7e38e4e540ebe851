#pragma once

#include "fx/effects/flexible_distortion/DistortionFastMath.h"
#include "fx/effects/shared/CharacterLevelMatcher.h"

namespace marlume::fx
{
/**
    CharacterLevelMatcher::process split into its two recursions, so that a
    loop can run them a frame or two behind the frames it makes, beside
    another chain (the circuit's) rather than after it: stepPowers takes a
    frame's reference term and its clean coloured pair and returns the gain
    the powers ask for; stepGain takes the gain a step towards it. The
    operations are process's, in its order, so the frames, the powers and
    the gain are the same bit for bit.

    Runs only while the matcher is bounded (its coefficients within 0..1,
    both powers within 0..1024, a finite gain): from clean samples the
    powers then stay within 0..1024 and the gain finite, so process's resets
    of a power or a gain that is not finite cannot fire and are left out.
    Anything else takes process frame by frame.

    The state as locals for a run: load, the steps, store. Threads: the caller's.
*/
struct DistortionMatcherSteps
{
    float powerCoefficient = 1.0f, fallCoefficient = 1.0f, riseCoefficient = 1.0f;
    float referencePower = 0.0f, colouredPower = 0.0f, gain = 1.0f;

    static bool runs (const CharacterLevelMatcher& m) noexcept
    {
        const auto bounded = [] (float c) { return c >= 0.0f && c <= 1.0f; };
        return bounded (m.powerCoefficient) && bounded (m.fallCoefficient) && bounded (m.riseCoefficient) && m.referencePower >= 0.0f && m.referencePower <= 1024.0f
               && m.colouredPower >= 0.0f && m.colouredPower <= 1024.0f && m.gain - m.gain == 0.0f;
    }

    static DistortionMatcherSteps load (const CharacterLevelMatcher& m) noexcept
    {
        return {m.powerCoefficient, m.fallCoefficient, m.riseCoefficient, m.referencePower, m.colouredPower, m.gain};
    }

    void store (CharacterLevelMatcher& m) const noexcept
    {
        m.referencePower = referencePower;
        m.colouredPower = colouredPower;
        m.gain = gain;
    }

    /** A sample as the matcher takes it: not finite → 0, within ±32. */
    template <typename T>
    __attribute__ ((always_inline)) static T clean (T x) noexcept
    {
        using namespace distortion;
        return lanes::select (x - x == 0.0f, lanes::clamp (x, -CharacterLevelMatcher::limit, CharacterLevelMatcher::limit), lanes::splat<T> (0.0f));
    }

    /** A clean pair's term in the powers' step. */
    template <typename T>
    __attribute__ ((always_inline)) static T halfPower (T left, T right) noexcept
    {
        return 0.5f * (left * left + right * right);
    }

    /** Both powers' step with a frame's reference term and clean coloured
        pair; the gain they ask for: 1, or while the coloured power is above
        the reference the square root of their ratio, within 0.1..1. */
    __attribute__ ((always_inline)) float stepPowers (float referenceTerm, float colouredLeft, float colouredRight) noexcept
    {
        referencePower += powerCoefficient * (referenceTerm - referencePower);
        colouredPower += powerCoefficient * (halfPower (colouredLeft, colouredRight) - colouredPower);
        // The ratio of two powers within 0..1024 (each 1e-12 up) is positive and finite.
        const auto louder = colouredPower > 1.002f * referencePower && colouredPower + referencePower > 1.0e-10f;
        const auto ratio = distortion::lanes::squareRoot ((referencePower + 1.0e-12f) / (colouredPower + 1.0e-12f));
        return louder ? distortion::lanes::clamp (ratio, 0.1f, 1.0f) : 1.0f;
    }

    /** The gain's glide towards a target (falling fast, rising slowly,
        landing within 1e-6 or where a rising step no longer moves it). */
    __attribute__ ((always_inline)) float stepGain (float target) noexcept
    {
        const auto before = gain;
        gain += (target - gain) * (gain > target ? fallCoefficient : riseCoefficient);
        if (std::abs (target - gain) < 1.0e-6f || (gain == before && gain < target))
            gain = target;
        return gain;
    }
};
} // namespace marlume::fx
