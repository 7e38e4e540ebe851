/*
 * Does the arithmetic on raw samples for harmonic analysis, harmonic replacement, shaping and
 * level conditioning. Frames are treated as single cycles, so reads past the end wrap to the
 * start. The functions keep no state and check few arguments, so callers must pass valid sizes and
 * ranges. setHarmonic and condition work in place, while shapeFrames reads one vector and writes
 * another.
 */
#include "wavetable/authoring/FrameEditing.h"

#include "wavetable/authoring/Document.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cmath>

namespace marlume::wavetable::authoring
{
namespace
{
constexpr double twoPi = 6.283185307179586476925;
constexpr int maxAnalysedHarmonic = 64;
constexpr double normalisedPeak = 0.94;

int orderOf (int size) noexcept
{
    int order = 0;

    while ((1 << order) < size)
        ++order;

    return order;
}
} // namespace

namespace frame_editing
{
std::vector<Harmonic> analyseHarmonics (const float* frame, int size)
{
    juce::dsp::FFT fft (orderOf (size));
    // JUCE's real transform needs room for twice the FFT size. Since orderOf rounds up, 2 x size
    // is enough only when size is a power of two, such as 2048 with order 11.
    std::vector<float> buffer ((std::size_t) (2 * size), 0.0f);
    std::copy (frame, frame + size, buffer.begin());
    fft.performRealOnlyForwardTransform (buffer.data(), true);

    // Leaves out DC and the bin at half the size, which the factor 2 / size below would not scale
    // correctly. A size of 64 gives 31 harmonics.
    const int count = std::min (size / 2 - 1, maxAnalysedHarmonic);
    std::vector<Harmonic> harmonics ((std::size_t)count);

    for (int h = 1; h <= count; ++h)
    {
        const float re = buffer[(std::size_t) (2 * h)];
        const float im = buffer[(std::size_t) (2 * h + 1)];
        auto& harmonic = harmonics[(std::size_t) (h - 1)];
        harmonic.amplitude = 2.0f * std::hypot (re, im) / (float)size;
        harmonic.phase = harmonic.amplitude > 1e-7f ? std::atan2 (im, re) : 0.0f;
    }

    return harmonics;
}

void setHarmonic (float* frame, int size, int harmonic, double amplitude, double phase)
{
    // One bin of the Fourier sum, computed directly in double; im takes a minus sign to match the
    // phase convention of the FFT analysis.
    double re = 0.0, im = 0.0;

    for (int n = 0; n < size; ++n)
    {
        const double theta = twoPi * harmonic * n / size;
        re += frame[n] * std::cos (theta);
        im -= frame[n] * std::sin (theta);
    }

    // Removes a0 cos (theta + phi0), with a0 e^(i phi0) = 2 X / N, and adds
    // amplitude cos (theta + phase).
    const double cosineGain = amplitude * std::cos (phase) - 2.0 * re / size;
    // cos (theta + phase) expands to cos (theta) cos (phase) - sin (theta) sin (phase), so the
    // signs here are the reverse of those in cosineGain.
    const double sineGain = 2.0 * im / size - amplitude * std::sin (phase);
    std::vector<double> changed ((std::size_t)size);
    double peak = 0.0;

    for (int n = 0; n < size; ++n)
    {
        const double theta = twoPi * harmonic * n / size;
        changed[(std::size_t)n] = frame[n] + cosineGain * std::cos (theta) + sineGain * std::sin (theta);
        peak = std::max (peak, std::abs (changed[(std::size_t)n]));
    }

    // The whole frame is scaled, so the other harmonics keep their proportions but shrink too: a
    // peak of 1.25 multiplies everything by 0.8, the new harmonic included.
    const double scale = peak > 1.0 ? 1.0 / peak : 1.0;

    for (int n = 0; n < size; ++n)
        frame[n] = (float)std::clamp (changed[(std::size_t)n] * scale, -1.0, 1.0);
}

// source and target must be different vectors, because a shifted or bent read can reach samples
// that were already written. target must already be large enough.
void shapeFrames (const std::vector<float>& source, std::vector<float>& target, int size, int first, int end,
                  const Bake& amounts)
{
    // Bend 0.5 gives exponent 2, so the middle of the output cycle reads the source at 0.25; bend
    // -0.5 gives exponent 0.5 and reads it at about 0.71.
    const double exponent = std::pow (2.0, 2.0 * amounts.bend);
    const double foldGain = 1.0 + 7.0 * amounts.fold;

    for (int f = first; f < end; ++f)
    {
        const float* s = source.data() + (std::size_t)f * (std::size_t)size;
        float* out = target.data() + (std::size_t)f * (std::size_t)size;

        for (int n = 0; n < size; ++n)
        {
            double u = (double)n / size + amounts.phase;
            // Phase counts in cycles, and subtracting the floor wraps negative values as well:
            // -0.25 becomes 0.75.
            u -= std::floor (u);

            if (amounts.bend != 0.0)
                u = std::pow (u, exponent);

            const double pos = u * size;
            // Rounding can bring u to exactly 1. Then i stays on the last sample and t becomes 1,
            // which reads sample 0 through the wrap below.
            const int i = std::min ((int)pos, size - 1);
            const auto t = (float)(pos - i);
            const float v = s[i] + (s[(i + 1) % size] - s[i]) * t;

            if (amounts.fold == 0.0)
            {
                out[n] = v;
                continue;
            }

            // A triangle fold: v itself while v x gain stays within -1 .. +1.
            double w = v * foldGain + 1.0;
            // With fold 1 the gain is 8: v = 0.2 gives 1.6, w = 2.6 and an output of 0.4, the
            // excess over 1 reflected back.
            w = std::fmod (w, 4.0);

            // fmod keeps the sign of its first argument, so negative values are moved into 0 .. 4.
            if (w < 0.0)
                w += 4.0;

            out[n] = (float)(1.0 - std::abs (w - 2.0));
        }
    }
}
} // namespace frame_editing

namespace detail
{
void condition (std::vector<float>& samples, int frameSize, int firstFrame, int endFrame, bool removeDc, bool normalise)
{
    if (firstFrame >= endFrame || frameSize <= 0)
        return;

    const auto begin = (std::size_t)firstFrame * (std::size_t)frameSize;
    const auto end = (std::size_t)endFrame * (std::size_t)frameSize;
    double peak = 0.0;

    for (int f = firstFrame; f < endFrame; ++f)
    {
        float* frame = samples.data() + (std::size_t)f * (std::size_t)frameSize;

        if (removeDc)
        {
            double sum = 0.0;

            for (int n = 0; n < frameSize; ++n)
                sum += frame[n];

            const double mean = sum / frameSize;

            for (int n = 0; n < frameSize; ++n)
                frame[n] = (float)(frame[n] - mean);
        }

        // The peak is taken after the mean is removed and across the whole range, so one gain
        // preserves the level differences between frames.
        for (int n = 0; n < frameSize; ++n)
            peak = std::max (peak, (double)std::abs (frame[n]));
    }

    double gain = 1.0;

    // A near-silent range is not amplified: it falls through to a gain of 1. Normalising a peak of
    // 0.47 gives a gain of 2.
    if (normalise && peak > 1e-9)
        gain = normalisedPeak / peak;
    else if (peak > 1.0)
        gain = 1.0 / peak;

    for (auto i = begin; i < end; ++i)
        samples[i] = (float)std::clamp (samples[i] * gain, -1.0, 1.0);
}
} // namespace detail
} // namespace marlume::wavetable::authoring
