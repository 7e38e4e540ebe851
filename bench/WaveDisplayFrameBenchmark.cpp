// The oscillator wave knob's display cache as a repaint uses it: a knob at
// rest (the inputs compared, the cached path kept), a knob whose position
// moves (128 reads of the bank's level 0 and a new 128-point path), and the
// phase-modulation preview's 512-point resampling.

#include "resources/PackIdentity.h"
#include "resources/ProtectedResources.h"
#include "resources/VirtualFolder.h"
#include "ui/wavetable/BankWaveDisplaySource.h"
#include "ui/wavetable/OscillatorWaveDisplayFrame.h"
#include "ui/wavetable/PhaseModulationWaveDisplayFrame.h"
#include "wavetable/WavetableBank.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace
{
using namespace marlume;

// Times the cached frames behind the wave displays by calling update() with chosen inputs and then
// preparePaths() for a fixed area. The three benchmarks differ in what changes between iterations:
// nothing, the wave position, or the modulation amount. They share one wavetable bank, built on
// first use and kept in a static, while each builds its own display source and frame before timing
// starts.
const wavetable::WavetableBank& displayBank()
{
    static const auto folder = []
    {
        const auto resources = juce::File (MARLUME_BENCH_VST3_BUNDLE).getChildFile ("Contents/Resources");
        // Captured by value, since the local path is gone once the outer lambda returns.
        return std::make_unique<resources::VirtualFolder> (resources.getChildFile ("Marlume.assets.content"), [resources]
        {
            resources::PackIdentity id;
            id.key = resources::identity::key;
            id.expectedDigest = resources::identity::expectedDigest;
            id.product = resources::identity::product;
            return std::make_unique<resources::ProtectedResources> (resources.getChildFile ("Marlume.assets"), id);
        });
    }();
    // Built from the folder and destroyed before it, as statics go in reverse order.
    static const wavetable::WavetableBank bank (*folder);
    return bank;
}

const juce::Rectangle<float> knobArea (11.0f, 11.0f, 50.0f, 50.0f);

void waveKnobAtRest (benchmark::State& state)
{
    const ui::BankWaveDisplaySource source (&displayBank());
    ui::OscillatorWaveDisplayFrame frame (source);
    // This first pass fills the cache, so the timed calls with equal arguments find nothing to
    // rebuild.
    frame.update (3, 0.4f, 0);
    frame.preparePaths (knobArea);

    for (auto _ : state)
    {
        benchmark::DoNotOptimize (frame.update (3, 0.4f, 0));
        frame.preparePaths (knobArea);
        benchmark::DoNotOptimize (frame.getWavePath().getBounds());
    }
}
BENCHMARK (waveKnobAtRest);

void waveKnobMoving (benchmark::State& state)
{
    const ui::BankWaveDisplaySource source (&displayBank());
    ui::OscillatorWaveDisplayFrame frame (source);
    int step = 0;

    for (auto _ : state)
    {
        // The position climbs from 0 to 1 in 256 steps and wraps, so it differs from the previous
        // call each time and the cached frame cannot be reused.
        benchmark::DoNotOptimize (frame.update (3, (float) (step++ % 256) / 255.0f, 0));
        frame.preparePaths (knobArea);
    }
}
BENCHMARK (waveKnobMoving);

void phaseModulationPreview (benchmark::State& state)
{
    const ui::BankWaveDisplaySource source (&displayBank());
    ui::PhaseModulationWaveDisplayFrame frame (source);
    ui::PhaseModulationWaveDisplayFrame::Source carrier, modulator;
    carrier.table = 3;
    modulator.table = 9;
    int step = 0;

    for (auto _ : state)
    {
        // Runs from 0.1 at step 0 to 1.0 at step 63, then starts again. The other arguments of
        // update() stay constant, so the amount alone forces the new work.
        const auto amount = 0.1f + 0.9f * (float) (step++ % 64) / 63.0f;
        benchmark::DoNotOptimize (frame.update (carrier, modulator, amount, 1.5, 0.25, true));
        frame.preparePaths (knobArea);
    }
}
BENCHMARK (phaseModulationPreview);
} // namespace
