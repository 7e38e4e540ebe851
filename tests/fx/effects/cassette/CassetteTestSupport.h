#pragma once

#include <cstddef> // before the framework headers, which use size_t unqualified

// Measuring helpers shared by the cassette tests: parameter blocks, sines,
// levels and a windowed power spectrum.

#include "fx/RackEffectParameterBlock.h"
#include "fx/RackProcessorCreationContext.h"

#include <juce_dsp/juce_dsp.h>

#include <cmath>
#include <vector>

namespace marlume::test::cassette
{
struct Settings
{
    float drive = 0.0f, bias = 0.0f, wow = 0.0f, flutter = 0.0f, age = 0.0f, noise = 0.0f, highLoss = 0.0f, mix = 1.0f;
    bool bypass = false;
};

inline fx::RackEffectParameterBlock makeBlock (const Settings& s)
{
    fx::RackEffectParameterBlock block;
    const float values[]{s.drive, s.bias, s.wow, s.flutter, s.age, s.noise, s.highLoss, s.mix, s.bypass ? 1.0f : 0.0f};
    for (int i = 0; i < 9; ++i)
        block.values[(size_t)(135 + i)] = values[i];
    block.count = 145;
    return block;
}

inline fx::RackProcessorCreationContext makeContext (const char* uuid = "0123456789abcdef0123456789abcdef", std::uint64_t seed = 7)
{
    fx::RackProcessorCreationContext context;
    context.identity = {3, 1, uuid};
    context.slotIndex = 2;
    context.seed = seed;
    return context;
}

inline double rms (const float* x, int n)
{
    double sum = 0.0;
    for (int i = 0; i < n; ++i)
        sum += (double)x[i] * x[i];
    return n > 0 ? std::sqrt (sum / n) : 0.0;
}

inline double toDb (double x)
{
    return 20.0 * std::log10 (std::max (x, 1.0e-30));
}

/** Power per bin (Blackman-Harris window) of the first 2^order samples. */
inline std::vector<double> powerSpectrum (const std::vector<float>& x, int order)
{
    const auto size = 1 << order;
    juce::dsp::FFT fft (order);
    std::vector<float> data ((size_t)size * 2, 0.0f);
    for (int i = 0; i < size && i < (int)x.size(); ++i)
    {
        const auto t = 2.0 * juce::MathConstants<double>::pi * i / size;
        const auto w = 0.35875 - 0.48829 * std::cos (t) + 0.14128 * std::cos (2 * t) - 0.01168 * std::cos (3 * t);
        data[(size_t)i] = (float)(x[(size_t)i] * w);
    }
    fft.performFrequencyOnlyForwardTransform (data.data());
    std::vector<double> power ((size_t)size / 2);
    for (int i = 0; i < size / 2; ++i)
        power[(size_t)i] = (double)data[(size_t)i] * data[(size_t)i];
    return power;
}

/** Sum of the power in bins whose frequency lies in [low, high]. */
inline double bandPower (const std::vector<double>& power, double binHz, double low, double high)
{
    double sum = 0.0;
    for (size_t i = 0; i < power.size(); ++i)
    {
        const auto f = (double)i * binHz;
        if (f >= low && f <= high)
            sum += power[i];
    }
    return sum;
}
} // namespace marlume::test::cassette
