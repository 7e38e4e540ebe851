#pragma once

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

namespace marlume::synth::test
{
/** Root mean square of a signal. */
inline double rms (const std::vector<float>& x)
{
    double sum = 0.0;
    for (const auto v : x)
        sum += (double)v * (double)v;

    return x.empty() ? 0.0 : std::sqrt (sum / (double)x.size());
}

/** Amplitude of the sinusoid at frequency (cycles per sample) in
    x[start .. start + length), Hann-windowed. */
inline double toneAmplitude (const std::vector<float>& x, double cyclesPerSample, std::size_t start, std::size_t length)
{
    std::complex<double> sum;
    double windowSum = 0.0;

    for (std::size_t i = 0; i < length; ++i)
    {
        const auto w = 0.5 - 0.5 * std::cos (2.0 * std::numbers::pi * (double)i / (double)length);
        sum += w * (double)x[start + i] * std::polar (1.0, -2.0 * std::numbers::pi * cyclesPerSample * (double)i);
        windowSum += w;
    }

    return 2.0 * std::abs (sum) / windowSum;
}

/** Averaged periodogram (Welch): Hann-windowed segments of segmentLength (a
    power of two) with half overlap; entry k is the mean power at k /
    segmentLength cycles per sample, k = 0 .. segmentLength / 2. */
inline std::vector<double> welchSpectrum (const std::vector<float>& x, std::size_t segmentLength)
{
    using Complex = std::complex<double>;
    std::vector<double> spectrum (segmentLength / 2 + 1, 0.0);
    std::vector<Complex> a (segmentLength);
    int segments = 0;

    for (std::size_t start = 0; start + segmentLength <= x.size(); start += segmentLength / 2, ++segments)
    {
        for (std::size_t i = 0; i < segmentLength; ++i)
            a[i] = (0.5 - 0.5 * std::cos (2.0 * std::numbers::pi * (double)i / (double)segmentLength)) * (double)x[start + i];

        // In-place radix-2 FFT.
        for (std::size_t i = 1, j = 0; i < segmentLength; ++i)
        {
            auto bit = segmentLength >> 1;
            for (; j & bit; bit >>= 1)
                j ^= bit;
            j ^= bit;
            if (i < j)
                std::swap (a[i], a[j]);
        }

        for (std::size_t length = 2; length <= segmentLength; length <<= 1)
        {
            const auto step = std::polar (1.0, -2.0 * std::numbers::pi / (double)length);
            for (std::size_t i = 0; i < segmentLength; i += length)
            {
                Complex w{1.0, 0.0};
                for (std::size_t j = 0; j < length / 2; ++j, w *= step)
                {
                    const auto u = a[i + j];
                    const auto v = a[i + j + length / 2] * w;
                    a[i + j] = u + v;
                    a[i + j + length / 2] = u - v;
                }
            }
        }

        for (std::size_t k = 0; k < spectrum.size(); ++k)
            spectrum[k] += std::norm (a[k]);
    }

    for (auto& p : spectrum)
        p /= std::max (segments, 1);

    return spectrum;
}

/** Mean of a spectrum's entries between two frequencies (cycles per sample). */
inline double bandMean (const std::vector<double>& spectrum, double lowCycles, double highCycles)
{
    const auto segmentLength = (double)(spectrum.size() - 1) * 2.0;
    const auto low = (std::size_t)std::ceil (lowCycles * segmentLength);
    const auto high = std::min (spectrum.size() - 1, (std::size_t)std::floor (highCycles * segmentLength));
    double sum = 0.0;

    for (auto k = low; k <= high; ++k)
        sum += spectrum[k];

    return high >= low ? sum / (double)(high - low + 1) : 0.0;
}
} // namespace marlume::synth::test
