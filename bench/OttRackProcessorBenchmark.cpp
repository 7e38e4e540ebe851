// The three-band compressor in a rack slot: one stereo block at 48 kHz, 64
// and 512 samples, with default settings on broadband noise, and with both
// crossovers gliding all the time (their targets jump every block, so the
// prewarped gains are recomputed every sample). The counter "realtime" is
// the real-time factor: seconds of audio processed per second of CPU.

#include "fx/effects/ott/OttRackProcessor.h"

#include <benchmark/benchmark.h>

#include <random>

namespace
{
using namespace marlume::fx;

constexpr double sampleRate = 48000.0;

RackProcessorCreationContext benchContext()
{
    RackProcessorCreationContext context;
    context.identity = { 1, 1, "0123456789abcdef0123456789abcdef" };
    context.slotIndex = 0;
    return context;
}

RackEffectParameterBlock defaultBlock()
{
    RackEffectParameterBlock block;
    const auto defaults = OttParameters::defaults();
    for (size_t i = 0; i < defaults.values.size(); ++i)
        block.values[(size_t) OttParameters::firstIndex + i] = defaults.values[i];
    block.count = OttParameters::bypassIndex + 1;
    return block;
}

void runOtt (benchmark::State& state, bool gliding)
{
    const auto blockSize = (int) state.range (0);
    OttMeterBank meters;
    auto context = benchContext();
    context.ottMeters = &meters;
    OttRackProcessor processor (context);
    processor.prepare ({ sampleRate, blockSize, 2 });

    // One second of pink-ish noise at about -12 dBFS, read block by block.
    juce::AudioBuffer<float> source (2, 48000);
    std::mt19937 random (7);
    std::normal_distribution<float> noise (0.0f, 0.25f);
    for (int c = 0; c < 2; ++c)
    {
        auto smoothed = 0.0f;
        for (int n = 0; n < source.getNumSamples(); ++n)
        {
            smoothed = 0.7f * smoothed + 0.3f * noise (random);
            source.setSample (c, n, smoothed);
        }
    }

    auto block = defaultBlock();
    juce::AudioBuffer<float> buffer (2, blockSize);
    int position = 0;
    bool flip = false;
    for (auto _ : state)
    {
        if (gliding)
        {
            flip = ! flip;
            block.values[109] = flip ? 80.0f : 1000.0f;
            block.values[110] = flip ? 12000.0f : 2000.0f;
        }
        processor.setParameterState (block);

        if (position + blockSize > source.getNumSamples())
            position = 0;
        for (int c = 0; c < 2; ++c)
            buffer.copyFrom (c, 0, source, c, position, blockSize);
        position += blockSize;

        processor.process (buffer);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }

    state.counters["realtime"] = benchmark::Counter ((double) state.iterations() * blockSize / sampleRate, benchmark::Counter::kIsRate);
}

void BM_OttDefaults (benchmark::State& state)
{
    runOtt (state, false);
}
void BM_OttGliding (benchmark::State& state)
{
    runOtt (state, true);
}
} // namespace

BENCHMARK (BM_OttDefaults)->Arg (64)->Arg (512);
BENCHMARK (BM_OttGliding)->Arg (64)->Arg (512);
