/*
 * Turns a harmonic spectrum into one cycle of real samples. render() lays the harmonics out as a
 * conjugate-symmetric buffer, transform() brings that to the time domain in place, and render()
 * then subtracts the mean. transform() reorders its input by bit-reversed index, then joins blocks
 * of doubling length. Its factors come from two process-wide tables or, for longer stages, are
 * computed during the call.
 */
#include "wavetable/SpectrumRenderer.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <utility>

namespace marlume::wavetable
{
namespace
{
using Complex = std::complex<double>;

constexpr double pi = 3.14159265358979323846;
constexpr int largestTabledLength = 1 << 16;

// The product as std::complex<double> forms it on its finite path:
// (ac - bd) + (ad + bc) i. Written out so that no library check runs per
// butterfly; the bits are the same.
inline Complex multiply (Complex x, Complex y) noexcept
{
    const auto a = x.real(), b = x.imag(), c = y.real(), d = y.imag();
    return { a * c - b * d, a * d + b * c };
}

// Twiddle factors of every stage length up to largestTabledLength, for one
// direction: the factors of length len start at index len / 2 - 1.
class TwiddleTable
{
public:
    explicit TwiddleTable (bool inverse)
        : factors ((std::size_t) largestTabledLength - 1)
    {
        for (int len = 2; len <= largestTabledLength; len <<= 1)
            fill (factors.data() + len / 2 - 1, len, inverse);
    }

    // The shorter stages take 1 + 2 + .. + len / 4 = len / 2 - 1 entries, so length 8 starts at
    // index 3 and holds 4 factors.
    const Complex* forLength (int len) const noexcept { return factors.data() + len / 2 - 1; }

    // Each factor is the previous one times step, so rounding builds up along j. Calling cos and
    // sin per factor instead would change the low bits of every rendered table.
    static void fill (Complex* out, int len, bool inverse) noexcept
    {
        const double angle = (inverse ? 2.0 : -2.0) * pi / (double) len;
        const Complex step{ std::cos (angle), std::sin (angle) };
        Complex w{ 1.0, 0.0 };

        for (int j = 0; j < len / 2; ++j)
        {
            out[j] = w;
            w = multiply (w, step);
        }
    }

private:
    std::vector<Complex> factors;
};

// The first call in either direction builds and allocates both tables; the language makes
// concurrent first calls wait for that. Later calls only read.
const TwiddleTable& twiddles (bool inverse)
{
    static const TwiddleTable forward (false);
    static const TwiddleTable backward (true);
    return inverse ? backward : forward;
}

void butterflies (Complex* a, int n, int len, const Complex* w) noexcept
{
    const int half = len / 2;

    for (int block = 0; block < n; block += len)
    {
        auto* lower = a + block;
        auto* upper = lower + half;

        for (int j = 0; j < half; ++j)
        {
            // Both inputs are taken before either output is stored, because the results overwrite
            // them in place.
            const auto u = lower[j];
            const auto v = multiply (upper[j], w[j]);
            lower[j] = u + v;
            upper[j] = u - v;
        }
    }
}
} // namespace

void SpectrumRenderer::transform (std::complex<double>* data, int size, bool inverse)
{
    assert (size > 0 && (size & (size - 1)) == 0);

    if (size <= 1)
        return;

    // j counts in bit-reversed order, carrying from the top bit down: for size 8, i = 1, 2, 3
    // gives j = 4, 2, 6. Swapping only when i < j keeps a pair from being swapped back.
    for (int i = 1, j = 0; i < size; ++i)
    {
        int bit = size >> 1;

        for (; (j & bit) != 0; bit >>= 1)
            j ^= bit;

        j ^= bit;

        if (i < j)
            std::swap (data[i], data[j]);
    }

    std::vector<Complex> untabled;

    for (int len = 2; len <= size; len <<= 1)
    {
        if (len <= largestTabledLength)
        {
            butterflies (data, size, len, twiddles (inverse).forLength (len));
        }
        else
        {
            untabled.resize ((std::size_t) len / 2);
            TwiddleTable::fill (untabled.data(), len, inverse);
            butterflies (data, size, len, untabled.data());
        }
    }

    if (inverse)
        for (int i = 0; i < size; ++i)
            data[i] /= (double) size;
}

void SpectrumRenderer::render (const Spectrum& spectrum, int size, int harmonicLimit, double* out)
{
    assert (size >= 2 && size <= largestTabledLength && (size & (size - 1)) == 0);

    int h = std::min (harmonicLimit, spectrumBins - 1);

    // Bin size / 2 would be its own mirror image. For size 64 the highest harmonic is 31; for size
    // 2 none is left and the output is silent.
    if (h >= size / 2)
        h = size / 2 - 1;

    buffer.assign ((std::size_t) size, Complex{});

    for (int k = 1; k <= h; ++k)
    {
        // The factor size cancels the division at the end of the inverse transform. The mirrored
        // conjugate makes the result real, which is why only real parts are read below.
        buffer[(std::size_t) k] = spectrum[(std::size_t) k] * (double) size;
        buffer[(std::size_t) (size - k)] = std::conj (buffer[(std::size_t) k]);
    }

    transform (buffer.data(), size, true);

    double sum = 0.0;

    for (int n = 0; n < size; ++n)
        sum += buffer[(std::size_t) n].real();

    const double mean = sum / (double) size;

    for (int n = 0; n < size; ++n)
        out[n] = buffer[(std::size_t) n].real() - mean;
}

namespace userWavetableDetail
{
void fft (std::vector<std::complex<double>>& data, bool inverse)
{
    SpectrumRenderer::transform (data.data(), (int) data.size(), inverse);
}

std::vector<double> renderSpectrum (const Spectrum& spectrum, int size, int harmonicLimit)
{
    std::vector<double> out ((std::size_t) size);
    SpectrumRenderer renderer;
    renderer.render (spectrum, size, harmonicLimit, out.data());
    return out;
}
} // namespace userWavetableDetail
} // namespace marlume::wavetable
