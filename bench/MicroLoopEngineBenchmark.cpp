// The micro-loop engine at 48 kHz: a trigger of each algorithm's busiest
// variation (D at full activity: ten Layer Weave layers, ten Slice Chain
// steps, eight Rate Glide voices) every 512 samples, with the pool rendering
// in between, so the pool is full and steals all the time.
// "realtime_factor" is how many such engines one thread could run in real time.

#include "fx/effects/micro_grain/MicroLoopEngine.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

namespace
{
using namespace marlume::fx;

constexpr double sampleRate = 48000.0;

void BM_MicroLoopEngineTriggering (benchmark::State& state)
{
    StereoHistoryBuffer history;
    history.prepare (sampleRate);
    for (int i = 0; i < 240000; ++i)
    {
        const auto x = static_cast<float> (i);
        history.write (0.3f * std::sin (0.013f * x), 0.3f * std::sin (0.017f * x));
    }
    RecentSliceHistory slices;
    for (std::uint64_t i = 0; i < 16; ++i)
    {
        RecentSlice s;
        s.valid = true;
        s.startFrame = 240000 - 4800 * (16 - i);
        s.endFrame = s.startFrame + 4800;
        slices.push (s, history.getWindow());
    }

    auto engine = std::make_unique<MicroLoopEngine>();
    engine->prepare (sampleRate);
    MicroLoopEngineSettings settings;
    settings.algorithm = static_cast<MicroGrainAlgorithm> (state.range (0));
    settings.variation = MicroGrainVariation::d;
    settings.activity = 1.0f;
    settings.seed = 5;
    engine->setSettings (settings);

    MicroGrainScheduledEvent event;
    event.family = MicroGrainFamily::microLoop;
    event.sourceStartFrame = 235200;
    event.sourceEndFrame = 240000;
    event.durationSamples = 4800;

    const SampleVoiceSourceSet sources{&history, nullptr};
    long samples = 0;
    for (auto _ : state)
    {
        ++event.eventId;
        benchmark::DoNotOptimize (engine->trigger (event, slices, history, nullptr));
        for (int n = 0; n < 512; ++n)
            benchmark::DoNotOptimize (engine->pool.renderSample (sources));
        samples += 512;
    }
    state.SetItemsProcessed (samples);
    state.counters["realtime_factor"] = benchmark::Counter (static_cast<double> (samples) / sampleRate, benchmark::Counter::kIsRate);
}
BENCHMARK (BM_MicroLoopEngineTriggering)->Arg (0)->Arg (1)->Arg (2);
} // namespace
