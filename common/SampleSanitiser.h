#pragma once

#include <emmintrin.h>

#include <algorithm>
#include <cmath>

namespace marlume::dsp
{
/**
    The audio path's guards against values a stage must not pass on: a
    non-finite value becomes 0 (or a fallback), a sample is held within a
    named limit, and a denormal-sized one is flushed to 0. Each stage names
    the limit it keeps its samples within.

    Any thread; no state.
*/
struct SampleSanitiser
{
    /** Sample limits, by the headroom above full scale they allow. */
    struct Limit
    {
        static constexpr float plus12dB = 4.0f;
        static constexpr float plus18dB = 8.0f;
        static constexpr float plus24dB = 16.0f;
        static constexpr float plus27dB = 24.0f; ///< +27.6 dB
        static constexpr float plus30dB = 32.0f;
    };

    /** Magnitudes below this are flushed to 0 by the flushing guards. */
    static constexpr float tiny = 1.0e-30f;

    /** The value when finite, else the fallback. */
    static float finiteOr (float x, float fallback) noexcept
    {
        return std::isfinite (x) ? x : fallback;
    }

    /** The value when finite, else 0. */
    static float finiteOrZero (float x) noexcept
    {
        return std::isfinite (x) ? x : 0.0f;
    }

    /** 0 for a non-finite or tiny value, else the value. */
    static float flushTiny (float x) noexcept
    {
        return (!std::isfinite (x) || std::abs (x) < tiny) ? 0.0f : x;
    }

    /** The value held within [low, high] when finite, else the fallback. */
    static float clampedOr (float x, float low, float high, float fallback) noexcept
    {
        return std::isfinite (x) ? std::clamp (x, low, high) : fallback;
    }

    /** 0 for a non-finite value, else the value held within ±limit. */
    static float clamped (float x, float limit) noexcept
    {
        return std::isfinite (x) ? std::clamp (x, -limit, limit) : 0.0f;
    }

    /** 0 for a non-finite or tiny value, else the value held within ±limit. */
    static float flushedAndClamped (float x, float limit) noexcept
    {
        if (!std::isfinite (x) || std::abs (x) < tiny)
            return 0.0f;
        return std::clamp (x, -limit, limit);
    }

    /** flushedAndClamped on four lanes (min and max give the clamp's values
        for every finite lane, signed zeros included). */
    static __m128 flushedAndClamped (__m128 x, float limit) noexcept
    {
        const auto finite = _mm_cmpeq_ps (_mm_sub_ps (x, x), _mm_setzero_ps());
        const auto audible = _mm_cmpge_ps (_mm_andnot_ps (_mm_set1_ps (-0.0f), x), _mm_set1_ps (tiny));
        const auto held = _mm_min_ps (_mm_max_ps (x, _mm_set1_ps (-limit)), _mm_set1_ps (limit));
        return _mm_and_ps (_mm_and_ps (finite, audible), held);
    }
};
} // namespace marlume::dsp
