#pragma once

#include <algorithm>
#include <cmath>
#include <limits>

namespace marlume::common
{
/** Nearest integer with halves to even (2.5 -> 2, 3.5 -> 4, -0.5 -> -0),
    by arithmetic alone, so the host's rounding mode cannot change it.
    NaN and infinities come back as they went in. Any thread. */
inline double roundHalfToEven (double x) noexcept
{
    const auto lower = std::floor (x);
    const auto fraction = x - lower;

    if (fraction > 0.5)
        return lower + 1.0;
    if (fraction < 0.5)
        return lower;
    return std::fmod (lower, 2.0) == 0.0 ? lower : lower + 1.0;
}

/** roundHalfToEven as an int: saturates at the int range, NaN gives 0. */
inline int roundHalfToEvenToInt (double x) noexcept
{
    if (std::isnan (x))
        return 0;

    constexpr auto lowest = (double)std::numeric_limits<int>::min();
    constexpr auto highest = (double)std::numeric_limits<int>::max();
    return (int)std::clamp (roundHalfToEven (std::clamp (x, lowest, highest)), lowest, highest);
}

/** A setting read from outside: clamped to [low, high]; NaN keeps the
    previous value. */
inline float clampOrKeep (float value, float low, float high, float previous) noexcept
{
    if (std::isnan (value))
        return previous;

    return std::clamp (value, low, high);
}
} // namespace marlume::common
