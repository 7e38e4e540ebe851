#include "fx/effects/flexible_distortion/DistortionTriodePlateTable.h"

#include <algorithm>
#include <cmath>

namespace marlume::fx
{
namespace
{
constexpr double supplyVolts = 250.0;
constexpr double plateLoadOhms = 100000.0;

/** The circuit model's current law, in double precision with the library functions. */
double plateCurrent (double vpk, double vgk) noexcept
{
    if (!(vpk > 0.0))
        return 0.0;
    const auto m = std::clamp ((vgk / std::sqrt (vpk * vpk + 300.0) + 0.01) * 600.0, -80.0, 80.0);
    const auto softplus = std::log1p (std::exp (-std::abs (m))) + std::max (m, 0.0);
    const auto e1 = vpk / 600.0 * softplus;
    return e1 > 0.0 ? std::clamp (std::pow (e1, 1.4) * 2.0 / 1060.0, 0.0, 0.02) : 0.0;
}
} // namespace

double DistortionTriodePlateTable::solvePlateToCathode (double vgk, double cathode) noexcept
{
    // u + R · Ip (u) − (250 − Vk) is negative at u = 0 and not negative at
    // u = 250 − Vk: bisection finds its root wherever the current law bends.
    const auto target = supplyVolts - cathode;
    auto low = 0.0, high = target;
    for (int step = 0; step < 64 && high - low > 1.0e-10; ++step)
    {
        const auto middle = 0.5 * (low + high);
        (middle + plateLoadOhms * plateCurrent (middle, vgk) < target ? low : high) = middle;
    }
    return 0.5 * (low + high);
}

double DistortionTriodePlateTable::saturationGridToCathode (double cathode) noexcept
{
    // At 10 V the law's exponent (600 · (Vgk / √(u² + 300) + 0.01)) is far
    // past its clamp of 80; the bend is where it reaches it.
    const auto saturated = solvePlateToCathode (10.0, cathode);
    return (80.0 / 600.0 - 0.01) * std::sqrt (saturated * saturated + 300.0);
}

const DistortionTriodePlateTable& DistortionTriodePlateTable::get() noexcept
{
    static const DistortionTriodePlateTable table;
    return table;
}

DistortionTriodePlateTable::DistortionTriodePlateTable() noexcept
{
    constexpr double delta = 1.0e-4;
    std::array<double, gridIntervals + 1> values{}, slopes{};
    for (int k = 0; k <= cathodeIntervals; ++k)
    {
        const auto cathode = (double)k * highestCathode / cathodeIntervals;
        const auto span = saturationGridToCathode (cathode) - lowestGridToCathode;
        const auto spacing = span / gridIntervals;
        spans[(std::size_t)k] = (float)span;
        for (int i = 0; i <= gridIntervals; ++i)
        {
            const auto vgk = lowestGridToCathode + i * spacing;
            const auto u = [cathode] (double v) { return solvePlateToCathode (v, cathode); };
            values[(std::size_t)i] = u (vgk);
            // The slope at the bend is the one from below (second-order one-sided).
            const auto slope = i < gridIntervals ? (u (vgk + delta) - u (vgk - delta)) / (2.0 * delta)
                                                 : (3.0 * values[(std::size_t)i] - 4.0 * u (vgk - delta) + u (vgk - 2.0 * delta)) / (2.0 * delta);
            slopes[(std::size_t)i] = slope * spacing;
        }
        for (int i = 0; i < gridIntervals; ++i)
        {
            const auto p0 = values[(std::size_t)i], p1 = values[(std::size_t)i + 1];
            const auto m0 = slopes[(std::size_t)i], m1 = slopes[(std::size_t)i + 1];
            auto* c = &segments[(std::size_t)(k * gridIntervals + i) * 4];
            c[0] = (float)p0;
            c[1] = (float)m0;
            c[2] = (float)(3.0 * (p1 - p0) - 2.0 * m0 - m1);
            c[3] = (float)(m0 + m1 - 2.0 * (p1 - p0));
        }
    }
}
} // namespace marlume::fx
