// The rack's own cost per block: 16 pass-through effects in series or split
// over the two parallel lanes, at 48 kHz with 64- and 512-sample blocks. The
// effects do nothing, so what is left is the engine: chain copy, parameter
// hand-out, MIDI delivery, lane mixing and the bypass bookkeeping.

#include "fx/FxRackEngine.h"
#include "tests/support/TestRackEffects.h"

#include <benchmark/benchmark.h>

namespace
{
void rackOverhead (benchmark::State& state)
{
    const auto blockSize = (int)state.range (0);
    const auto parallel = state.range (1) != 0;

    marlume::fx::FxRackEngine rack;
    rack.setProcessSpec ({48000.0, blockSize, 2});

    marlume::fx::FxRackLayout layout;
    for (int id = 1; id <= 16; ++id)
    {
        auto& slot = layout.slots[layout.count++];
        slot.slotId = id;
        slot.generation = 1;
        slot.instanceUuid = "bench-" + juce::String (id);
        slot.type = "pass";
        slot.branch = id % 2 == 0 ? marlume::fx::ParallelFxBranch::B : marlume::fx::ParallelFxBranch::A;
    }
    layout.parallel.enabled = parallel;
    rack.synchronise (layout, [] (const juce::String&, const marlume::fx::RackProcessorCreationContext& context)
                      { return std::make_unique<marlume::test::PassThroughEffect> (context); });

    marlume::fx::FxRackEngine::ProcessingSnapshot copy;
    marlume::fx::FxRackEngine::ParameterBlocks blocks{};
    marlume::fx::RackHostContext host;
    marlume::fx::RackMidiEventBlock midi;
    juce::AudioBuffer<float> buffer (2, blockSize);
    buffer.clear();

    for (auto _ : state)
    {
        rack.copyPublishedSnapshot (copy);
        rack.processInternal (buffer, &blocks, &host, &midi, &copy);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }

    const auto seconds = (double)state.iterations() * blockSize / 48000.0;
    state.counters["realtime_factor"] = benchmark::Counter (seconds, benchmark::Counter::kIsRate);
}
} // namespace

BENCHMARK (rackOverhead)->ArgNames ({"block", "parallel"})->ArgsProduct ({{64, 512}, {0, 1}});
