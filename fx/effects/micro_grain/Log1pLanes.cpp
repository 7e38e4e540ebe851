/*
 * Applies log1p across a run in unaligned groups of four, leaving up to three floats for
 * std::log1p.
 */
#include "fx/effects/micro_grain/Log1pLanes.h"

#include <cmath>

namespace marlume::fx
{
void Log1pLanes::ofRun (const float* in, float* out, int count) noexcept
{
    int i = 0;
    for (; i + 4 <= count; i += 4)
        _mm_storeu_ps (out + i, compute (_mm_loadu_ps (in + i)));
    for (; i < count; ++i)
        out[i] = std::log1p (in[i]);
}
} // namespace marlume::fx
