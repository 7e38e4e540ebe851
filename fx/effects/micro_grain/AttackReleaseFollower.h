#pragma once

#include <emmintrin.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>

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

    /** process for an input that is finite and not below 0 (the same
        value): the input needs no sanitising, and from a value that is
        finite and not below 0 the next one is too, so only the floor is
        checked. */
    float processNonNegative (float input) noexcept
    {
        const float c = input > value ? attackCoefficient : releaseCoefficient;
        const float next = c * value + (1.0f - c) * input;
        value = next >= 1.0e-25f ? next : 0.0f;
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

/** Four followers side by side: `process` is AttackReleaseFollower::process
    lane by lane, the same values. Audio thread, as the single form. */
class AttackReleaseFollowerLanes
{
public:
    void setTimes (int lane, double attackSeconds, double releaseSeconds, double sampleRate) noexcept
    {
        attack[(std::size_t)lane] = AttackReleaseFollower::coefficientFor (attackSeconds, sampleRate);
        release[(std::size_t)lane] = AttackReleaseFollower::coefficientFor (releaseSeconds, sampleRate);
    }

    __m128 process (__m128 input) noexcept
    {
        const auto infinity = _mm_set1_ps (INFINITY);
        const auto x = _mm_and_ps (input, _mm_and_ps (_mm_cmpgt_ps (input, _mm_setzero_ps()), _mm_cmplt_ps (input, infinity)));
        const auto next = nextValues (x);
        // Kept when finite and at least 1e-25 in magnitude: for a magnitude
        // the bits order as the values do, so integer comparisons decide it.
        const auto magnitude = _mm_and_si128 (_mm_castps_si128 (next), _mm_set1_epi32 (0x7FFFFFFF));
        const auto finite = _mm_cmplt_epi32 (magnitude, _mm_set1_epi32 (0x7F800000));
        const auto aboveFloor = _mm_cmpgt_epi32 (magnitude, _mm_set1_epi32 (floorBits - 1));
        const auto kept = _mm_and_ps (next, _mm_castsi128_ps (_mm_and_si128 (finite, aboveFloor)));
        _mm_store_ps (value.data(), kept);
        return kept;
    }

    /** process for inputs that are finite and not below 0 (the same values),
        as AttackReleaseFollower::processNonNegative lane by lane. */
    __m128 processNonNegative (__m128 input) noexcept
    {
        const auto next = nextValues (input);
        const auto kept = _mm_and_ps (next, _mm_cmpge_ps (next, _mm_set1_ps (1.0e-25f)));
        _mm_store_ps (value.data(), kept);
        return kept;
    }
    float getValue (int lane) const noexcept { return value[(std::size_t)lane]; }
    void clear() noexcept { value = {}; }

private:
    /** The step before the floor, from a sanitised input. */
    __m128 nextValues (__m128 x) const noexcept
    {
        const auto v = _mm_load_ps (value.data());
        // Both coefficients' next values, then the one the direction picks:
        // the same value as picking the coefficient first, with the
        // comparison off the chain from one sample to the next.
        const auto one = _mm_set1_ps (1.0f);
        const auto a = _mm_load_ps (attack.data()), r = _mm_load_ps (release.data());
        const auto nextAttack = _mm_add_ps (_mm_mul_ps (a, v), _mm_mul_ps (_mm_sub_ps (one, a), x));
        const auto nextRelease = _mm_add_ps (_mm_mul_ps (r, v), _mm_mul_ps (_mm_sub_ps (one, r), x));
        const auto rising = _mm_cmpgt_ps (x, v);
        return _mm_or_ps (_mm_and_ps (rising, nextAttack), _mm_andnot_ps (rising, nextRelease));
    }

    /** The bits of 1e-25f, the smallest magnitude a follower keeps. */
    static constexpr std::int32_t floorBits = std::bit_cast<std::int32_t> (1.0e-25f);

    alignas (16) std::array<float, 4> attack{};
    alignas (16) std::array<float, 4> release{};
    alignas (16) std::array<float, 4> value{};
};
} // namespace marlume::fx
