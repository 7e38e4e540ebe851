#pragma once

#include "wavetable/WavetableReadViews.h"

#include <cstdint>

// The six-point cubic every wavetable read uses. For samples y(-2) .. y(3)
// around the interval from y(0) to y(1), with z = fraction - 0.5, the even
// and odd sums of the symmetric pairs give a cubic in z whose twelve
// constants trade a flat passband against image rejection; it passes
// through y(0) at fraction 0 and y(1) at fraction 1. Everything is single
// precision with single-precision constants, in this order of operations,
// so that the scalar, SSE and AVX readers and the coefficient cache agree
// to rounding.
namespace marlume::wavetable::interpolation
{
inline CoefficientRow sixPointCoefficients (float ym2, float ym1, float y0, float y1, float y2, float y3) noexcept
{
    const float e1 = y0 + y1, o1 = y1 - y0;
    const float e2 = ym1 + y2, o2 = y2 - ym1;
    const float e3 = ym2 + y3, o3 = y3 - ym2;

    return { 0.61634755f * e1 - 0.18249053f * e2 + 0.06614297f * e3,
             1.2355804f * o1 - 0.10774981f * o2 + 0.02271572f * o3,
             -0.46539024f * e1 + 0.7299621f * e2 - 0.26457188f * e3,
             -0.94232184f * o1 + 0.43099925f * o2 - 0.09086288f * o3 };
}

inline float evaluate (const CoefficientRow& c, float fraction) noexcept
{
    const float z = fraction - 0.5f;
    return ((c.c3 * z + c.c2) * z + c.c1) * z + c.c0;
}

/** Reads around y0, where y0[-2] .. y0[3] are readable (guarded frames). */
inline float sixPointGuarded (const float* y0, float fraction) noexcept
{
    return evaluate (sixPointCoefficients (y0[-2], y0[-1], y0[0], y0[1], y0[2], y0[3]), fraction);
}

/** The same on a + blend (b - a), sample by sample. */
inline float sixPointGuardedBlended (const float* a, const float* b, float blend, float fraction) noexcept
{
    float y[6];

    for (int k = 0; k < 6; ++k)
        y[k] = a[k - 2] + blend * (b[k - 2] - a[k - 2]);

    return evaluate (sixPointCoefficients (y[0], y[1], y[2], y[3], y[4], y[5]), fraction);
}

/** Index i + offset folded once into 0 .. count - 1. */
inline std::int32_t foldOnce (std::int32_t index, std::int32_t count) noexcept
{
    return index < 0 ? index + count : (index >= count ? index - count : index);
}

/** Six-point read of a frame without guards; neighbours wrap. The index is
    the caller's promise (0 .. count - 1); one outside is limited to it, so no
    argument reads outside the frame. count must be at least 4. */
inline float readSixPointCubic (const float* samples, std::int32_t count, std::int32_t index, float fraction) noexcept
{
    if (samples == nullptr || count < 4)
        return 0.0f;

    index = index < 0 ? 0 : (index >= count ? count - 1 : index);

    if (index > 1 && index + 3 < count)
        return sixPointGuarded (samples + index, fraction);

    return evaluate (sixPointCoefficients (samples[foldOnce (index - 2, count)], samples[foldOnce (index - 1, count)],
                                           samples[index], samples[foldOnce (index + 1, count)],
                                           samples[foldOnce (index + 2, count)], samples[foldOnce (index + 3, count)]),
                     fraction);
}

/** readSixPointCubic of a + blend (b - a), sample by sample. */
inline float readSixPointCubicBlended (const float* a, const float* b, std::int32_t count, std::int32_t index, float fraction,
                                       float blend) noexcept
{
    if (a == nullptr || b == nullptr || count < 4)
        return 0.0f;

    index = index < 0 ? 0 : (index >= count ? count - 1 : index);

    if (index > 1 && index + 3 < count)
        return sixPointGuardedBlended (a + index, b + index, blend, fraction);

    float y[6];

    for (int k = 0; k < 6; ++k)
    {
        const auto at = k == 2 ? index : foldOnce (index + k - 2, count);
        y[k] = a[at] + blend * (b[at] - a[at]);
    }

    return evaluate (sixPointCoefficients (y[0], y[1], y[2], y[3], y[4], y[5]), fraction);
}
} // namespace marlume::wavetable::interpolation
