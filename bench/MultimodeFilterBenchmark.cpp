// The multimode filter in a rack slot: one stereo block at 48 kHz, 64 and 512
// samples, per mode, on noise. "Steady" keeps the settings; "Transition"
// alternates between the mode and LP 12 every 100 ms, so two engines run
// most of the time; "CombTailBypassed" renders a ringing comb at full
// feedback after the slot is bypassed (dry plus the ring). The counter
// "realtime" is the real-time factor: seconds of audio per second of CPU.

#include "fx/effects/multimode_filter/MultimodeFilterRackProcessor.h"

#include <benchmark/benchmark.h>

#include <random>

namespace
{
using namespace marlume::fx;

constexpr double sampleRate = 48000.0;

RackEffectParameterBlock filterBlock (int mode, bool bypass = false, float resonance = 0.5f)
{
    RackEffectParameterBlock block;
    const float values[]{(float)mode, 1200.0f, resonance, 0.3f, 0.0f, 1.0f, 1.5f, bypass ? 1.0f : 0.0f, 0.0f};
    for (int i = 0; i < 9; ++i)
        block.values[(size_t)(77 + i)] = values[i];
    block.count = 86;
    return block;
}

juce::AudioBuffer<float> noiseSource()
{
    juce::AudioBuffer<float> source (2, 48000);
    std::mt19937 random (7);
    std::normal_distribution<float> noise (0.0f, 0.25f);
    for (int c = 0; c < 2; ++c)
        for (int n = 0; n < source.getNumSamples(); ++n)
            source.setSample (c, n, noise (random));
    return source;
}

enum class Scenario
{
    steady,
    transition,
    combTailBypassed
};

void runFilter (benchmark::State& state, Scenario scenario)
{
    const auto blockSize = (int)state.range (0);
    const auto mode = (int)state.range (1);
    MultimodeFilterTelemetryBank bank;
    RackProcessorCreationContext context;
    context.identity = {1, 1, "0123456789abcdef0123456789abcdef"};
    context.filterTelemetry = &bank;
    MultimodeFilterRackProcessor processor (context);
    processor.prepare ({sampleRate, blockSize, 2});

    const auto source = noiseSource();
    juce::AudioBuffer<float> buffer (2, blockSize);
    int position = 0;

    if (scenario == Scenario::combTailBypassed)
    {
        // Excite the comb for half a second first.
        processor.setParameterState (filterBlock (7, false, 1.0f));
        for (int n = 0; n < 24000; n += blockSize)
        {
            for (int c = 0; c < 2; ++c)
                buffer.copyFrom (c, 0, source, c, n, blockSize);
            processor.process (buffer);
        }
    }

    const auto steadyBlock = scenario == Scenario::combTailBypassed ? filterBlock (7, true, 1.0f) : filterBlock (mode);
    const auto otherBlock = filterBlock (0);
    const auto blocksPerSwitch = std::max (1, (int)(0.1 * sampleRate) / blockSize);
    int blockCount = 0;
    for (auto _ : state)
    {
        const auto useOther = scenario == Scenario::transition && (blockCount++ / blocksPerSwitch) % 2 == 1;
        processor.setParameterState (useOther ? otherBlock : steadyBlock);
        if (position + blockSize > source.getNumSamples())
            position = 0;
        for (int c = 0; c < 2; ++c)
            buffer.copyFrom (c, 0, source, c, position, blockSize);
        position += blockSize;
        processor.process (buffer);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }

    state.counters["realtime"] = benchmark::Counter ((double)state.iterations() * blockSize / sampleRate, benchmark::Counter::kIsRate);
}

void BM_MultimodeFilterSteady (benchmark::State& state)
{
    runFilter (state, Scenario::steady);
}
void BM_MultimodeFilterTransition (benchmark::State& state)
{
    runFilter (state, Scenario::transition);
}
void BM_MultimodeFilterCombTailBypassed (benchmark::State& state)
{
    runFilter (state, Scenario::combTailBypassed);
}

void modes (benchmark::internal::Benchmark* b)
{
    for (const auto size : {64, 512})
        for (int mode = 0; mode <= 10; ++mode)
            b->Args ({size, mode});
}
} // namespace

BENCHMARK (BM_MultimodeFilterSteady)->Apply (modes);
BENCHMARK (BM_MultimodeFilterTransition)->Apply (modes);
BENCHMARK (BM_MultimodeFilterCombTailBypassed)->Args ({64, 7})->Args ({512, 7});
