#pragma once

#include <xmmintrin.h>

namespace marlume::fx
{
/**
    The multimode filter's per-sample guards on four samples at once, lane for
    lane the scalar operations (so the same values): the block paths run them
    over whole buffers.
*/
struct MultimodeFilterLanes
{
    /** x where finite, else 0 (x − x is 0 only for finite x). */
    static __m128 finiteOrZero (__m128 x) noexcept { return _mm_and_ps (_mm_cmpeq_ps (_mm_sub_ps (x, x), _mm_setzero_ps()), x); }

    /** std::clamp (x, −limit, limit) for finite x. */
    static __m128 clamp (__m128 x, float limit) noexcept { return _mm_min_ps (_mm_max_ps (x, _mm_set1_ps (-limit)), _mm_set1_ps (limit)); }

    /** 0 where |x| < tiny, else x. */
    static __m128 flushBelow (__m128 x, float tiny) noexcept
    {
        const auto magnitude = _mm_andnot_ps (_mm_set1_ps (-0.0f), x);
        return _mm_andnot_ps (_mm_cmplt_ps (magnitude, _mm_set1_ps (tiny)), x);
    }

    /** Finite x clamped to ±limit, else 0 (MultimodeFilterConfig::sanitiseInput at ±32). */
    static __m128 sanitised (__m128 x, float limit) noexcept { return clamp (finiteOrZero (x), limit); }

    /** Applies a four-lane guard to a buffer, the tail through its scalar twin. */
    template <typename Lanes, typename Scalar>
    static void apply (float* x, int n, Lanes lanes, Scalar scalar) noexcept
    {
        int i = 0;
        for (; i + 4 <= n; i += 4)
            _mm_storeu_ps (x + i, lanes (_mm_loadu_ps (x + i)));
        for (; i < n; ++i)
            x[i] = scalar (x[i]);
    }
};
} // namespace marlume::fx
