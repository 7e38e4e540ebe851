#pragma once

#include "common/OnePoleSmoother.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <tuple>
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

        stepPowers (referencePower, colouredPower, powerCoefficient, halfPower (referenceLeft, referenceRight), halfPower (colouredLeft, colouredRight));
        stepGain (gain, gainTarget (referencePower, colouredPower), fallCoefficient, riseCoefficient);
        return {clean (gain * colouredLeft), clean (gain * colouredRight)};
    }

    /** process on four frames in a row (lane k is frame k): the same
        operations on every frame, so the same pairs and the same state as
        four calls, bit for bit. The cleaning, the powers' inputs, the gain
        targets (with their division and square root) and the outputs run
        four frames per vector; the three recursions frame by frame. */
    __attribute__ ((always_inline)) void processFour (__m128 referenceLeft, __m128 referenceRight, __m128& colouredLeft, __m128& colouredRight) noexcept
    {
        // With coefficients within 0..1 and a finite state, the powers (of
        // clean samples, at most 32²) stay finite and within 0..1024 and the
        // gain (towards targets within 0.1..1) finite, so the steps' resets
        // cannot fire and are left out. Anything else takes process frame by frame.
        const auto bounded = [] (float c) { return c >= 0.0f && c <= 1.0f; };
        if (!(bounded (powerCoefficient) && bounded (fallCoefficient) && bounded (riseCoefficient)
              && referencePower >= 0.0f && referencePower <= 1024.0f && colouredPower >= 0.0f && colouredPower <= 1024.0f && std::isfinite (gain)))
        {
            alignas (16) float in[4][4];
            _mm_store_ps (in[0], referenceLeft);
            _mm_store_ps (in[1], referenceRight);
            _mm_store_ps (in[2], colouredLeft);
            _mm_store_ps (in[3], colouredRight);
            for (int k = 0; k < 4; ++k)
                std::tie (in[2][k], in[3][k]) = process (in[0][k], in[1][k], in[2][k], in[3][k]);
            colouredLeft = _mm_load_ps (in[2]);
            colouredRight = _mm_load_ps (in[3]);
            return;
        }

        referenceLeft = clean (referenceLeft);
        referenceRight = clean (referenceRight);
        colouredLeft = clean (colouredLeft);
        colouredRight = clean (colouredRight);

        // The recursions on locals (the caller's stores cannot alias them).
        alignas (16) float referenceTerms[4], colouredTerms[4], referencePowers[4], colouredPowers[4], targets[4], gains[4];
        _mm_store_ps (referenceTerms, halfPower (referenceLeft, referenceRight));
        _mm_store_ps (colouredTerms, halfPower (colouredLeft, colouredRight));
        auto reference = referencePower, coloured = colouredPower, level = gain;
        for (int k = 0; k < 4; ++k)
        {
            stepPowers<false> (reference, coloured, powerCoefficient, referenceTerms[k], colouredTerms[k]);
            referencePowers[k] = reference;
            colouredPowers[k] = coloured;
        }
        _mm_store_ps (targets, gainTarget (_mm_load_ps (referencePowers), _mm_load_ps (colouredPowers)));
        for (int k = 0; k < 4; ++k)
        {
            stepGain<false> (level, targets[k], fallCoefficient, riseCoefficient);
            gains[k] = level;
        }
        referencePower = reference;
        colouredPower = coloured;
        gain = level;
        const auto g = _mm_load_ps (gains);
        colouredLeft = clean (_mm_mul_ps (g, colouredLeft));
        colouredRight = clean (_mm_mul_ps (g, colouredRight));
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
        referencePower += powerCoefficient * (halfPower (left, right) - referencePower);
        if (!std::isfinite (referencePower))
            referencePower = 0.0f;
        colouredPower = referencePower;
        return {left, right};
    }

    static constexpr float limit = 32.0f;

