#pragma once

#include <emmintrin.h>

namespace marlume::fx
{
/**
    log1p of four floats at once, lane for lane the value the C library's
    float log1p gives, bit for bit: its algorithm (reduction of 1 + x to a
    mantissa near 1 and a power of two, a correction term for the rounding
    of 1 + x, the rational approximation in s = f / (2 + f)) with the same
    operations in the same order. Lanes outside the common case (negative,
    non-finite, 2^24 and above, or a reduced mantissa of exactly 1) are
    handed to the library one by one, so every input gives the library's
    value.

    Threads: any; nothing allocates.
*/
class Log1pLanes
{
public:
    static __m128 compute (__m128 x) noexcept;

    /** out[i] = log1p (in[i]) for `count` floats. */
    static void ofRun (const float* in, float* out, int count) noexcept;
};
} // namespace marlume::fx
