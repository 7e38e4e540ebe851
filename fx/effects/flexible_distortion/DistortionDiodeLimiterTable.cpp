/*
 * Builds, for one sample rate, cubic segments that give the diode limiter's new capacitor voltage
 * directly from s, the old voltage plus the input's share of the step. The constructor solves the
 * implicit equation in double precision at knots spaced by octaves of |s|, for both signs, and
 * joins them with matching values and slopes. Row 0 holds two equal diodes, the later rows the
 * asymmetric pair at evenly spaced biases from -1 to 1. Last, it takes a bound on the magnitude of
 * row 0's reads.
 */
#include "fx/effects/flexible_distortion/DistortionDiodeLimiterTable.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace marlume::fx
{
namespace
{
// The circuit model's constants, as the float code holds them.
constexpr double perRc = (double)45454.55f;
constexpr double perCapacitance = 4.0e-9 / 1.0e-8; // Is / C
constexpr double thermalVolts = (double)0.049f;
constexpr double capacitorLimit = 3.5;

// The backward-Euler step rearranged as G (w) = s, with the terms in the new voltage w on the
// left. G rises with a slope of more than 1, so each s has a single root.
struct Diodes
{
    double period, forward, reverse;

    double exponent (double x) const noexcept { return std::clamp (x, -40.0, 40.0); }

    double g (double w) const noexcept
    {
        return w * (1.0 + period * perRc) + period * perCapacitance * (std::expm1 (exponent (w / forward)) - std::expm1 (exponent (-w / reverse)));
    }

    double slope (double w) const noexcept
    {
        return 1.0 + period * perRc + period * perCapacitance * (std::exp (exponent (w / forward)) / forward + std::exp (exponent (-w / reverse)) / reverse);
    }
};

/** G (w) = s by Newton steps kept inside the bracket of the root (a step
    that would leave it bisects instead), to 1e-13 V. */
double solveFor (const Diodes& d, double s, double guess) noexcept
{
    if (!std::isfinite (s))
        return 0.0;
    auto low = -capacitorLimit, high = capacitorLimit;
    // G rises, so an s at or beyond its value at ±3.5 V has its root there or outside, and the
    // capacitor limit is the answer.
    if (d.g (high) <= s)
        return high;
    if (d.g (low) >= s)
        return low;
    auto w = std::clamp (guess, low, high);
    for (int step = 0; step < 300; ++step)
    {
        const auto f = d.g (w) - s;
        (f < 0.0 ? low : high) = w;
        if (high - low < 1.0e-13)
            break;
        auto next = w - f / d.slope (w);
        // Written as a negation so that a NaN step also bisects.
        if (!(next > low && next < high))
            next = 0.5 * (low + high);
        if (std::abs (next - w) < 1.0e-14)
            return next;
        w = next;
    }
    return w;
}
} // namespace

void DistortionDiodeLimiterTable::asymmetricFactors (double bias, double& forward, double& reverse) noexcept
{
    // As the core computes them (in float) for the circuit model.
    const auto b = (float)bias;
    // Bias 0 gives 1 and 1.82, bias 1 gives 0.82 and 2.04.
    forward = (double)std::clamp (1.0f - 0.18f * b, 0.82f, 1.18f);
    reverse = (double)std::clamp (1.82f + 0.22f * b, 1.55f, 2.1f);
}

double DistortionDiodeLimiterTable::solve (double s, double period, double forwardVolts, double reverseVolts) noexcept
{
    const Diodes diodes{period, forwardVolts, reverseVolts};
    // First guess from the tangent at 0, where G is 0.
    return solveFor (diodes, s, s / diodes.slope (0.0));
}

DistortionDiodeLimiterTable::DistortionDiodeLimiterTable (double rate)
{
    sampleRate = std::isfinite (rate) && rate >= 44100.0 ? std::min (rate, 768000.0) : 44100.0;
    // Rounded through float because the circuit model steps with a float period; the table then
    // solves the same equation.
    const auto period = (double)(float)(1.0 / sampleRate);
    coefficients.assign ((std::size_t)(1 + asymmetricRows) * rowStride, 0.0f);

    constexpr int knots = segmentsPerSign + 1;
    std::array<double, knots> values{}, slopes{};
    for (int row = 0; row < 1 + asymmetricRows; ++row)
    {
        auto forward = 1.0, reverse = 1.0;
        if (row > 0)
            asymmetricFactors (-1.0 + 2.0 * (row - 1) / (asymmetricRows - 1), forward, reverse);
        const Diodes diodes{period, (double)(float)(thermalVolts * forward), (double)(float)(thermalVolts * reverse)};
        auto* data = coefficients.data() + (std::size_t)row * rowStride;
        // Asymmetric rows hold each half-wave over its diode's thermal voltage.
        const std::array<double, 2> scales{row > 0 ? diodes.forward : 1.0, row > 0 ? diodes.reverse : 1.0};
        // Slopes through 0 for an |s| below the first knot, one per sign.
        data[0] = (float)(1.0 / diodes.slope (0.0) / scales[0]);
        data[1] = (float)(1.0 / diodes.slope (0.0) / scales[1]);

        for (int sign = 0; sign < 2; ++sign)
        {
            const auto direction = sign == 0 ? 1.0 : -1.0;
            auto guess = 0.0;
            for (int i = 0; i < knots; ++i)
            {
                // Each octave is split evenly: i = 0 lies at 2^lowestOctave, i = segmentsPerOctave
                // at twice that.
                const auto magnitude = std::ldexp (1.0 + (i % segmentsPerOctave) / (double)segmentsPerOctave, lowestOctave + i / segmentsPerOctave);
                const auto w = guess = solveFor (diodes, direction * magnitude, i == 0 ? direction * magnitude / diodes.slope (0.0) : guess);
                values[(std::size_t)i] = w;
                slopes[(std::size_t)i] = direction / diodes.slope (w); // dW / d|s|
            }
            for (int i = 0; i < segmentsPerSign; ++i)
            {
                const auto width = std::ldexp (1.0 / segmentsPerOctave, lowestOctave + i / segmentsPerOctave);
                const auto scale = 1.0 / scales[(std::size_t)sign];
                const auto p0 = values[(std::size_t)i] * scale, p1 = values[(std::size_t)i + 1] * scale;
                const auto m0 = slopes[(std::size_t)i] * width * scale, m1 = slopes[(std::size_t)i + 1] * width * scale;
                auto* c = data + 4 + (sign * segmentsPerSign + i) * 4;
                // Cubic Hermite coefficients in the position t of 0..1, constant term first. At t
                // = 1 the four add up to p1, so neighbouring segments meet.
                c[0] = (float)p0;
                c[1] = (float)m0;
                c[2] = (float)(3.0 * (p1 - p0) - 2.0 * m0 - m1);
                c[3] = (float)(m0 + m1 - 2.0 * (p1 - p0));
            }
        }
    }

    // Diode mode's reads: below the table |s| · slope, on a segment at most
    // the sum of its coefficients' magnitudes (its position lies in 0..1).
    const auto* row = coefficients.data();
    auto bound = std::ldexp (std::max (std::abs ((double)row[0]), std::abs ((double)row[1])), lowestOctave);
    for (int i = 0; i < 2 * segmentsPerSign; ++i)
    {
        const auto* c = row + 4 + i * 4;
        const auto sum = std::abs ((double)c[0]) + std::abs ((double)c[1]) + std::abs ((double)c[2]) + std::abs ((double)c[3]);
        // A non-finite sum makes the bound infinite, and max keeps it so through the finite sums
        // after it.
        bound = std::isfinite (sum) ? std::max (bound, sum) : std::numeric_limits<double>::infinity();
    }
    symmetricBound = (float)bound;
}
} // namespace marlume::fx
