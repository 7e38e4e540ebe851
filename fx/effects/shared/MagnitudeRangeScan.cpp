/*
 * Tests whether the magnitudes of a run of floats lie in a closed range, and holds a buffer within
 * plus or minus a limit in place. The test runs eight or four lanes at a time with the same
 * verdict either way, and finishes the remainder sample by sample. Holding scans first and writes
 * only to stretches that fail, so a buffer already in range is just read.
 */
#include "fx/effects/shared/MagnitudeRangeScan.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>

namespace marlume::fx
{
namespace
{
__attribute__ ((target ("avx"))) bool allWithinEights (const float* x, int n, float lowest, float highest) noexcept
{
    const auto signBit = _mm256_set1_ps (-0.0f);
    const auto low = _mm256_set1_ps (lowest), high = _mm256_set1_ps (highest);
    // Not (lowest <= a <= highest), unordered (a NaN) counting as outside;
    // sixteen samples a step into two independent chains.
    auto below = _mm256_setzero_ps(), above = below;
    int i = 0;
    for (; i + 16 <= n; i += 16)
    {
        const auto a = _mm256_andnot_ps (signBit, _mm256_loadu_ps (x + i));
        const auto b = _mm256_andnot_ps (signBit, _mm256_loadu_ps (x + i + 8));
        below = _mm256_or_ps (below, _mm256_cmp_ps (a, low, _CMP_NGE_UQ));
        above = _mm256_or_ps (above, _mm256_cmp_ps (a, high, _CMP_NLE_UQ));
        below = _mm256_or_ps (below, _mm256_cmp_ps (b, low, _CMP_NGE_UQ));
        above = _mm256_or_ps (above, _mm256_cmp_ps (b, high, _CMP_NLE_UQ));
    }
    // With n = 29, the loop above takes 16 samples, this one 8, and the scalar loop the last 5.
    for (; i + 8 <= n; i += 8)
    {
        const auto a = _mm256_andnot_ps (signBit, _mm256_loadu_ps (x + i));
        below = _mm256_or_ps (below, _mm256_cmp_ps (a, low, _CMP_NGE_UQ));
        above = _mm256_or_ps (above, _mm256_cmp_ps (a, high, _CMP_NLE_UQ));
    }
    const auto outside = _mm256_or_ps (below, above);
    // testz looks at sign bits only, which suffices because a comparison sets a whole lane; an
    // empty run has no lane set and passes.
    auto within = _mm256_testz_ps (outside, outside) != 0;
    for (; i < n && within; ++i)
    {
        // A NaN stays NaN here and fails both comparisons below, matching the vector lanes.
        const auto a = x[i] < 0.0f ? -x[i] : x[i];
        within = a >= lowest && a <= highest;
    }
    return within;
}

bool allWithinFours (const float* x, int n, float lowest, float highest) noexcept
{
    const auto signBit = _mm_set1_ps (-0.0f);
    const auto low = _mm_set1_ps (lowest), high = _mm_set1_ps (highest);
    auto outside = _mm_setzero_ps();
    int i = 0;
    for (; i + 4 <= n; i += 4)
    {
        const auto a = _mm_andnot_ps (signBit, _mm_loadu_ps (x + i));
        // The negated comparisons are true for a NaN, so it counts as outside.
        outside = _mm_or_ps (outside, _mm_or_ps (_mm_cmpnge_ps (a, low), _mm_cmpnle_ps (a, high)));
    }
    auto within = _mm_movemask_ps (outside) == 0;
    for (; i < n && within; ++i)
    {
        const auto a = x[i] < 0.0f ? -x[i] : x[i];
        within = a >= lowest && a <= highest;
    }
    return within;
}
} // namespace

bool MagnitudeRangeScan::allWithin (const float* x, int n, float lowest, float highest, bool wide) noexcept
{
    // wide may be true only where the processor has AVX.
    return wide ? allWithinEights (x, n, lowest, highest) : allWithinFours (x, n, lowest, highest);
}

void MagnitudeRangeScan::holdWithin (float* x, int n, float limit, bool wide) noexcept
{
    // Magnitudes are never below zero, so the lower bound rejects nothing but NaN.
    if (allWithin (x, n, 0.0f, limit, wide))
        return;

    constexpr int stretch = 64;
    for (int start = 0; start < n; start += stretch)
    {
        const auto count = std::min (stretch, n - start);
        auto* y = x + start;
        if (allWithin (y, count, 0.0f, limit, wide))
            continue;
        // limit must not be negative, or clamp's bounds would cross. With limit 4, -9 becomes -4,
        // but an infinity or NaN becomes 0.
        for (int i = 0; i < count; ++i)
            y[i] = std::isfinite (y[i]) ? std::clamp (y[i], -limit, limit) : 0.0f;
    }
}
} // namespace marlume::fx
