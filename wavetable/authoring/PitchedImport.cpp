/*
 * Cuts a recorded note into single cycles by way of its spectrum. extract narrows the recording to
 * its sounding region, asks a Detector for periods along it, and takes the median as the reference
 * that rejects stray estimates. For each output frame, periodAt gives the local period,
 * interpolate reads four such periods as 8192 points, and two FFTs turn the harmonics found there
 * into one cycle of 2048 samples. The kernel table is the only state kept between calls, and it is
 * only read once built. Results stay in local storage until no failure can follow.
 */
#include "wavetable/authoring/PitchedImport.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>

namespace marlume::wavetable::authoring::pitched_import
{
namespace
{
constexpr double pi = 3.14159265358979323846;
constexpr int kernelResolution = 1024; // entries per unit of x
constexpr int kernelHalfWidth = 12;
// The extra entry holds the end point x = 12, so the linear lookup in interpolate has a right-hand
// neighbour even in the last step: 12 * 1024 + 1 = 12,289 entries.
constexpr int kernelSize = kernelHalfWidth * kernelResolution + 1;
constexpr int estimateCount = 17;
constexpr int frameSize = 2048;
constexpr int analysisSize = 4 * frameSize; // four periods
constexpr int maxFrames = 256;

/** w (k / 1024) for k = 0 .. 12,288; built once, on the first call (C++
    makes concurrent first calls wait). */
const std::vector<double>& kernel()
{
    static const std::vector<double> table = []
    {
        std::vector<double> values ((std::size_t)kernelSize);

        for (int k = 0; k < kernelSize; ++k)
            values[(std::size_t)k] = windowedSinc ((double)k / kernelResolution);

        // Setting the end point to exactly 0 makes the weight run out to nothing where interpolate
        // stops taking samples, at 12 units from the centre.
        values.back() = 0.0;
        return values;
    }();

    return table;
}

// Counts up to the smallest power of two that is not below size, the form in which juce::dsp::FFT
// takes its length: 2048 gives 11 and 8192 gives 13.
int orderOf (int size) noexcept
{
    int order = 0;

    while ((1 << order) < size)
        ++order;

    return order;
}

juce::Result fail (const char* message)
{
    return juce::Result::fail (message);
}

struct ActiveRegion
{
    int start = 0;
    int length = 0;
    bool silent = true;
};

/** Where the note sounds: the first and last 5 ms windows whose variance
    reaches 1e-5 of the loudest window's. */
ActiveRegion findActiveRegion (const std::vector<float>& x, double sampleRate)
{
    const int n = (int)x.size();
    const int w = std::max (32, (int)std::floor (0.005 * sampleRate));
    // Rounded up, so a remainder forms a shorter last window. It still has at least one sample,
    // which keeps the division by count valid.
    const int windows = (n + w - 1) / w;
    std::vector<double> variance ((std::size_t)windows);
    double loudest = 0.0;

    for (int k = 0; k < windows; ++k)
    {
        const int begin = k * w;
        const int end = std::min ((k + 1) * w, n);
        double sum = 0.0, squares = 0.0;

        for (int i = begin; i < end; ++i)
        {
            sum += x[(std::size_t)i];
            squares += (double)x[(std::size_t)i] * x[(std::size_t)i];
        }

        const double count = end - begin;
        const double mean = sum / count;
        // Variance leaves out the mean, so a constant offset does not count as sound. Rounding can
        // bring the difference slightly below zero, hence the floor at 0.
        variance[(std::size_t)k] = std::max (0.0, squares / count - mean * mean);
        loudest = std::max (loudest, variance[(std::size_t)k]);
    }

    ActiveRegion region;

    // Returns with silent still true. Without this exit an all-zero recording would get a
    // threshold of 0, and every window would pass as active.
    if (loudest < 1e-14)
        return region;

    const double threshold = 1e-5 * loudest;
    // The loop below leaves out the last window because this initial value already names it. Some
    // window must reach the threshold, since the loudest one does.
    int first = windows - 1;

    for (int k = 0; k < windows - 1; ++k)
        if (variance[(std::size_t)k] >= threshold)
        {
            first = k;
            break;
        }

    int last = 0;

    for (int k = windows - 1; k >= 0; --k)
        if (variance[(std::size_t)k] >= threshold)
        {
            last = k;
            break;
        }

    region.silent = false;
    region.start = first * w;
    // The last window may be a short one, so its end is cut to n before the length is taken.
    region.length = std::min ((last + 1) * w, n) - region.start;
    return region;
}

/** The kept estimates' period at a position: linear between the two that
    enclose it, the first or last one beyond them. */
double periodAt (const std::vector<Estimate>& estimates, double position)
{
    // Needs a non-empty list in order of position. extract provides both: it returns early when
    // the list is empty, and sorts a copy by period instead of the list itself.
    if (position <= estimates.front().position)
        return estimates.front().period;

    for (std::size_t i = 1; i < estimates.size(); ++i)
    {
        const auto& a = estimates[i - 1];
        const auto& b = estimates[i];

        if (position <= b.position)
        {
            const double span = b.position - a.position;
            return span > 0.0 ? a.period + (b.period - a.period) * (position - a.position) / span : b.period;
        }
    }

    return estimates.back().period;
}
} // namespace

double interpolate (const std::vector<float>& x, double p, double s)
{
    const auto& table = kernel();
    const int last = (int)x.size() - 1;
    // Stretching the kernel widens its reach: scale 1 visits 24 samples, scale 0.5 visits 48. The
    // scale must be above 0.
    const int h = (int)std::ceil (kernelHalfWidth / s);
    const int centre = (int)std::floor (p);
    double sum = 0.0, weights = 0.0;

    for (int i = centre - h + 1; i <= centre + h; ++i)
    {
        const double u = std::abs ((p - i) * s);

        // The index range is rounded outwards, so it can include a sample on or beyond the
        // kernel's edge. With p = 10 and s = 1 the last index is 22, where u is exactly 12.
        if (u >= kernelHalfWidth)
            continue;

        const double at = u * kernelResolution;
        const int k = std::min ((int)at, kernelSize - 2);
        const double weight = table[(std::size_t)k] + (table[(std::size_t)k + 1] - table[(std::size_t)k]) * (at - k);
        sum += weight * x[(std::size_t)std::clamp (i, 0, last)];
        weights += weight;
    }

    // Dividing by the sum of the weights actually used gives a constant signal back unchanged,
    // whatever the scale or the fraction of p. It also absorbs the larger sum that a stretched
    // kernel collects.
    return weights != 0.0 ? sum / weights : 0.0;
}

juce::Result extract (const std::vector<float>& x, double sr, std::vector<float>& frames, PitchImportReport& report)
{
    const int n = (int)x.size();

    if (!std::isfinite (sr) || sr > 384000.0 || sr < 8000.0 || n < 64)
        return fail ("Auto needs a longer single-note recording (8-384 kHz WAV).");

    const auto region = findActiveRegion (x, sr);

    if (region.silent)
        return fail ("No pitched audio found. The selected WAV channel is silent or DC only.");

    const int start = region.start;
    const int h = region.length;
    // The window is 125 ms, or half the region if that is shorter, so two windows always fit. At
    // 48 kHz the limit is 6000 samples.
    const int windowSize = std::min ((int)std::ceil (0.125 * sr), h / 2);
    const int minimumLag = std::max (2, (int)std::floor (sr / std::min (0.45 * sr, 14000.0)));

    if (!(minimumLag + 2 < windowSize))
        return fail ("Auto needs at least two complete periods of a single note.");

    // Estimates at 17 places across the active region.
    Detector detector (windowSize);
    std::vector<Estimate> estimates;

    for (int i = 0; i < estimateCount; ++i)
    {
        // Spreads the starts evenly from 0 to h - 2 * windowSize, so that two windows from any
        // start end inside the region. With h = 48,000 and a window of 6000 the starts lie 2250
        // apart. The position handed over with each is the middle of those two windows, counted
        // from the start of the recording.
        const int offset = (int)std::floor ((double)i * (h - 2 * windowSize) / (estimateCount - 1));
        const auto estimate = detector.analyse (x.data() + start + offset, start + offset + windowSize, minimumLag);

        if (estimate.period > 0.0)
            estimates.push_back (estimate);
    }

    if (estimates.empty())
        return fail ("No stable single-note pitch found. Use an isolated note, or select a frame size for a prepared wavetable.");

    auto sorted = estimates;
    std::sort (sorted.begin(), sorted.end(), [] (const Estimate& a, const Estimate& b)
               { return a.period < b.period; });
    // With an even number of estimates this is the upper of the two middle ones. A median is
    // hardly moved by a few octave errors, which would pull a mean away.
    const double period = sorted[sorted.size() / 2].period;

    // Comparing logarithms makes the tolerance the same ratio in both directions. Around a period
    // of 100 samples, about 94.6 to 105.7 is kept, while an estimate of 200 is a full octave off
    // and goes.
    estimates.erase (std::remove_if (estimates.begin(), estimates.end(),
                                     [period] (const Estimate& e)
                                     { return std::abs (std::log2 (e.period / period)) > 0.08; }),
                     estimates.end());

    if (estimates.size() <= 2)
        return fail ("Pitch is not stable enough to extract cycles. Use a sustained single note without chords or heavy effects.");

    if (4.0 * period > h)
        return fail ("Auto needs at least four complete periods. Use a longer note or an exact cycle size.");

    // One cycle per frame, resynthesised from four periods around its place.
    const int frameCount = std::clamp ((int)std::floor (h / period * 0.25), 1, maxFrames);
    std::vector<float> output ((std::size_t)frameCount * frameSize);
    juce::dsp::FFT analysisFft (orderOf (analysisSize));
    juce::dsp::FFT synthesisFft (orderOf (frameSize));
    std::vector<std::complex<float>> buffer ((std::size_t)analysisSize), spectrum ((std::size_t)analysisSize);
    std::vector<std::complex<float>> cycle ((std::size_t)frameSize), samples ((std::size_t)frameSize);

    for (int j = 0; j < frameCount; ++j)
    {
        // The first centre lies two median periods after the region's start and the last two
        // before its end. In the example of 120 frames the spacing is 47,600 / 119 = 400 samples.
        // The max keeps the divisor at 1 when there is a single frame.
        const double centre = start + 2.0 * period + j * (h - 4.0 * period) / (std::max (frameCount, 2) - 1);
        const double localPeriod = periodAt (estimates, centre);
        // The local period can exceed the median, so the four-period span is moved back inside the
        // recording where it would overrun.
        const double q = std::clamp (centre - 2.0 * localPeriod, 0.0, std::max (0.0, n - 4.0 * localPeriod - 1.0));
        // Only a period above 2048 samples is read in steps longer than one input sample, and then
        // the kernel must low-pass to prevent aliasing. A period of 4096 gives 0.5; a period of
        // 100 stays at 1.
        const double scale = std::min (frameSize / localPeriod, 1.0);

        for (int k = 0; k < analysisSize; ++k)
        {
            // A Hann window spreads a steady harmonic only into the bins directly beside its own.
            // As harmonics lie four bins apart, none leaks into the bin read for another.
            const double hann = 0.5 - 0.5 * std::cos (2.0 * pi * k / analysisSize);
            buffer[(std::size_t)k] = (float)(interpolate (x, q + localPeriod * k / frameSize, scale) * hann);
        }

        analysisFft.perform (buffer.data(), spectrum.data(), false);

        // Harmonic m of the period lies in bin 4m. The Hann window's coherent
        // gain of 0.5 and the 4 : 1 size ratio make 0.5 the unity factor.
        std::fill (cycle.begin(), cycle.end(), std::complex<float>());
        cycle[0] = 0.5f * spectrum[0].real();
        const auto fundamental = spectrum[4];
        // A rising sine has phase -pi / 2 in this transform, so reference is the fundamental's
        // distance from that. Turning harmonic m by m times this angle shifts the whole cycle in
        // time and keeps its shape. When the fundamental is nearly absent its phase means nothing,
        // and the cycle is not turned.
        const double reference = std::abs (fundamental) > 1e-7f ? std::atan2 (fundamental.imag(), fundamental.real()) + pi / 2.0 : 0.0;
        // Stops at the recording's own Nyquist limit, as a period of 100 samples holds at most 50
        // harmonics. The cap of 1023 leaves the bin at half the frame size empty.
        const int harmonics = std::min ((int)std::floor (localPeriod / 2.0), frameSize / 2 - 1);

        for (int m = 1; m <= harmonics; ++m)
        {
            const auto rotated = std::complex<double> (spectrum[(std::size_t) (4 * m)]) * 0.5 * std::polar (1.0, -m * reference);
            cycle[(std::size_t)m] = std::complex<float> (rotated);
            // The mirrored conjugate makes the inverse transform real, so taking only the real
            // parts below loses nothing.
            cycle[(std::size_t) (frameSize - m)] = std::conj (cycle[(std::size_t)m]);
        }

        synthesisFft.perform (cycle.data(), samples.data(), true);

        for (int k = 0; k < frameSize; ++k)
            output[(std::size_t)j * frameSize + (std::size_t)k] = samples[(std::size_t)k].real();
    }

    double confidence = 0.0;

    for (const auto& estimate : estimates)
        confidence += estimate.confidence;

    report.frequencyHz = sr / period;
    report.confidence = confidence / (double)estimates.size();
    report.frameCount = frameCount;
    frames = std::move (output);
    return juce::Result::ok();
}
} // namespace marlume::wavetable::authoring::pitched_import
