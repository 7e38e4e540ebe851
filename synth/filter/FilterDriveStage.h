#pragma once

#include "synth/filter/FilterCoreMath.h"
#include "synth/filter/FilterLanes.h"

/*
    The voice filter's input drive and output clamp, in a scalar and a
    four-lane form that give identical bits (same operations in the same
    order, masks in place of branches).

    Drive: x = input × driveGain × 0.7 × inputGain, then a rational
    approximation of tanh(x) rescaled by 1/0.7, so small signals pass with the
    gain driveGain × inputGain and large ones saturate softly towards ±1.43;
    beyond |x| ≥ 5 the output is ±1.4285715. A NaN stays NaN (the cores take
    it as silence).
*/
namespace marlume::synth::filtercore
{
inline constexpr float drivePreScale = 0.7f;
inline constexpr float drivePostScale = 1.4285715f;
inline constexpr float driveLimitInput = 5.0f;
inline constexpr float voiceFilterOutputLimit = 3.0f;

inline float driveShape (float x) noexcept
{
    if (x >= driveLimitInput)
        return drivePostScale;
    if (x <= -driveLimitInput)
        return -drivePostScale;

    const auto v = x * x;
    const auto numerator = (((378.0f + v) * v + 17325.0f) * v + 135135.0f) * x;
    const auto denominator = ((28.0f * v + 3150.0f) * v + 62370.0f) * v + 135135.0f;
    return numerator / denominator * drivePostScale;
}

inline float drive (float input, float driveGain, float inputGain) noexcept
{
    return driveShape (input * driveGain * drivePreScale * inputGain);
}

/** Output clamp of the voice filter: non-finite → 0, else within ±3. */
inline float clamp3 (float x) noexcept
{
    return outputClamp (x, voiceFilterOutputLimit);
}
} // namespace marlume::synth::filtercore

namespace marlume::synth::filterlanes
{
/** The drive's and the output clamp's constants, each in all four lanes.
    Made from literals where they are used, every one costs a scalar load and
    a shuffle; an owner that keeps one of these reads each with a single load
    (or none, as the operand of the operation that takes it). */
struct DriveConstants
{
    Lanes preScale = splat (filtercore::drivePreScale);
    Lanes numeratorV = splat (378.0f);
    Lanes numeratorV2 = splat (17325.0f);
    Lanes constantTerm = splat (135135.0f);
    Lanes denominatorV3 = splat (28.0f);
    Lanes denominatorV2 = splat (3150.0f);
    Lanes denominatorV = splat (62370.0f);
    Lanes postScale = splat (filtercore::drivePostScale);
    Lanes negativePostScale = splat (-filtercore::drivePostScale);
    Lanes limitInput = splat (filtercore::driveLimitInput);
    Lanes negativeLimitInput = splat (-filtercore::driveLimitInput);
    Lanes outputLimit = splat (filtercore::voiceFilterOutputLimit);
    Lanes negativeOutputLimit = splat (-filtercore::voiceFilterOutputLimit);
    Lanes infinity = splat (INFINITY);
    Lanes magnitudeMask = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
};

inline Lanes driveShape (Lanes x, const DriveConstants& k) noexcept
{
    const auto v = _mm_mul_ps (x, x);
    auto numerator = _mm_mul_ps (_mm_add_ps (k.numeratorV, v), v);
    numerator = _mm_mul_ps (_mm_add_ps (numerator, k.numeratorV2), v);
    numerator = _mm_mul_ps (_mm_add_ps (numerator, k.constantTerm), x);
    auto denominator = _mm_mul_ps (_mm_add_ps (_mm_mul_ps (k.denominatorV3, v), k.denominatorV2), v);
    denominator = _mm_add_ps (_mm_mul_ps (_mm_add_ps (denominator, k.denominatorV), v), k.constantTerm);
    const auto shaped = _mm_mul_ps (_mm_div_ps (numerator, denominator), k.postScale);

    const auto high = _mm_cmpge_ps (x, k.limitInput);
    const auto low = _mm_cmple_ps (x, k.negativeLimitInput);
    return select (high, k.postScale, select (low, k.negativePostScale, shaped));
}

inline Lanes driveShape (Lanes x) noexcept
{
    return driveShape (x, DriveConstants{});
}

inline Lanes drive (Lanes input, Lanes driveGain, Lanes inputGain, const DriveConstants& k) noexcept
{
    const auto x = _mm_mul_ps (_mm_mul_ps (_mm_mul_ps (input, driveGain), k.preScale), inputGain);
    return driveShape (x, k);
}

inline Lanes drive (Lanes input, Lanes driveGain, Lanes inputGain) noexcept
{
    return drive (input, driveGain, inputGain, DriveConstants{});
}

/** outputClamp (x, 3) with the constants in k. */
inline Lanes clamp3 (Lanes x, const DriveConstants& k) noexcept
{
    const auto finite = _mm_cmplt_ps (_mm_and_ps (x, k.magnitudeMask), k.infinity);
    return _mm_and_ps (finite, _mm_min_ps (_mm_max_ps (x, k.negativeOutputLimit), k.outputLimit));
}

inline Lanes clamp3 (Lanes x) noexcept
{
    return outputClamp (x, filtercore::voiceFilterOutputLimit);
}
} // namespace marlume::synth::filterlanes
