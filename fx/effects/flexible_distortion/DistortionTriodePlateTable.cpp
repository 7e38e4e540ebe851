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

/** Newton steps on u + R · Ip (u) − (250 − Vk), kept inside the bracket
    of the root (from [0, 250 − Vk], where the function is negative at the
    low end and not negative at the high end); a step that would leave it
    bisects instead. Stops when the bracket or the step is below 1e-10 V. */
double solveFrom (double vgk, double cathode, double guess) noexcept
{
    const auto target = supplyVolts - cathode;
    auto low = 0.0, high = target;
    auto u = std::clamp (guess, low, high);
    for (int step = 0; step < 200; ++step)
    {
        const auto g = u + plateLoadOhms * plateCurrent (u, vgk) - target;
        (g < 0.0 ? low : high) = u;
        if (high - low < 1.0e-10)
            break;
        const auto h = 1.0e-6 * std::max (1.0, u);
        const auto slope = 1.0 + plateLoadOhms * (plateCurrent (u + h, vgk) - plateCurrent (u - h, vgk)) / (2.0 * h);
        auto next = u - g / slope;
        if (!(slope > 0.0 && next > low && next < high))
            next = 0.5 * (low + high);
        if (std::abs (next - u) < 1.0e-10)
            return next;
        u = next;
    }
    return u;
}
} // namespace

double DistortionTriodePlateTable::solvePlateToCathode (double vgk, double cathode) noexcept
{
    return solveFrom (vgk, cathode, 0.5 * (supplyVolts - cathode));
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
        gridScales[(std::size_t)k] = (float)(gridIntervals / span);
        auto guess = supplyVolts - cathode;
        for (int i = 0; i <= gridIntervals; ++i)
        {
            const auto vgk = lowestGridToCathode + i * spacing;
            const auto u = [cathode, &guess] (double v) { return solveFrom (v, cathode, guess); };
            const auto value = values[(std::size_t)i] = guess = u (vgk);
            double slope;
            if (i < gridIntervals)
            {
                // Along the solution: du/dVgk = −R ∂I/∂Vgk / (1 + R ∂I/∂u).
                const auto h = 1.0e-5;
                const auto byGrid = (plateCurrent (value, vgk + h) - plateCurrent (value, vgk - h)) / (2.0 * h);
                const auto byPlate = (plateCurrent (value + h, vgk) - plateCurrent (value - h, vgk)) / (2.0 * h);
                slope = -plateLoadOhms * byGrid / (1.0 + plateLoadOhms * byPlate);
            }
            else // at the bend, the slope from below (second-order one-sided)
                slope = (3.0 * value - 4.0 * u (vgk - delta) + u (vgk - 2.0 * delta)) / (2.0 * delta);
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
