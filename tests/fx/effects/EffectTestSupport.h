#pragma once

#include "fx/RackEffectParameterBlock.h"
#include "fx/effects/EffectDescriptors.h"
#include "fx/RackProcessSpec.h"
#include "tests/support/TestRackEffects.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>
#include <initializer_list>
#include <utility>
#include <vector>

namespace marlume::test
{
/** A full block with every delay, ping-pong, chorus and rotary index at the
    engine's default host value, then the given overrides. */
inline fx::RackEffectParameterBlock effectBlock (std::initializer_list<std::pair<int, float>> overrides = {})
{
    fx::RackEffectParameterBlock block;
    block.count = fx::RackEffectParameterBlock::capacity;
    const std::pair<int, float> defaults[]{
        // Stereo delay.
        {21, 0.24f},
        {22, 0.35f},
        {23, 0.2f},
        {24, 250.0f},
        {25, 375.0f},
        {26, 320.0f},
        {27, 7.0f},
        {28, 10.0f},
        {29, 9.0f},
        {30, 90.0f},
        {31, 10000.0f},
        {32, 1.1f},
        {33, 0.15f},
        {34, 0.0f},
        {35, 0.0f},
        {36, 1.0f},
        {37, 0.0f},
        {38, 0.0f},
        {39, 0.0f},
        {40, 0.0f},
        {54, 0.0f},
        {57, 1.0f},
        // Ping-pong.
        {86, 0.24f},
        {87, 0.35f},
        {88, 0.2f},
        {89, 320.0f},
        {90, 9.0f},
        {91, 90.0f},
        {92, 10000.0f},
        {93, 1.1f},
        {94, 0.15f},
        {95, 0.0f},
        {96, 1.0f},
        {97, 0.0f},
        {98, 1.0f},
        {99, 0.0f},
        // Chorus, rotary.
        {125, 1.0f},
        {126, 0.0f},
        {127, 1.0f},
        {128, 1.0f},
        {129, 0.0f},
        {130, 1.0f},
        {131, 0.7f},
        {132, 0.0f},
        {133, 1.0f},
        {134, 0.0f},
    };
    for (const auto& [index, value] : defaults)
        block.values[(size_t)index] = value;
    for (const auto& [index, value] : overrides)
        block.values[(size_t)index] = value;
    return block;
}

inline fx::RackProcessSpec stereoSpec (double rate = 48000.0, int blockSize = 512)
{
    return {rate, blockSize, 2};
}

/** Runs a processor over a whole stereo signal in blocks, in place. */
template <typename Processor>
void processInBlocks (Processor& processor, juce::AudioBuffer<float>& signal, int blockSize = 512)
{
    for (int start = 0; start < signal.getNumSamples(); start += blockSize)
    {
        const auto n = std::min (blockSize, signal.getNumSamples() - start);
        juce::AudioBuffer<float> view (signal.getArrayOfWritePointers(), 2, start, n);
        processor.process (view);
    }
}

inline juce::AudioBuffer<float> silence (int numSamples)
{
    juce::AudioBuffer<float> buffer (2, numSamples);
    buffer.clear();
    return buffer;
}

/** The index of the largest magnitude in [from, to). */
inline int peakIndex (const float* data, int from, int to)
{
    int best = from;
    for (int i = from; i < to; ++i)
        if (std::abs (data[i]) > std::abs (data[best]))
            best = i;
    return best;
}

inline double rms (const float* data, int from, int to)
{
    double sum = 0.0;
    for (int i = from; i < to; ++i)
        sum += (double)data[i] * data[i];
    return std::sqrt (sum / std::max (1, to - from));
}

/** Amplitude of the component at hz over the whole sequence (least squares on sin and cos). */
inline double amplitudeAt (const std::vector<double>& x, double hz, double rate)
{
    double ss = 0, cc = 0, sc = 0, xs = 0, xc = 0;
    for (size_t i = 0; i < x.size(); ++i)
    {
        const auto phase = 2.0 * 3.141592653589793 * hz * (double)i / rate;
        const auto s = std::sin (phase), c = std::cos (phase);
        ss += s * s;
        cc += c * c;
        sc += s * c;
        xs += x[i] * s;
        xc += x[i] * c;
    }
    const auto det = ss * cc - sc * sc;
    const auto a = (xs * cc - xc * sc) / det;
    const auto b = (xc * ss - xs * sc) / det;
    return std::sqrt (a * a + b * b);
}
/** The rack's eleven effects, in the browser's order, for tests that run
    every one of them (this layer sees no registry). */
struct ProductEffect
{
    const char* name;
    fx::FxDescriptor (*describe)();
};

inline const ProductEffect productEffects[]{
    {"shimmer_reverb", fx::createShimmerDescriptor},
    {"algorithmic_reverb", fx::createAlgorithmicReverbDescriptor},
    {"stereo_delay", fx::createStereoDelayDescriptor},
    {"ping_pong_delay", fx::createPingPongDelayDescriptor},
    {"bbd_chorus", fx::createBbdChorusDescriptor},
    {"rotary", fx::createRotaryDescriptor},
    {"micro_grain", fx::createMicroGrainDescriptor},
    {"ott", fx::createOttDescriptor},
    {"cassette", fx::createCassetteDescriptor},
    {"flexible_distortion", fx::createFlexibleDistortionDescriptor},
    {"multimode_filter", fx::createMultimodeFilterDescriptor},
};

} // namespace marlume::test
