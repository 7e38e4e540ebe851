#pragma once

#include "common/OnePoleSmoother.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace marlume::fx
{
/**
    Keeps a coloured stereo signal (the output of a circuit or tape model)
    from getting louder than the signal it was made from: both powers are
    smoothed, and while the coloured one is above the reference the gain
    falls towards the ratio of the two (never below 0.1); it only ever lowers
    the level.

    A plain record owned by value by the stage that uses it. It has no
    preparation of its own: the owner writes the rate and the three
    coefficients at its prepare and calls reset there and at its own reset.

    Threads: the owner's audio thread; never allocates or fails.
*/
struct CharacterLevelMatcher
{
    double sampleRate = 48000.0;
    float powerCoefficient = 1.0f;
    float fallCoefficient = 1.0f;
    float riseCoefficient = 1.0f;
    float referencePower = 0.0f;
    float colouredPower = 0.0f;
    float gain = 1.0f;

    /** Both powers 0, gain 1. */
    void reset() noexcept
    {
        referencePower = 0.0f;
        colouredPower = 0.0f;
        gain = 1.0f;
    }

    /** The coloured pair, lowered to the reference's level when louder;
        every value finite and within ±32. */
    std::pair<float, float> process (float referenceLeft, float referenceRight, float colouredLeft, float colouredRight) noexcept
    {
        // Called once per frame by every colour stage: defined here so it inlines.
        referenceLeft = clean (referenceLeft);
        referenceRight = clean (referenceRight);
        colouredLeft = clean (colouredLeft);
        colouredRight = clean (colouredRight);

        referencePower += powerCoefficient * (0.5f * (referenceLeft * referenceLeft + referenceRight * referenceRight) - referencePower);
        colouredPower += powerCoefficient * (0.5f * (colouredLeft * colouredLeft + colouredRight * colouredRight) - colouredPower);
        if (!std::isfinite (referencePower))
            referencePower = 0.0f;
        if (!std::isfinite (colouredPower))
            colouredPower = 0.0f;

        auto target = 1.0f;
        if (colouredPower > 1.002f * referencePower && colouredPower + referencePower > 1.0e-10f)
            target = std::clamp (std::sqrt ((referencePower + 1.0e-12f) / (colouredPower + 1.0e-12f)), 0.1f, 1.0f);

        dsp::OnePoleSmoother::approach (gain, target, gain > target ? fallCoefficient : riseCoefficient);
        if (!std::isfinite (gain))
            gain = 1.0f;
        if (std::abs (target - gain) < 1.0e-6f)
            gain = target;

        return {clean (gain * colouredLeft), clean (gain * colouredRight)};
    }

    /** process with the pair as its own reference (a character that leaves
        the signal as it is). While both powers are equal and the gain is 1
        (as after reset, and for as long as it is fed such pairs) that is
        exactly: both powers take the same step and the pair comes back
        clean; otherwise the full process. */
    std::pair<float, float> processUncoloured (float left, float right) noexcept
    {
        if (!(referencePower == colouredPower && gain == 1.0f))
            return process (left, right, left, right);

        left = clean (left);
        right = clean (right);
        referencePower += powerCoefficient * (0.5f * (left * left + right * right) - referencePower);
        if (!std::isfinite (referencePower))
            referencePower = 0.0f;
        colouredPower = referencePower;
        return {left, right};
    }

    static constexpr float limit = 32.0f;

private:
    static float clean (float x) noexcept { return std::isfinite (x) ? std::clamp (x, -limit, limit) : 0.0f; }
};
} // namespace marlume::fx