private:
    static float clean (float x) noexcept { return std::isfinite (x) ? std::clamp (x, -limit, limit) : 0.0f; }

    /** clean on four values (a NaN or an infinity fails x − x == 0). */
    static __m128 clean (__m128 x) noexcept
    {
        const auto finite = _mm_cmpeq_ps (_mm_sub_ps (x, x), _mm_setzero_ps());
        return _mm_and_ps (finite, _mm_min_ps (_mm_max_ps (x, _mm_set1_ps (-limit)), _mm_set1_ps (limit)));
    }

    static float halfPower (float left, float right) noexcept { return 0.5f * (left * left + right * right); }

    static __m128 halfPower (__m128 left, __m128 right) noexcept
    {
        return _mm_mul_ps (_mm_set1_ps (0.5f), _mm_add_ps (_mm_mul_ps (left, left), _mm_mul_ps (right, right)));
    }

    /** Both powers' one-pole step towards a frame's half powers (a power
        that is not finite starts again from 0, where the caller cannot rule it out). */
    template <bool guarded = true>
    static void stepPowers (float& referencePower, float& colouredPower, float powerCoefficient, float referenceTerm, float colouredTerm) noexcept
    {
        referencePower += powerCoefficient * (referenceTerm - referencePower);
        colouredPower += powerCoefficient * (colouredTerm - colouredPower);
        if constexpr (guarded)
        {
            if (!std::isfinite (referencePower))
                referencePower = 0.0f;
            if (!std::isfinite (colouredPower))
                colouredPower = 0.0f;
        }
    }

    /** The gain the powers ask for: 1, or while the coloured power is above
        the reference the square root of their ratio, within 0.1..1. */
    static float gainTarget (float reference, float coloured) noexcept
    {
        if (coloured > 1.002f * reference && coloured + reference > 1.0e-10f)
            return std::clamp (std::sqrt ((reference + 1.0e-12f) / (coloured + 1.0e-12f)), 0.1f, 1.0f);
        return 1.0f;
    }

    /** gainTarget on four frames' powers; the division and the square root are
        IEEE-exact in either form, so each lane is the scalar value. */
    static __m128 gainTarget (__m128 reference, __m128 coloured) noexcept
    {
        const auto louder = _mm_and_ps (_mm_cmpgt_ps (coloured, _mm_mul_ps (_mm_set1_ps (1.002f), reference)),
                                        _mm_cmpgt_ps (_mm_add_ps (coloured, reference), _mm_set1_ps (1.0e-10f)));
        const auto ratio = _mm_sqrt_ps (_mm_div_ps (_mm_add_ps (reference, _mm_set1_ps (1.0e-12f)), _mm_add_ps (coloured, _mm_set1_ps (1.0e-12f))));
        const auto limited = _mm_min_ps (_mm_max_ps (ratio, _mm_set1_ps (0.1f)), _mm_set1_ps (1.0f));
        return _mm_or_ps (_mm_and_ps (louder, limited), _mm_andnot_ps (louder, _mm_set1_ps (1.0f)));
    }

    /** The gain's glide towards a target: falling fast, rising slowly,
        landing within 1e-6, or where a rising step no longer moves it (the
        slow rise stalls short of 1 in float: 4e-4 below it at 48 kHz, 3e-3
        at 384 kHz; the fast fall's stalls stay within some 4e-5 and follow
        no target jitter); a gain that is not finite goes back to 1, where
        the caller cannot rule it out. */
    template <bool guarded = true>
    static void stepGain (float& gain, float target, float fallCoefficient, float riseCoefficient) noexcept
    {
        const auto before = gain;
        dsp::OnePoleSmoother::approach (gain, target, gain > target ? fallCoefficient : riseCoefficient);
        if constexpr (guarded)
            if (!std::isfinite (gain))
                gain = 1.0f;
        if (std::abs (target - gain) < 1.0e-6f || (gain == before && gain < target))
            gain = target;
    }
};
} // namespace marlume::fx
