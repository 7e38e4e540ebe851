// The generative arpeggiator's per-block cost: a chord of four held notes at
// the default settings, sixteen lanes with every step sounding, and a storm
// that fills the block to its limits; and the cost of regenerating the source
// pattern on the audio thread.

#include "arp/NuvraArpEngine.h"
#include "arp/SourcePatternGenerator.h"
#include "arp/transport/ArpTransportClock.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace
{
using namespace marlume::arp;

constexpr double sampleRate = 48000.0;

enum Load
{
    chord = 0,   // four held notes, default pattern and playback
    sixteen = 1, // sixteen lanes, every 1/32 step sounding, synced
    storm = 2    // sixteen lanes far above the key at 32 Hz: the block's limits
};

void arpBlock (benchmark::State& state)
{
    const auto blockSize = (int)state.range (0);
    const auto load = (int)state.range (1);

    auto engine = std::make_unique<NuvraArpEngine>();
    engine->prepare (sampleRate, blockSize);
    engine->setEnabled (true);
    engine->getVisualEvents().setConsumerActive (true);

    SourcePatternSettings pattern;
    ResampledPlaybackSettings playback;
    InputLaneSelectionSettings lanes;
    lanes.maxLanes = load == chord ? 8 : 16;

    if (load != chord)
    {
        pattern.rateIndex = 3;
        pattern.density = 100.0f;
    }

    if (load == sixteen)
        playback.rateSync = true;

    if (load == storm)
    {
        playback.rootKeyMode = 1;
        playback.manualRoot = 0;
        playback.rateHz = 32.0f;
        playback.resampledGate = false;
    }

    engine->setSourcePatternSnapshot (SourcePatternGenerator::generate (pattern), false);
    engine->setResampledPlaybackSettings (playback);
    engine->setInputLaneSelectionSettings (lanes, 5489);

    ArpTransportClock clock;
    clock.prepare (sampleRate, false);
    HostTransportInfo host;

    juce::MidiBuffer midi;
    const auto notes = load == chord ? 4 : 16;
    for (int i = 0; i < notes; ++i)
        midi.addEvent (juce::MidiMessage::noteOn (1, (load == storm ? 100 : 48) + 3 * i, (juce::uint8)100), 0);
    engine->process (midi, clock.update (host, blockSize));

    auto& ring = engine->getVisualEvents();
    auto messages = 0.0;

    for (auto _ : state)
    {
        midi.clear();
        engine->process (midi, clock.update (host, blockSize));
        messages += midi.getNumEvents();
        benchmark::DoNotOptimize (midi.data.begin());

        state.PauseTiming();
        ring.discardPending();
        state.ResumeTiming();
    }

    const auto audioSeconds = (double)state.iterations() * blockSize / sampleRate;
    state.counters["audio_s_per_s"] = benchmark::Counter (audioSeconds, benchmark::Counter::kIsRate);
    state.counters["midi_per_block"] = messages / (double)state.iterations();
}

void patternGeneration (benchmark::State& state)
{
    SourcePatternSettings settings;
    settings.rateIndex = (int)state.range (0);
    settings.density = 76.0f;

    for (auto _ : state)
    {
        settings.seed = (settings.seed + 1) & 0xFFFFFFu;
        benchmark::DoNotOptimize (SourcePatternGenerator::generate (settings));
    }
}
} // namespace

BENCHMARK (arpBlock)->ArgsProduct ({{64, 512, 4096}, {chord, sixteen, storm}})->ArgNames ({"block", "load"});
BENCHMARK (patternGeneration)->Arg (2)->Arg (3)->ArgNames ({"rate"});
