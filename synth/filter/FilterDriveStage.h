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
inline Lanes driveShape (Lanes x) noexcept
{
    using namespace filtercore;
    const auto v = _mm_mul_ps (x, x);
    auto numerator = _mm_mul_ps (_mm_add_ps (splat (378.0f), v), v);
    numerator = _mm_mul_ps (_mm_add_ps (numerator, splat (17325.0f)), v);
    numerator = _mm_mul_ps (_mm_add_ps (numerator, splat (135135.0f)), x);
    auto denominator = _mm_mul_ps (_mm_add_ps (_mm_mul_ps (splat (28.0f), v), splat (3150.0f)), v);
    denominator = _mm_add_ps (_mm_mul_ps (_mm_add_ps (denominator, splat (62370.0f)), v), splat (135135.0f));
    const auto shaped = _mm_mul_ps (_mm_div_ps (numerator, denominator), splat (drivePostScale));

    const auto high = _mm_cmpge_ps (x, splat (driveLimitInput));
    const auto low = _mm_cmple_ps (x, splat (-driveLimitInput));
    return select (high, splat (drivePostScale), select (low, splat (-drivePostScale), shaped));
}

inline Lanes drive (Lanes input, Lanes driveGain, Lanes inputGain) noexcept
{
    const auto x = _mm_mul_ps (_mm_mul_ps (_mm_mul_ps (input, driveGain), splat (filtercore::drivePreScale)), inputGain);
    return driveShape (x);
}

inline Lanes clamp3 (Lanes x) noexcept
{
    return outputClamp (x, filtercore::voiceFilterOutputLimit);
}
} // namespace marlume::synth::filterlanes
