// The classic arpeggiator's per-block cost at its busiest: sixteen held
// keys over four octaves (a 64-note pool) at the fastest synced rate, 1/64T,
// through the router as the DSP engine calls it; and the chord order, which
// sends sixteen notes per step.

#include "arp/ArpModeRouter.h"
#include "arp/ClassicArpEngine.h"
#include "arp/ClassicArpModes.h"
#include "arp/NuvraArpEngine.h"
#include "arp/transport/ArpTransportClock.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace
{
using namespace marlume::arp;

constexpr double sampleRate = 48000.0;

void classicBlock (benchmark::State& state)
{
    const auto blockSize = (int)state.range (0);
    const auto order = (int)state.range (1);

    auto nuvra = std::make_unique<NuvraArpEngine>();
    auto classicEngine = std::make_unique<ClassicArpEngine>();
    auto router = std::make_unique<ArpModeRouter>();
    nuvra->prepare (sampleRate, blockSize);
    classicEngine->prepare (sampleRate, blockSize);
    router->prepare (blockSize);

    classic::Settings settings;
    settings.octave = 4;
    settings.rate = 15; // 1/64T
    settings.order = order;
    settings.swing = 30.0f;
    settings.humanity = 40.0f;
    settings.humanityMode = 2;
    settings.life = 20.0f;

    ArpTransportClock clock;
    clock.prepare (sampleRate, false);
    HostTransportInfo host;

    juce::MidiBuffer midi;
    midi.ensureSize (ArpModeRouter::workBufferBytes);
    for (int i = 0; i < 16; ++i)
        midi.addEvent (juce::MidiMessage::noteOn (1, 36 + 2 * i, (juce::uint8)100), 0);
    router->process (midi, clock.update (host, blockSize), true, true, *nuvra, *classicEngine, settings, false);

    auto messages = 0.0;
    for (auto _ : state)
    {
        midi.clear();
        router->process (midi, clock.update (host, blockSize), true, true, *nuvra, *classicEngine, settings, false);
        messages += midi.getNumEvents();
        benchmark::DoNotOptimize (midi.data.begin());
    }

    const auto audioSeconds = (double)state.iterations() * blockSize / sampleRate;
    state.counters["audio_s_per_s"] = benchmark::Counter (audioSeconds, benchmark::Counter::kIsRate);
    state.counters["midi_per_block"] = messages / (double)state.iterations();
}
} // namespace

BENCHMARK (classicBlock)->ArgsProduct ({{512}, {classic::up, classic::chord}})->ArgNames ({"block", "order"});
BENCHMARK (classicBlock)->ArgsProduct ({{64, 4096}, {classic::up}})->ArgNames ({"block", "order"});
