/*
 * Estimates the period of a span by finding the lag at which the signal differs least from its
 * shifted self. analyse fills the difference curve and its normalised form, tries short lags at
 * sub-sample steps and turns to whole lags only if that finds nothing. Both paths then test
 * multiples of the candidate. The interpolation helpers read the member buffers, so they are valid
 * only after analyse has filled them for the current span, and one Detector must not run two
 * analyses at once.
 */
#include "wavetable/authoring/PitchDetector.h"

#include <algorithm>
#include <cmath>

namespace marlume::wavetable::authoring::pitched_import
{
namespace
{
constexpr double pi = 3.14159265358979323846;
constexpr double kernelHalfWidth = 12.0;
constexpr double fineStep = 1.0 / 16.0;
constexpr double octaveScanStep = 1.0 / 32.0;
constexpr double clearDip = 0.02; // a normalised difference this low is unmistakably periodic

int fftOrderFor (int windowSize) noexcept
{
    int order = 1;

    // Three window lengths keep the circular correlation from wrapping into lags 0 .. N, since
    // negative lags land above 2N. A window of 1024 needs 3072 and gets 4096, order 12.
    while ((1 << order) < 3 * windowSize)
        ++order;

    return order;
}
} // namespace

double windowedSinc (double x) noexcept
{
    // Avoids 0 / 0 in the sinc.
    if (x == 0.0)
        return 1.0;

    const double ax = std::abs (x);

    if (ax >= kernelHalfWidth)
        return 0.0;

    return std::sin (pi * x) / (pi * x) * (0.5 + 0.5 * std::cos (pi * x / kernelHalfWidth));
}

// fftSize is declared before the buffers, so it is set when they are sized. energyPrefix has one
// entry more than the 2N samples, and the lag arrays cover 0 .. N inclusive.
Detector::Detector (int n)
    : windowSize (n)
    , fftSize (1 << fftOrderFor (n))
    , fft (std::make_unique<juce::dsp::FFT> (fftOrderFor (n)))
    , windowA ((std::size_t)fftSize)
    , windowB ((std::size_t)fftSize)
    , spectrumA ((std::size_t)fftSize)
    , spectrumB ((std::size_t)fftSize)
    , energyPrefix ((std::size_t) (2 * n + 1))
    , difference ((std::size_t) (n + 1))
    , normalisedDifference ((std::size_t) (n + 1))
{
}

double Detector::interpolatedDifference (double lag) const noexcept
{
    const int n = windowSize;
    double sum = 0.0, weights = 0.0;

    // Visits the 24 whole lags around the requested one. Negative indices mirror, as the curve is
    // treated as even around lag 0, and indices above n reuse the last value.
    for (int i = (int)std::floor (lag) - 11; i <= (int)std::floor (lag) + 12; ++i)
    {
        if (std::abs (lag - i) >= kernelHalfWidth)
            continue;

        const double w = windowedSinc (lag - i);
        sum += w * difference[(std::size_t)std::min (std::abs (i), n)];
        weights += w;
    }

    // Dividing by the summed weights keeps a constant curve constant although the kernel is cut
    // off.
    return weights != 0.0 ? sum / weights : 0.0;
}

double Detector::normaliser (double lag) const noexcept
{
    const int j = std::clamp ((int)std::floor (lag), 1, windowSize);
    const double dn = normalisedDifference[(std::size_t)j];
    // Dividing d by d' recovers the running mean that analyse divided by, without storing it.
    // Where d' is practically zero, the energy of the first window stands in.
    return dn > 1e-12 ? difference[(std::size_t)j] / dn : energyPrefix[(std::size_t)windowSize];
}

double Detector::normalisedValue (double lag) const noexcept
{
    return std::max (interpolatedDifference (lag), 0.0) / std::max (normaliser (lag), 1e-18);
}

Estimate Detector::analyse (const float* span, double position, int a)
{
    const int n = windowSize;
    auto& d = difference;
    auto& dn = normalisedDifference;
    auto& energy = energyPrefix;

    // 1. The span without its mean, and the running energy.
    double mean = 0.0;

    for (int i = 0; i < 2 * n; ++i)
        mean += span[i];

    // A constant offset cancels in the squared difference but would add to the energy and hide
    // silence from the test below.
    mean /= 2 * n;
    std::fill (windowA.begin(), windowA.end(), std::complex<float>());
    std::fill (windowB.begin(), windowB.end(), std::complex<float>());
    energy[0] = 0.0;

    for (int i = 0; i < 2 * n; ++i)
    {
        const double x = span[i] - mean;
        windowB[(std::size_t)i] = (float)x;

        if (i < n)
            windowA[(std::size_t)i] = (float)x;

        energy[(std::size_t)i + 1] = energy[(std::size_t)i] + x * x;
    }

    if (energy[(std::size_t) (2 * n)] <= 1e-12)
        return {position, 0.0, 0.0};

    // 2. r(tau) = sum over j < N of x[j] x[j + tau], by the cross spectrum.
    fft->perform (windowA.data(), spectrumA.data(), false);
    fft->perform (windowB.data(), spectrumB.data(), false);

    for (int k = 0; k < fftSize; ++k)
        spectrumB[(std::size_t)k] *= std::conj (spectrumA[(std::size_t)k]);

    // r is used unscaled below, which relies on JUCE's inverse transform dividing by its size.
    fft->perform (spectrumB.data(), windowB.data(), true);

    // 3. The difference function and its cumulative-mean normalisation.
    d[0] = 0.0;
    dn[0] = 1.0;
    double running = 0.0;

    for (int tau = 1; tau <= n; ++tau)
    {
        const double r = windowB[(std::size_t)tau].real();
        // The energy of the first window plus that of the shifted one, minus 2r, equals the sum of
        // squared differences. Rounding in the float transform can push it slightly below zero,
        // hence the max.
        d[(std::size_t)tau] = std::max (0.0, energy[(std::size_t)n] + (energy[(std::size_t) (tau + n)] - energy[(std::size_t)tau]) - 2.0 * r);
        running += d[(std::size_t)tau];
        // Divides d by its mean over lags 1 .. tau: values 4, 4, 1 give 1 x 3 / 9 = 0.33 at lag 3.
        // The first lags therefore stay near 1 and do not pass as dips.
        dn[(std::size_t)tau] = running > 1e-18 ? d[(std::size_t)tau] * tau / running : 1.0;
    }

    // 4. Short lags: a sub-sample search on the interpolated difference.
    const double fineStart = std::max (a, 2);
    // From a window of 45 up, the scan ends below lag 32. The margin of 13 keeps the interpolation
    // kernel within the stored lags, even for the read one step ahead.
    const double fineEnd = std::min (n, 45) - 13;
    double found = -1.0;

    for (int k = 0;; ++k)
    {
        const double t = fineStart + k * fineStep;

        if (t >= fineEnd)
            break;

        const double before = interpolatedDifference (t - fineStep);
        const double here = interpolatedDifference (t);
        const double after = interpolatedDifference (t + fineStep);

        // Comparing with a tenth of the normaliser is the test d' < 0.1. With <= on the left and <
        // on the right, a flat bottom is accepted at its last point.
        if (here < 0.1 * normaliser (t) && here <= before && here < after)
        {
            const double c = before - 2.0 * here + after;
            // The vertex of the parabola lies half of (before - after) / c steps away, and half of
            // a 1/16 step is 1/32, so the 32 must change with fineStep.
            found = c > 1e-18 ? t + (before - after) / 32.0 / c : t;
            break;
        }
    }

    if (found > 0.0)
    {
        const double s = normalisedValue (found);

        // A strong harmonic can cause a shallow dip before the true period. A dip at s = 0.08
        // gives way only to one below 0.016 near 2, 3 or 4 times its lag, and the smallest such
        // multiple wins.
        if (s > clearDip)
        {
            for (int k = 2; k <= 4; ++k)
            {
                const double centre = k * found;

                // Leaves room for the quarter-sample search and the kernel's reach before lag n.
                if (centre + 14.0 >= n)
                    break;

                double best = normalisedValue (centre);
                double bestLag = centre;

                for (int step = 0; step <= 16; ++step)
                {
                    const double lag = centre - 0.25 + step * octaveScanStep;
                    const double v = normalisedValue (lag);

                    if (v < best)
                    {
                        best = v;
                        bestLag = lag;
                    }
                }

                if (best < clearDip && best < 0.2 * s)
                    return {position, bestLag, std::clamp (1.0 - best, 0.0, 1.0)};
            }
        }

        return {position, found, std::clamp (1.0 - s, 0.0, 1.0)};
    }

    // 5. Elsewhere: the first clear dip of d', else its smallest value.
    int c = -1;

    // Stopping before n keeps tau + 1 inside the array.
    for (int tau = std::max (a, 2); tau < n; ++tau)
    {
        if (dn[(std::size_t)tau] < 0.1 && dn[(std::size_t)tau] <= dn[(std::size_t)tau - 1] && dn[(std::size_t)tau] < dn[(std::size_t)tau + 1])
        {
            c = tau;
            break;
        }
    }

    if (c < 0)
    {
        const int first = std::max (a, 1);

        // A minimum lag beyond the window leaves nothing to search, which is reported as no pitch.
        if (first > n)
            return {position, 0.0, 0.0};

        c = first;

        // The strict comparison keeps the shortest of equal lags. Above 0.22 the minimum is
        // refused, so an accepted one starts with a confidence of at least 0.78.
        for (int tau = first; tau <= n; ++tau)
            if (dn[(std::size_t)tau] < dn[(std::size_t)c])
                c = tau;

        if (dn[(std::size_t)c] > 0.22)
            return {position, 0.0, 0.0};
    }

    // 6. Octave errors: a much clearer dip at two to four times the lag.
    if (dn[(std::size_t)c] > clearDip)
    {
        const double reference = dn[(std::size_t)c];

        for (int k = 2; k <= 4; ++k)
        {
            if (k * c + 2 >= n)
                break;

            // An error of one sample in c grows k times at the multiple, so the range widens with
            // k: c = 50 and k = 3 search 147 .. 153.
            const int low = std::max (k * c - k, a);
            const int high = std::min (k * c + k, n - 1);
            int best = low;

            for (int tau = low; tau <= high; ++tau)
                if (dn[(std::size_t)tau] < dn[(std::size_t)best])
                    best = tau;

            if (dn[(std::size_t)best] < clearDip && dn[(std::size_t)best] < 0.2 * reference)
            {
                c = best;
                break;
            }
        }
    }

    // 7. A parabola through d around the lag.
    const double left = d[(std::size_t)c - 1];
    const double centre = d[(std::size_t)c];
    const double right = d[(std::size_t)std::min (c + 1, n)];
    // Fitted to d because the changing divisor of d' would shift the minimum. Values 5, 1, 3 give
    // c2 = 6 and an offset of 0.17 towards the lower neighbour; a flat or inverted curve gives 0.
    const double c2 = left - 2.0 * centre + right;
    const double offset = c2 > 1e-18 ? std::clamp ((left - right) * 0.5 / c2, -0.5, 0.5) : 0.0;
    return {position, c + offset, 1.0 - dn[(std::size_t)c]};
}
} // namespace marlume::wavetable::authoring::pitched_import
