#pragma once

#include <cstddef> // before the framework headers, which use size_t unqualified

// Measuring helpers of the flexible distortion tests: parameter blocks,
// signals, harmonic amplitudes and a windowed power spectrum.

#include "fx/RackEffectParameterBlock.h"
#include "fx/RackProcessorCreationContext.h"
#include "fx/effects/flexible_distortion/FlexibleDistortionParameters.h"

#include <juce_dsp/juce_dsp.h>

#include <cmath>
#include <complex>
#include <vector>

namespace marlume::test::distortion
{
constexpr double pi = 3.14159265358979323846;

/** Clean settings for measuring one shape: mix 1, no filters, no tilt, no dynamics. */
inline fx::FlexibleDistortionParameters cleanWet (fx::DistortionMode mode, float drive, float bias = 0.0f)
{
    fx::FlexibleDistortionParameters p;
    p.mode = mode;
    p.drive = drive;
    p.bias = bias;
    p.tone = 0.0f;
    p.dynamics = 0.0f;
    p.mix = 1.0f;
    p.preFilter = {0, 12000.0f, 0.707f};
    p.postFilter = {0, 16000.0f, 0.707f};
    return p;
}

/** The rack block that asks for the given engine parameters. */
inline fx::RackEffectParameterBlock blockFor (const fx::FlexibleDistortionParameters& p)
{
    fx::RackEffectParameterBlock block;
    block.count = 145;
    const std::pair<int, float> values[]{
        {41, (float)p.mode}, {42, p.drive}, {43, p.bias}, {44, p.tone}, {45, p.dynamics}, {46, p.mix}, {47, (float)p.preFilter.type}, {48, p.preFilter.cutoffHz}, {49, p.preFilter.q}, {50, (float)p.postFilter.type}, {51, p.postFilter.cutoffHz}, {52, p.postFilter.q}, {53, p.bypass ? 1.0f : 0.0f}, {57, p.characterAmount}};
    for (const auto& [index, value] : values)
        block.values[(size_t)index] = value;
    return block;
}

inline fx::RackProcessorCreationContext makeContext (std::uint64_t seed = 7)
{
    fx::RackProcessorCreationContext context;
    context.identity = {4, 1, "fedcba9876543210fedcba9876543210"};
    context.slotIndex = 3;
    context.seed = seed;
    return context;
}

inline std::vector<float> sine (double hz, double rate, size_t n, float amplitude)
{
    std::vector<float> x (n);
    for (size_t i = 0; i < n; ++i)
        x[i] = amplitude * (float)std::sin (2.0 * pi * hz * (double)i / rate);
    return x;
}

/** Runs a mono signal on both channels of any processor with processBlock-like
    `run (buffer)` in blocks, and returns the left output. */
template <typename Run>
std::vector<float> renderMono (const std::vector<float>& input, int blockSize, Run&& run)
{
    std::vector<float> out (input.size());
    juce::AudioBuffer<float> buffer (2, blockSize);
    for (size_t start = 0; start < input.size(); start += (size_t)blockSize)
    {
        const auto n = (int)std::min<size_t> ((size_t)blockSize, input.size() - start);
        buffer.setSize (2, n, false, false, true);
        for (int c = 0; c < 2; ++c)
            buffer.copyFrom (c, 0, input.data() + start, n);
        run (buffer);
        std::copy_n (buffer.getReadPointer (0), n, out.data() + start);
    }
    return out;
}

/** Amplitude of the component at hz over x[from, from + count), for a whole number of cycles. */
inline double amplitudeAt (const std::vector<float>& x, size_t from, size_t count, double hz, double rate)
{
    std::complex<double> sum;
    for (size_t i = 0; i < count; ++i)
        sum += (double)x[from + i] * std::polar (1.0, -2.0 * pi * hz * (double)i / rate);
    return 2.0 * std::abs (sum) / (double)count;
}

/** Phase (radians) of the component at hz over x[from, from + count), sine reference. */
inline double phaseAt (const std::vector<float>& x, size_t from, size_t count, double hz, double rate)
{
    std::complex<double> sum;
    for (size_t i = 0; i < count; ++i)
        sum += (double)x[from + i] * std::polar (1.0, -2.0 * pi * hz * (double)(from + i) / rate);
    return std::arg (sum) + pi / 2.0;
}

inline double toDb (double x)
{
    return 20.0 * std::log10 (std::max (x, 1.0e-30));
}

/** Power per bin (Blackman-Harris window) of 2^order samples from `from`. */
inline std::vector<double> powerSpectrum (const std::vector<float>& x, size_t from, int order)
{
    const auto size = 1 << order;
    juce::dsp::FFT fft (order);
    std::vector<float> data ((size_t)size * 2, 0.0f);
    for (int i = 0; i < size; ++i)
    {
        const auto t = 2.0 * pi * i / size;
        const auto w = 0.35875 - 0.48829 * std::cos (t) + 0.14128 * std::cos (2 * t) - 0.01168 * std::cos (3 * t);
        data[(size_t)i] = (float)(x[from + (size_t)i] * w);
    }
    fft.performFrequencyOnlyForwardTransform (data.data());
    std::vector<double> power ((size_t)size / 2);
    for (int i = 0; i < size / 2; ++i)
        power[(size_t)i] = (double)data[(size_t)i] * data[(size_t)i];
    return power;
}

/** Energy of a spectrum away from the harmonics of f0 that lie below Nyquist
    (and from DC), over the energy at those harmonics, in dB. */
inline double nonHarmonicToHarmonicDb (const std::vector<double>& power, double binHz, double f0, double nyquist)
{
    double harmonic = 0.0, other = 0.0;
    for (size_t bin = 0; bin < power.size(); ++bin)
    {
        const auto hz = (double)bin * binHz;
        if (hz < 40.0)
            continue;
        const auto nearest = std::round (hz / f0) * f0;
        if (nearest > 0.0 && nearest < nyquist && std::abs (hz - nearest) <= 6.0 * binHz)
            harmonic += power[bin];
        else
            other += power[bin];
    }
    return 10.0 * std::log10 ((other + 1.0e-30) / (harmonic + 1.0e-30));
}
} // namespace marlume::test::distortion
