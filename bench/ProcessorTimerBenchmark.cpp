// The processor's 30 Hz timer tick when nothing changed since the last one:
// a session with routes, custom LFO shapes and a three-effect rack, prepared,
// with the audio thread having adopted everything published.

#include "fx/ParallelFxBranch.h"
#include "modulation/AssignmentState.h"
#include "plugin/PluginProcessor.h"
#include "tests/support/ScopedPresetFolders.h" // scratch HOME: the processor prepares preset folders

#include <benchmark/benchmark.h>

namespace
{
juce::ScopedJuceInitialiser_GUI& juceRuntime()
{
    static juce::ScopedJuceInitialiser_GUI runtime;
    return runtime;
}

void addRoute (MARLUMEAudioProcessor& processor, int source, int target, double amount)
{
    namespace routes = marlume::modulation::assignment_state;
    auto state = processor.getParameterState().state;
    auto root = routes::getOrCreateRoot (state, nullptr);
    juce::ValueTree row (routes::assignmentTreeType);
    row.setProperty (routes::sourceProperty, source, nullptr);
    row.setProperty (routes::targetProperty, target, nullptr);
    row.setProperty (routes::enabledProperty, true, nullptr);
    row.setProperty (routes::amountProperty, amount, nullptr);
    root.appendChild (row, nullptr);
}

void unchangedTimerTick (benchmark::State& state)
{
    juceRuntime();
    auto processor = std::make_unique<MARLUMEAudioProcessor>();
    processor->prepareToPlay (48000.0, 256);

    processor->assignFxSlot (1, "micro_grain", -1, 0, marlume::fx::ParallelFxBranch::A);
    processor->assignFxSlot (2, "stereo_delay", -1, 0, marlume::fx::ParallelFxBranch::A);
    processor->assignFxSlot (3, "ott", -1, 0, marlume::fx::ParallelFxBranch::A);
    for (int i = 0; i < 8; ++i)
        addRoute (*processor, 4 + i % 4, 1 + i, 0.25);

    // Let the audio thread adopt every publication, and the timer settle.
    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    for (int i = 0; i < 8; ++i)
    {
        processor->processBlock (buffer, midi);
        processor->timerCallback();
    }

    for (auto _ : state)
        processor->timerCallback();
}
} // namespace

BENCHMARK (unchangedTimerTick)->Unit (benchmark::kMicrosecond);

