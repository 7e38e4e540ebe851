#include "synth/VcoUnisonMix.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace marlume::synth
{
double VcoUnisonMix::lanePosition (int k, int n) noexcept
{
    return n == 2 ? 1.0 : 2.0 * (double)(k - 1) / (double)(n - 2) - 1.0;
}

void VcoUnisonMix::tick (int samples) noexcept
{
    // The countdown cycles 7, 6, .. 0 (a value below 0 steps as 0 does).
    if (samples > 0)
        countdown = ((std::max (countdown, 0) - samples) % 8 + 8) % 8;
}

void VcoUnisonMix::update (float spread, float blend, int laneCount) noexcept
{
    if (countdown > 0)
    {
        --countdown;
        return;
    }

    countdown = 7;

    const auto n = std::clamp (laneCount, 1, maxLanes);
    if (spread == gainSpread && blend == gainBlend && n == gainLanes)
        return;

    std::array<double, maxLanes> x{};
    laneWeight = {};
    laneWeight[0] = 1.0f;
    for (int k = 1; k < n; ++k)
    {
        laneWeight[(std::size_t)k] = blend;
        x[(std::size_t)k] = lanePosition (k, n);
    }

    const auto u = std::max (1.0, 1.0 + (double)(n - 1) * (double)blend);
    double centre = 0.0;
    for (int k = 1; k < n; ++k)
        centre += (double)laneWeight[(std::size_t)k] * x[(std::size_t)k];
    centre /= u;

    double width = 0.0;
    for (int k = 0; k < n; ++k)
        if (laneWeight[(std::size_t)k] > audibleWeight)
            width = std::max (width, std::abs (x[(std::size_t)k] - centre));

    for (int k = 0; k < maxLanes; ++k)
    {
        const auto i = (std::size_t)k;
        if (laneWeight[i] > audibleWeight)
        {
            const auto v = width > 0.0 ? (x[i] - centre) / width : 0.0;
            const auto theta = (v * (double)spread + 1.0) * std::numbers::pi / 4.0;
            const auto g = (double)laneWeight[i] / u * (double)sqrtTwo;
            laneGainLeft[i] = static_cast<float> (std::cos (theta) * g);
            laneGainRight[i] = static_cast<float> (std::sin (theta) * g);
        }
        else
        {
            laneWeight[i] = laneGainLeft[i] = laneGainRight[i] = 0.0f;
        }
    }

    gainSpread = spread;
    gainBlend = blend;
    gainLanes = n;
}

} // namespace marlume::synth
