// What a host sees: whole processor blocks (parameter reading, modulation,
// arpeggiators, voices, the effects rack and the output stage) at 48 kHz in
// 512-sample blocks, with held notes.
//
// Rows:
// - init_chord: the init patch, an eight-note chord.
// - heavy_patch: 16 voices (and 1, for the cost per voice), both oscillators
//   at 8 unison lanes, filter 2 in series, resonance on both filters.
// - preset/<name>: every factory preset, a four-note chord, registered at
//   start-up from the pack beside this executable (copied there by the build,
//   as the bundle carries it).
//
// One iteration renders one second of audio (94 blocks); the notes are
// struck, and the first half second rendered, before timing starts. The
// counter "rt" is the real-time factor: seconds of audio per second of CPU.

#include "plugin/PluginProcessor.h"
#include "tests/support/ScopedPresetFolders.h" // scratch HOME: the processor prepares preset folders

#include <benchmark/benchmark.h>

#include <functional>
#include <memory>
#include <vector>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;
constexpr int blocksPerIteration = 94;
constexpr int warmUpBlocks = 47;

void setParameter (MARLUMEAudioProcessor& processor, const char* id, float plainValue)
{
    auto* parameter = processor.getParameterState().getParameter (id);
    if (parameter == nullptr)
        return;

    parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
}

void render (benchmark::State& state, const std::function<void (MARLUMEAudioProcessor&)>& setUp, std::vector<int> notes)
{
    auto processor = std::make_unique<MARLUMEAudioProcessor>();
    setUp (*processor);
    processor->prepareToPlay (sampleRate, blockSize);

    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer chord, none;
    for (const auto note : notes)
        chord.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8)100), 0);

    buffer.clear();
    processor->processBlock (buffer, chord);
    for (int block = 1; block < warmUpBlocks; ++block)
    {
        buffer.clear();
        processor->processBlock (buffer, none);
    }

    for (auto _ : state)
    {
        for (int block = 0; block < blocksPerIteration; ++block)
        {
            buffer.clear();
            processor->processBlock (buffer, none);
        }
        benchmark::DoNotOptimize (buffer.getReadPointer (0)[blockSize - 1]);
    }

    const auto audioSeconds = (double)state.iterations() * blocksPerIteration * blockSize / sampleRate;
    state.counters["rt"] = benchmark::Counter (audioSeconds, benchmark::Counter::kIsRate);
}

void initChord (benchmark::State& state)
{
    render (state, [] (MARLUMEAudioProcessor&) {}, {48, 52, 55, 59, 62, 64, 67, 71});
}

void heavyPatch (benchmark::State& state)
{
    std::vector<int> notes;
    for (int n = 0; n < (int)state.range (0); ++n)
        notes.push_back (36 + 3 * n);

    render (
        state,
        [] (MARLUMEAudioProcessor& processor)
        {
            setParameter (processor, "polyphony", 16.0f);
            setParameter (processor, "osc1_unison_voices", 8.0f);
            setParameter (processor, "osc2_unison_voices", 8.0f);
            setParameter (processor, "osc1_unison_detune", 15.0f);
            setParameter (processor, "osc2_unison_detune", 15.0f);
            setParameter (processor, "osc2_level", 0.7f);
            setParameter (processor, "filter_cutoff", 2500.0f);
            setParameter (processor, "filter_resonance", 0.5f);
            setParameter (processor, "filter2_type", 2.0f);
            setParameter (processor, "filter2_cutoff", 1200.0f);
            setParameter (processor, "filter2_resonance", 0.5f);
            setParameter (processor, "filter_routing", 0.0f);
        },
        notes);
}

void factoryPreset (benchmark::State& state, const juce::String& id)
{
    render (
        state,
        [id] (MARLUMEAudioProcessor& processor)
        {
            if (!processor.getPresetOperations().loadUserPresetById (id).wasOk())
                std::abort();
        },
        {57, 60, 64, 67});
}

void registerFactoryPresetRows()
{
    const auto processor = std::make_unique<MARLUMEAudioProcessor>();
    for (const auto& preset : processor->getPresetOperations().getLibraryPresets())
        if (preset.id.startsWith ("bundled:"))
            benchmark::RegisterBenchmark (("preset/" + preset.name.replaceCharacter (' ', '_')).toRawUTF8(),
                                          [id = preset.id] (benchmark::State& state) { factoryPreset (state, id); })
                ->Unit (benchmark::kMillisecond);
}
} // namespace

BENCHMARK (initChord)->Name ("init_chord")->Unit (benchmark::kMillisecond);
// 16 voices, and the same patch with one voice: the cost should grow with the voices alone.
BENCHMARK (heavyPatch)->Name ("heavy_patch")->Arg (16)->Arg (1)->ArgName ("voices")->Unit (benchmark::kMillisecond);

int main (int argc, char** argv)
{
    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;

    // JUCE's runtime lives in main, so it shuts down before the statics do.
    const juce::ScopedJuceInitialiser_GUI juceRuntime;
    registerFactoryPresetRows();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
