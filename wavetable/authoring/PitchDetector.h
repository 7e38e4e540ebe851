#pragma once

#include <juce_dsp/juce_dsp.h>

#include <complex>
#include <memory>
#include <vector>

namespace marlume::wavetable::authoring::pitched_import
{
/** One pitch estimate of a recording. */
struct Estimate
{
    double position = 0.0;   // sample index of the centre of the analysed span
    double period = 0.0;     // samples (fractional); 0 when no pitch was found
    double confidence = 0.0; // 0 .. 1: 1 - the normalised difference at the chosen lag
};

/** The Hann-windowed sinc of half-width 12: sinc (x) (0.5 + 0.5 cos (pi x / 12)),
    1 at 0 and 0 from |x| = 12 on. */
double windowedSinc (double x) noexcept;

/**
    A difference-function pitch detector in the manner of YIN, for spans of 2N
    samples: the squared difference d(tau) between the first N samples and
    the N samples tau later, computed through an FFT cross-correlation, its
    cumulative-mean normalisation d'(tau), a sub-sample search at short lags
    on a sinc-interpolated d, an integer search with a parabolic refinement
    elsewhere, and checks that move an octave error at two to four times the
    candidate lag back to the fundamental.

    Builds its buffers once for N and reuses them for every span. Message
    thread (it allocates in its constructor only).
*/
class Detector
{
public:
    explicit Detector (int windowSize);

    /** Estimates the period of span[0 .. 2N), refusing lags below minimumLag. */
    Estimate analyse (const float* span, double position, int minimumLag);

private:
    double interpolatedDifference (double lag) const noexcept;
    double normaliser (double lag) const noexcept;
    double normalisedValue (double lag) const noexcept;

    int windowSize;
    int fftSize;
    std::unique_ptr<juce::dsp::FFT> fft;
    std::vector<std::complex<float>> windowA, windowB, spectrumA, spectrumB;
    std::vector<double> energyPrefix;
    std::vector<double> difference;
    std::vector<double> normalisedDifference;
};
} // namespace marlume::wavetable::authoring::pitched_import
