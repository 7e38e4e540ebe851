#pragma once

#include <array>
#include <complex>
#include <vector>

namespace marlume::wavetable
{
/** Bins of a frame spectrum: bin k (1 to 1024) holds half the complex
    amplitude of harmonic k, so a frame holding a cos (2 pi k n / N + phi)
    has (a / 2) e^(i phi) in bin k. Bin 0 (DC) is ignored. */
inline constexpr int spectrumBins = 1025;
using Spectrum = std::array<std::complex<double>, spectrumBins>;

/**
    Renders frame spectra as band-limited single cycles: the one rule by which
    the built-in tables are generated at build time and user tables are
    compiled in the plug-in, so that both sound alike at every level.

    A level of size N and harmonic limit H holds
        x[n] = sum over k = 1 .. h of 2 Re (spectrum[k] e^(2 pi i k n / N)),
    h = min (H, 1024), lowered to N / 2 - 1 so that no harmonic reaches the
    level's Nyquist bin, with any residual mean removed. It is computed by an
    inverse radix-2 transform whose twiddle factors come from the recurrence
    w <- w w_len, restarted at 1 for every block; the factors of each stage
    length are computed once per process and reused, which gives the same
    bits as computing them in every block, only faster.

    Plain C++ (no JUCE): the wavetable generator compiles this file directly.
    Threads: any; an instance's scratch buffer belongs to one thread at a time.
*/
class SpectrumRenderer
{
public:
    /** Writes size samples to out; size is a power of two from 2 to 65,536. */
    void render (const Spectrum& spectrum, int size, int harmonicLimit, double* out);

    /** Iterative radix-2 Cooley-Tukey transform in place, size a power of two.
        Forward: X[k] = sum x[n] e^(-2 pi i k n / N). Inverse: the sum with
        e^(+2 pi i k n / N), divided by N. */
    static void transform (std::complex<double>* data, int size, bool inverse);

private:
    std::vector<std::complex<double>> buffer;
};

namespace userWavetableDetail
{
/** transform() on a whole vector. */
void fft (std::vector<std::complex<double>>& data, bool inverse);

/** SpectrumRenderer::render into a new vector of size samples. */
std::vector<double> renderSpectrum (const Spectrum& spectrum, int size, int harmonicLimit);
} // namespace userWavetableDetail
} // namespace marlume::wavetable
