// The flexible distortion rack effect at 48 kHz stereo, per block of 64 and
// 512 samples, for each of its nine modes (first argument): steady, and
// while a new mode is asked for every block, so that the two lanes
// crossfade almost all the time and the new lane's start-up transient is
// cancelled by its shadow path. Drive 0.7, bias 0.3, tone 0.2, dynamics
// 0.35, mix 1, post LP 16 kHz. The counter "realtime_factor" says how many
// times faster than real time one instance runs on one thread (processing
// only).

#include "fx/effects/flexible_distortion/FlexibleDistortionRackProcessor.h"

#include <benchmark/benchmark.h>

#include <random>

namespace
{
using namespace marlume::fx;

constexpr double sampleRate = 48000.0;

RackEffectParameterBlock settings (int mode)
{
    RackEffectParameterBlock block;
    const float values[]{(float)mode, 0.7f, 0.3f, 0.2f, 0.35f, 1.0f, 0.0f, 12000.0f, 0.707f, 1.0f, 16000.0f, 0.707f, 0.0f};
    for (int i = 0; i < 13; ++i)
        block.values[(std::size_t) (41 + i)] = values[i];
    block.values[57] = 1.0f;
    block.count = 145;
    return block;
}

void runDistortion (benchmark::State& state, bool switchModes)
{
    const auto mode = (int)state.range (0);
    const auto blockSize = (int)state.range (1);

    RackProcessorCreationContext context;
    context.identity = {1, 1, "00112233445566778899aabbccddeeff"};
    context.seed = 1234;
    FlexibleDistortionRackProcessor processor (context);
    processor.setParameterState (settings (mode));
    processor.prepare ({sampleRate, blockSize, 2});

    std::mt19937 random (5);
    std::uniform_real_distribution<float> level (-0.5f, 0.5f);
    juce::AudioBuffer<float> source (2, blockSize), buffer (2, blockSize);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < blockSize; ++i)
            source.setSample (c, i, level (random));

    // Past the start-up transient cancellation of the steady case.
    for (int i = 0; i < (int)(2.1 * sampleRate) / blockSize; ++i)
    {
        buffer.makeCopyOf (source, true);
        processor.process (buffer);
    }

    const auto first = settings (mode), second = settings ((mode + 1) % 9);
    long blocks = 0;
    for (auto _ : state)
    {
        if (switchModes)
            processor.setParameterState (blocks % 2 == 0 ? second : first);
        buffer.makeCopyOf (source, true);
        processor.process (buffer);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
        ++blocks;
    }

    state.counters["realtime_factor"] = benchmark::Counter ((double)state.iterations() * blockSize / sampleRate, benchmark::Counter::kIsRate);
}

void BM_FlexibleDistortionSteady (benchmark::State& state)
{
    runDistortion (state, false);
}
void BM_FlexibleDistortionModeCrossfade (benchmark::State& state)
{
    runDistortion (state, true);
}
} // namespace

BENCHMARK (BM_FlexibleDistortionSteady)->ArgsProduct ({benchmark::CreateDenseRange (0, 8, 1), {64, 512}});
BENCHMARK (BM_FlexibleDistortionModeCrossfade)->ArgsProduct ({benchmark::CreateDenseRange (0, 8, 1), {64, 512}});
