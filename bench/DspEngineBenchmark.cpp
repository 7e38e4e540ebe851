// The engine's own per-block cost: parameter reading, both modulation scopes,
// arpeggiator settings, rack parameter blocks, output stage and telemetry,
// with no voices sounding and an empty rack.

#include "dsp/synth/DspEngine.h"
#include "plugin/PluginProcessor.h"
#include "tests/support/ScopedPresetFolders.h" // scratch HOME: the processor prepares preset folders, the synth may write diagnostics

#include <benchmark/benchmark.h>

namespace
{
juce::ScopedJuceInitialiser_GUI& juceRuntime()
{
    static juce::ScopedJuceInitialiser_GUI runtime;
    return runtime;
}

void engineBlock (benchmark::State& state)
{
    juceRuntime();
    constexpr double sampleRate = 48000.0;
    const auto blockSize = (int) state.range (0);

    auto processor = std::make_unique<MARLUMEAudioProcessor>();
    processor->prepareToPlay (sampleRate, blockSize);
    processor->getEngine().setUiTelemetryEnabled (state.range (1) != 0);

    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;

    for (auto _ : state)
    {
        processor->processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }

    const auto audioSeconds = (double) state.iterations() * blockSize / sampleRate;
    state.counters["audio_s_per_s"] = benchmark::Counter (audioSeconds, benchmark::Counter::kIsRate);
    state.SetItemsProcessed (state.iterations() * blockSize);
}
} // namespace

BENCHMARK (engineBlock)->ArgsProduct ({ { 64, 512 }, { 0, 1 } })->ArgNames ({ "block", "telemetry" });

BENCHMARK_MAIN();
