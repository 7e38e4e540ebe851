#pragma once

#include "fx/effects/flexible_distortion/DistortionFastMath.h"
#include "fx/effects/shared/CharacterLevelMatcher.h"

namespace marlume::fx
{
/**
    CharacterLevelMatcher::process split into its two recursions, so that a
    loop can run them some frames behind the frames it makes, beside
    another chain (the circuit's) rather than after it: stepPowers takes a
    frame's terms (halfPower of the clean pairs), gainTarget the powers
    after it, stepGain the gain a step towards that target. The operations
    are process's, in its order, so the frames, the powers and the gain are
    the same bit for bit.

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

    /** Both powers' step with a frame's reference and coloured terms. */
    __attribute__ ((always_inline)) void stepPowers (float referenceTerm, float colouredTerm) noexcept
    {
        referencePower += powerCoefficient * (referenceTerm - referencePower);
        colouredPower += powerCoefficient * (colouredTerm - colouredPower);
    }

    /** The gain two powers (within 0..1024) ask for: 1, or while the
        coloured power is above the reference the square root of their
        ratio, within 0.1..1. The ratio (each power 1e-12 up) is positive and
        finite, and the division and the square root are IEEE-exact, so each
        lane is the scalar value. */
    template <typename T>
    __attribute__ ((always_inline)) static T gainTarget (T reference, T coloured) noexcept
    {
        using namespace distortion;
        const auto louder = (coloured > 1.002f * reference) & (coloured + reference > 1.0e-10f);
        const auto ratio = lanes::squareRoot ((reference + 1.0e-12f) / (coloured + 1.0e-12f));
        return lanes::select (louder, lanes::clamp (ratio, 0.1f, 1.0f), lanes::splat<T> (1.0f));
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
