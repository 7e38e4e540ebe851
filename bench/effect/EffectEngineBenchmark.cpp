// The effect edition's block: the rack on the host's input with an empty rack,
// the output stage and both modulation scopes, with and without a route into
// an LFO parameter (which evaluates the LFO scope every sample).

#include "editions/effect/EffectEditionDescription.h"
#include "modulation/AssignmentState.h"
#include "plugin/PluginProcessor.h"
#include "tests/support/ScopedPresetFolders.h" // scratch HOME: the processor prepares preset folders

#include <benchmark/benchmark.h>

#include <cmath>

namespace
{
juce::ScopedJuceInitialiser_GUI& juceRuntime()
{
    static juce::ScopedJuceInitialiser_GUI runtime;
    return runtime;
}

void effectBlock (benchmark::State& state)
{
    juceRuntime();
    constexpr double sampleRate = 48000.0;
    const auto blockSize = (int)state.range (0);

    auto processor = std::make_unique<MARLUMEAudioProcessor> (marlume::product::makeEffectEditionDescription());
    processor->prepareToPlay (sampleRate, blockSize);

    auto tree = processor->getParameterState().state;
    auto routes = marlume::modulation::assignment_state::getOrCreateRoot (tree, nullptr);
    auto toOutput = marlume::modulation::assignment_state::ensureRow (routes, 0, nullptr);
    marlume::modulation::assignment_state::setRowProperties (toOutput, 4, 107, 0.3f, 1, true, nullptr); // LFO 1 -> width
    if (state.range (1) != 0)
    {
        auto toLfo = marlume::modulation::assignment_state::ensureRow (routes, 1, nullptr);
        marlume::modulation::assignment_state::setRowProperties (toLfo, 5, 48, 0.4f, 1, true, nullptr); // LFO 2 -> LFO 1 rate
    }
    processor->publishModulationAssignmentSnapshot();

    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    for (int i = 0; i < blockSize; ++i)
    {
        buffer.setSample (0, i, 0.5f * (float)std::sin (0.05 * i));
        buffer.setSample (1, i, 0.5f * (float)std::cos (0.03 * i));
    }

    for (auto _ : state)
    {
        processor->processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }

    const auto audioSeconds = (double)state.iterations() * blockSize / sampleRate;
    state.counters["audio_s_per_s"] = benchmark::Counter (audioSeconds, benchmark::Counter::kIsRate);
    state.SetItemsProcessed (state.iterations() * blockSize);
}
} // namespace

BENCHMARK (effectBlock)->ArgsProduct ({{64, 512}, {0, 1}})->ArgNames ({"block", "lfo_route"});

BENCHMARK_MAIN();
