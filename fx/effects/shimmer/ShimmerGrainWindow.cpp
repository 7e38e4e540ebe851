#include "fx/effects/shimmer/ShimmerGrainWindow.h"

#include <cmath>

namespace marlume::fx
{
void ShimmerGrainWindow::fill() noexcept
{
    constexpr double pi = 3.141592653589793;
    for (int i = 0; i < points; ++i)
    {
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
}
} // namespace marlume::fx
