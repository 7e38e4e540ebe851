/*
 * Tabulates a gain curve that rises, holds at one, falls and rests at zero, then records where the
 * stored values are exactly one or zero.
 */
#include "fx/effects/shimmer/ShimmerGrainWindow.h"

#include <cmath>

namespace marlume::fx
{
namespace
{
/** The longest run of table positions t (0 to points − 2) whose points t and t + 1 both equal v. */
ShimmerGrainWindow::Stretch longestStretchOf (const std::array<float, ShimmerGrainWindow::points>& values, float v) noexcept
{
    ShimmerGrainWindow::Stretch longest;
    int start = -1;
    for (int t = 0; t + 1 < ShimmerGrainWindow::points; ++t)
    {
        // Both ends must match, so that a linear blend between them is v too.
        if (values[(size_t)t] != v || values[(size_t)t + 1] != v)
        {
            start = -1;
            continue;
        }
        if (start < 0)
            start = t;
        if (t - start > longest.last - longest.first)
            longest = {start, t};
    }
    return longest;
}
} // namespace

void ShimmerGrainWindow::fill() noexcept
{
    constexpr double pi = 3.141592653589793;
    for (int i = 0; i < points; ++i)
    {
        // Gains half a cycle apart sum to one before rounding, as at h = 0.12 and 0.62 (0.5 each).
        const auto h = (double)i / 4096.0;
        double w = 0.0;
        if (h < 0.24)
            w = 0.5 - 0.5 * std::cos (pi * h / 0.24);
        else if (h < 0.5)
            w = 1.0;
        else if (h < 0.74)
            w = 1.0 - (0.5 - 0.5 * std::cos (pi * (h - 0.5) / 0.24));
        values[(size_t)i] = (float)w;
    }
    // Searched after rounding to float: point 983, just under 0.24, already stores 1.0f.
    wholeStretch = longestStretchOf (values, 1.0f);
    silentStretch = longestStretchOf (values, 0.0f);
}
} // namespace marlume::fx
