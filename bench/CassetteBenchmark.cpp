// The cassette rack effect at 48 kHz stereo, per block of 64 and 512
// samples: with the host's default settings (drive 0.3, bias −0.4393, wow
// 0.35, flutter 0.4, age 1, noise 0.09, high loss 1, mix 1), and while drive
// and bias move every block (the magnetic character is then recomputed at
// each control tick). The counter "realtime_factor" says how many times
// faster than real time one instance runs on one thread (processing only).

#include "fx/effects/cassette/CassetteRackProcessor.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>

namespace
{
using namespace marlume::fx;

constexpr double sampleRate = 48000.0;

RackEffectParameterBlock hostDefaults (float drive = 0.3f, float bias = -0.4393f)
{
    RackEffectParameterBlock block;
    const float values[]{drive, bias, 0.35f, 0.4f, 1.0f, 0.09f, 1.0f, 1.0f, 0.0f};
    for (int i = 0; i < 9; ++i)
        block.values[(std::size_t) (135 + i)] = values[i];
    block.count = 145;
    return block;
}

void runCassette (benchmark::State& state, bool moveDriveAndBias)
{
    const auto blockSize = (int)state.range (0);

    RackProcessorCreationContext context;
    context.identity = {1, 1, "00112233445566778899aabbccddeeff"};
    context.seed = 1234;
    CassetteRackProcessor processor (context);
    processor.setParameterState (hostDefaults());
    processor.prepare ({sampleRate, blockSize, 2});

    std::mt19937 random (5);
    std::uniform_real_distribution<float> level (-0.5f, 0.5f);
    juce::AudioBuffer<float> source (2, blockSize), buffer (2, blockSize);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < blockSize; ++i)
            source.setSample (c, i, level (random));

    long blocks = 0;
    for (auto _ : state)
    {
        if (moveDriveAndBias)
        {
            const auto t = (float)(blocks % 4000) / 4000.0f;
            processor.setParameterState (hostDefaults (0.5f + 0.5f * std::sin (6.2831853f * t), std::cos (6.2831853f * t)));
        }
        buffer.makeCopyOf (source, true);
        processor.process (buffer);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
        ++blocks;
    }

    state.counters["realtime_factor"] = benchmark::Counter ((double)state.iterations() * blockSize / sampleRate, benchmark::Counter::kIsRate);
}

void BM_CassetteHostDefaults (benchmark::State& state)
{
    runCassette (state, false);
}
void BM_CassetteMovingDriveAndBias (benchmark::State& state)
{
    runCassette (state, true);
}
} // namespace

BENCHMARK (BM_CassetteHostDefaults)->Arg (64)->Arg (512);
BENCHMARK (BM_CassetteMovingDriveAndBias)->Arg (64)->Arg (512);
