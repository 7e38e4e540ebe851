/*
 * Checks the Fourier transform and the spectrum renderer against independent arithmetic. A plain
 * radix-2 transform written out here serves twice: its output must equal the renderer's transform
 * bit for bit, and it turns rendered cycles back into bins that are compared with the input
 * spectrum. A last case compares one render with cosines computed directly. Random input comes
 * from fixed seeds, so a failure repeats.
 */
#include "wavetable/SpectrumRenderer.h"

#include <gtest/gtest.h>

#include <juce_core/juce_core.h>

#include <cmath>
#include <cstring>

namespace marlume::wavetable
{
namespace
{
using Complex = std::complex<double>;

// The transform as its textbook form states it, with std::complex and the
// twiddle recurrence inside every block: the reference the renderer's
// tabled twiddles must reproduce bit for bit.
void textbookTransform (std::vector<Complex>& a, bool inverse)
{
    const auto n = a.size();

    // Bit-reversal reordering: j counts upward with its carry running from the top bit down. For n
    // = 8, i = 1 gives j = 4 and i = 3 gives j = 6, so those pairs swap. The i < j test keeps a
    // pair from being swapped back when i reaches its partner.
    for (std::size_t i = 1, j = 0; i < n; ++i)
    {
        auto bit = n >> 1;

        for (; (j & bit) != 0; bit >>= 1)
            j ^= bit;

        j ^= bit;

        if (i < j)
            std::swap (a[i], a[j]);
    }

    for (std::size_t len = 2; len <= n; len <<= 1)
    {
        const double angle = (inverse ? 2.0 : -2.0) * 3.14159265358979323846 / (double) len;
        const Complex wlen (std::cos (angle), std::sin (angle));

        for (std::size_t block = 0; block < n; block += len)
        {
            Complex w (1.0, 0.0);

            for (std::size_t j = 0; j < len / 2; ++j)
            {
                const auto u = a[block + j];
                const auto v = a[block + j + len / 2] * w;
                a[block + j] = u + v;
                a[block + j + len / 2] = u - v;
                w *= wlen;
            }
        }
    }

    // Only the inverse divides by n. Forward bins keep the factor n, which the harmonics test
    // divides out.
    if (inverse)
        for (auto& x : a)
            x /= (double) n;
}

Spectrum randomSpectrum (juce::Random& random)
{
    Spectrum s{};

    // Starting at 1 leaves DC at zero and keeps the division by k valid.
    for (std::size_t k = 1; k < s.size(); ++k)
        s[k] = Complex (random.nextDouble() - 0.5, random.nextDouble() - 0.5) / (double) k;

    return s;
}

bool sameBits (double a, double b)
{
    // Comparing bytes tells 0.0 from -0.0, which == would not.
    return std::memcmp (&a, &b, sizeof (double)) == 0;
}

TEST (SpectrumRenderer, TransformMatchesTheTextbookFormBitForBit)
{
    juce::Random random (42);

    for (const int size : { 2, 8, 64, 2048, 16384 })
        for (const bool inverse : { false, true })
        {
            std::vector<Complex> data ((std::size_t) size);

            for (auto& x : data)
                x = Complex (random.nextDouble() * 2.0 - 1.0, random.nextDouble() * 2.0 - 1.0);

            auto expected = data;
            textbookTransform (expected, inverse);
            userWavetableDetail::fft (data, inverse);

            for (std::size_t i = 0; i < data.size(); ++i)
                ASSERT_TRUE (sameBits (data[i].real(), expected[i].real()) && sameBits (data[i].imag(), expected[i].imag()))
                    << "size " << size << " bin " << i;
        }
}

TEST (SpectrumRenderer, RendersExactlyTheHarmonicsUpToTheLimit)
{
    juce::Random random (7);
    const auto spectrum = randomSpectrum (random);

    // (size, limit, harmonics that sound): the limit falls to size / 2 - 1.
    for (const auto& [size, limit, sounding] : { std::tuple{ 2048, 921, 921 }, { 64, 24, 24 }, { 64, 40, 31 }, { 64, 1, 1 }, { 256, 0, 0 } })
    {
        const auto x = userWavetableDetail::renderSpectrum (spectrum, size, limit);
        ASSERT_EQ ((int) x.size(), size);

        std::vector<Complex> bins (x.begin(), x.end());
        textbookTransform (bins, false);

        EXPECT_NEAR (std::abs (bins[0]), 0.0, 1e-9) << size; // no DC

        for (int k = 1; k <= size / 2; ++k)
        {
            // A forward bin divided by size gives back the spectrum's own value, phase included.
            // Size 64 with limit 40 sounds harmonics 1 to 31, so bin 32 is compared with zero.
            const auto expected = k <= sounding ? spectrum[(std::size_t) k] : Complex{};
            EXPECT_NEAR (std::abs (bins[(std::size_t) k] / (double) size - expected), 0.0, 1e-12) << size << " harmonic " << k;
        }
    }
}

TEST (SpectrumRenderer, HalfAmplitudeBinRendersAUnitCosine)
{
    Spectrum s{};
    // Bin k and its conjugate mirror add up, so X sounds as 2 |X| cos (k phase + arg X): 0.5 gives
    // amplitude 1.
    s[1] = Complex (0.5, 0.0);
    s[3] = std::polar (0.25, 0.3); // 0.5 cos (3 phase + 0.3)

    SpectrumRenderer renderer;
    std::vector<double> x (512);
    renderer.render (s, 512, 100, x.data());

    for (int n = 0; n < 512; ++n)
    {
        const double phase = 2.0 * 3.14159265358979323846 * n / 512.0;
        ASSERT_NEAR (x[(std::size_t) n], std::cos (phase) + 0.5 * std::cos (3.0 * phase + 0.3), 1e-12);
    }
}
} // namespace
} // namespace marlume::wavetable
