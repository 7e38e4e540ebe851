#pragma once

#include "common/FractionalDelayLine.h"

#include <cstdint>

namespace marlume::fx
{
/**
    The four-point read of a FractionalDelayLine for the per-sample loops of
    the modulated effects (chorus, rotary, tape transport), with the work the
    general read does for every line left out where the line cannot need it.

    A line that has been written all the way round (validCount == size) and
    is written only through its own write() holds finite samples only, and
    has no unwritten taps: the read then takes the four taps straight, with
    no validity or finiteness test per tap, and weighs them with the same
    third-order Lagrange weights, multiplying by 1/6 where the general read
    divides by 6 (within double rounding of it, so the float result is the
    general read's but on a rounding boundary). Any other case (a line still
    filling, a position outside the ring, a NaN delay) takes the line's own
    read.

    The delay is the caller's, clamped as for the line's read (clampDelay).
    Pure: any thread that owns the line.
*/
struct FullLineRead
{
    static float read (const FractionalDelayLine& line, double delay) noexcept
    {
        // Signed conversions: a ring is far below 2^63 samples, and the
        // unsigned ones cost a branch each without AVX-512.
        const auto size = static_cast<std::int64_t> (line.size);
        if (line.validCount != line.size || size < 4 || size > ((std::int64_t)1 << 52) || line.data == nullptr)
            return generalRead (line, delay);

        const auto ringSize = static_cast<double> (size);
        auto position = static_cast<double> (static_cast<std::int64_t> (line.writePosition)) - delay;
        if (position < 0.0)
            position += ringSize;
        if (!(position >= 0.0 && position < ringSize))
            return generalRead (line, delay);

        const auto index = static_cast<std::int64_t> (position);
        const auto f = position - static_cast<double> (index);
        const auto* data = line.data;
        const double xm1 = data[index == 0 ? size - 1 : index - 1];
        const double x0 = data[index];
        const double x1 = data[index + 1 >= size ? index + 1 - size : index + 1];
        const double x2 = data[index + 2 >= size ? index + 2 - size : index + 2];

        constexpr auto sixth = 1.0 / 6.0;
        const auto y = -xm1 * f * (f - 1.0) * (f - 2.0) * sixth + x0 * (f + 1.0) * (f - 1.0) * (f - 2.0) * 0.5
                       - x1 * (f + 1.0) * f * (f - 2.0) * 0.5 + x2 * (f + 1.0) * f * (f - 1.0) * sixth;
        return static_cast<float> (y);
    }

private:
    [[gnu::noinline, gnu::cold]] static float generalRead (const FractionalDelayLine& line, double delay) noexcept
    {
        return line.readAttachedSample (delay);
    }
};
} // namespace marlume::fx
