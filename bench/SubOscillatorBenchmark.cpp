// The sub oscillator: building its four additive chains (what every engine
// prepare costs) and one sub sample at 48 kHz on the full path and on the
// voice's two prepared paths.

#include "synth/SubOscillator.h"

#include <benchmark/benchmark.h>

namespace
{
using namespace marlume::synth;

void subTableBuild (benchmark::State& state)
{
    WavetableBank bank;
    for (auto _ : state)
    {
        bank.prepare (48000.0);
        benchmark::DoNotOptimize (bank.getLevels (WavetableShape::saw).data());
    }
}
BENCHMARK (subTableBuild)->Unit (benchmark::kMillisecond);

// state.range (0): 0 full path, 1 phase-only, 2 level-only.
void subSamples (benchmark::State& state)
{
    static const auto bank = []
    {
        WavetableBank b;
        b.prepare (48000.0);
        return b;
    }();

    SubParameters p;
    p.enabled = true;
    p.shape = 3;
    SubOscillator sub;
    sub.setParameters (p);
    sub.setBank (&bank);
    sub.prepare (48000.0);
    sub.startNote (55.0);
    sub.holdLevelForPhaseOnlyReads();
    sub.holdPhaseOffsetForLevelOnlyReads();

    float sink = 0.0f;
    for (auto _ : state)
    {
        for (int i = 0; i < 64; ++i)
            sink += state.range (0) == 0 ? sub.getNextSample()
                                         : (state.range (0) == 1 ? sub.getNextPreparedPhaseOnlySample()
                                                                 : sub.getNextPreparedLevelOnlySample());
        benchmark::DoNotOptimize (sink);
    }

    state.SetItemsProcessed (state.iterations() * 64);
}
BENCHMARK (subSamples)->Arg (0)->Arg (1)->Arg (2);
} // namespace
