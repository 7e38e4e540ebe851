#include "synth/VcoUnisonMix.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include <emmintrin.h>

namespace marlume::synth
{
namespace
{
// sin (lane 0) and cos (lane 1) of x in 0 .. π/4 by their series, to terms
// far below a double's resolution: within a few units in the last place.
__m128d sinCosSeries (double x) noexcept
{
    constexpr double s[] = {0.0, 1.0 / 355687428096000.0, -1.0 / 1307674368000.0, 1.0 / 6227020800.0, -1.0 / 39916800.0,
                            1.0 / 362880.0, -1.0 / 5040.0, 1.0 / 120.0, -1.0 / 6.0};
    constexpr double c[] = {-1.0 / 6402373705728000.0, 1.0 / 20922789888000.0, -1.0 / 87178291200.0, 1.0 / 479001600.0, -1.0 / 3628800.0,
                            1.0 / 40320.0, -1.0 / 720.0, 1.0 / 24.0, -0.5};
    const auto x2 = _mm_set1_pd (x * x);
    auto p = _mm_setr_pd (s[0], c[0]);
    for (int k = 1; k < 9; ++k)
        p = _mm_add_pd (_mm_mul_pd (p, x2), _mm_setr_pd (s[k], c[k]));

    // sin = x + x (x² p), cos = 1 + x² p.
    const auto lead = _mm_setr_pd (x, 1.0);
    return _mm_add_pd (lead, _mm_mul_pd (lead, _mm_mul_pd (x2, p)));
}
} // namespace

void VcoUnisonMix::computePanGains (float pan) noexcept
{
    const auto theta = ((double)pan + 1.0) * std::numbers::pi / 4.0;
    if (pan >= -1.0f && pan <= 1.0f)
    {
        // theta lies in 0 .. π/2. Above π/4 the angle is taken from π/2 in
        // two parts (the difference to the double of π/2 is exact there),
        // and its cos and sin swap.
        constexpr double halfPi = std::numbers::pi / 2.0;
        constexpr double halfPiRest = 6.123233995736766e-17; // π/2 − halfPi
        const auto low = theta <= std::numbers::pi / 4.0;
        const auto series = sinCosSeries (low ? theta : (halfPi - theta) + halfPiRest);
        const auto cosSin = low ? _mm_shuffle_pd (series, series, 1) : series;
        const auto gains = _mm_mul_pd (cosSin, _mm_set1_pd ((double)sqrtTwo));

        // Both library values lie within 2^-48 (relative) of these: where a
        // band of ±2^-36 around each rounds to one float, so do they.
        constexpr double band = 0x1p-36;
        const auto below = _mm_cvtpd_ps (_mm_mul_pd (gains, _mm_set1_pd (1.0 - band)));
        const auto above = _mm_cvtpd_ps (_mm_mul_pd (gains, _mm_set1_pd (1.0 + band)));
        if ((_mm_movemask_ps (_mm_cmpeq_ps (below, above)) & 3) == 3)
        {
            const auto floats = _mm_cvtpd_ps (gains);
            panGainLeft = _mm_cvtss_f32 (floats);
            panGainRight = _mm_cvtss_f32 (_mm_shuffle_ps (floats, floats, 1));
            return;
        }
    }

    panGainLeft = static_cast<float> (std::cos (theta) * (double)sqrtTwo);
    panGainRight = static_cast<float> (std::sin (theta) * (double)sqrtTwo);
}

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
