// Per-block cost of the shimmer reverb at 48 kHz stereo, processing only;
// audio_s_per_s is the real-time factor.

#include "fx/RackEffectProcessor.h"
#include "fx/effects/EffectDescriptors.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>

namespace
{
using namespace marlume;

/** 0: the engine's defaults (Modern); 1: full shimmer with the Vintage character. */
fx::RackEffectParameterBlock shimmerBlockFor (int setting)
{
    fx::RackEffectParameterBlock block;
    block.count = fx::RackEffectParameterBlock::capacity;
    const std::pair<int, float> values[]{{0, 0.24f}, {1, 0.72f}, {2, 8.5f}, {3, 0.56f}, {4, 0.84f}, {5, 0.42f}, {6, 0.2f}, {7, 12.0f}, {8, 1.0f}, {9, 0.0f}, {56, 0.0f}, {57, 1.0f}};
    for (const auto& [index, value] : values)
        block.values[(size_t)index] = value;
    if (setting == 1)
    {
        block.values[3] = 1.0f;
        block.values[56] = 1.0f;
    }
    return block;
}

void shimmerReverb (benchmark::State& state)
{
    constexpr double sampleRate = 48000.0;
    const auto setting = (int)state.range (0);
    const auto blockSize = (int)state.range (1);

    fx::RackProcessorCreationContext context;
    context.identity = {1, 1, "00112233445566778899aabbccddeeff"};
    context.seed = 42;
    auto processor = fx::createShimmerDescriptor().createProcessor (context);
    const auto block = shimmerBlockFor (setting);
    processor->setParameterState (block);
    processor->prepare ({sampleRate, blockSize, 2});

    // Music-like input: a chord with a little noise, so the input stages and
    // the pitch searches always work.
    juce::AudioBuffer<float> source (2, 48000), buffer (2, blockSize);
    std::mt19937 random (5);
    std::uniform_real_distribution<float> noise (-0.02f, 0.02f);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < source.getNumSamples(); ++i)
            source.setSample (c, i, 0.2f * (float)(std::sin (0.0572 * i) + std::sin (0.0721 * i + c) + std::sin (0.0857 * i)) + noise (random));

    int position = 0;
    for (auto _ : state)
    {
        if (position + blockSize > source.getNumSamples())
            position = 0;
        for (int c = 0; c < 2; ++c)
            buffer.copyFrom (c, 0, source, c, position, blockSize);
        position += blockSize;
        processor->setParameterState (block);
        processor->process (buffer);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }

    const auto audioSeconds = (double)state.iterations() * blockSize / sampleRate;
    state.counters["audio_s_per_s"] = benchmark::Counter (audioSeconds, benchmark::Counter::kIsRate);
    state.SetItemsProcessed (state.iterations() * blockSize);
}
} // namespace

// Settings: 0 defaults, 1 shimmer 1 with Vintage.
BENCHMARK (shimmerReverb)->ArgsProduct ({{0, 1}, {64, 512}})->ArgNames ({"setting", "block"});
// The defaults over a fixed 8 s of audio, the same blocks every run: for
// instruction counts (callgrind) that compare builds block for block.
BENCHMARK (shimmerReverb)->Name ("shimmerReverb/fixedRun")->Args ({0, 512})->Iterations (750);
// The same fixed 8 s at full shimmer with the Vintage character (the pitch
// ladders' vintage sections at work).
BENCHMARK (shimmerReverb)->Name ("shimmerReverb/fixedRunVintage")->Args ({1, 512})->Iterations (750);
