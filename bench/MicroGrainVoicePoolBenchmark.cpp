// The micro-grain voice pools at 48 kHz, per output sample: the 64-grain
// pool full of grains at one playback rate (0.5, 1, 2 or 4; rates above 1
// run each grain's anti-alias stream), and a full 16-voice micro-loop pool
// whose short loops crossfade all the time. "realtime_factor" is how many
// such full pools one thread could render in real time at 48 kHz.

#include "fx/effects/micro_grain/FixedSampleVoicePool.h"
#include "fx/effects/micro_grain/StereoHistoryBuffer.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

namespace
{
using namespace marlume::fx;

constexpr double sampleRate = 48000.0;

void fillHistory (StereoHistoryBuffer& history, std::uint64_t frames)
{
    for (std::uint64_t i = 0; i < frames; ++i)
    {
        const auto x = static_cast<float> (i);
        history.write (0.3f * std::sin (0.013f * x), 0.3f * std::sin (0.017f * x));
    }
}

MicroGrainScheduledEvent poolEvent (MicroGrainFamily family, std::uint64_t start, std::uint64_t length, std::uint32_t duration, float rate, std::uint8_t hint)
{
    MicroGrainScheduledEvent e;
    e.family = family;
    e.sourceStartFrame = start;
    e.sourceEndFrame = start + length;
    e.durationSamples = duration;
    e.playbackRate = rate;
    e.voiceIndexHint = hint;
    e.eventId = hint + 1u;
    return e;
}

void reportRealtime (benchmark::State& state, long samples)
{
    state.SetItemsProcessed (samples);
    state.counters["realtime_factor"] = benchmark::Counter (static_cast<double> (samples) / sampleRate, benchmark::Counter::kIsRate);
}

void BM_GrainPoolFull (benchmark::State& state)
{
    const auto rate = static_cast<float> (state.range (0)) / 10.0f;
    StereoHistoryBuffer history;
    history.prepare (sampleRate);
    fillHistory (history, 384000);
    auto pool = std::make_unique<GrainVoicePool>();
    pool->prepare (sampleRate);

    // 64 grains of 100 ms with filters; a grain that ends is restarted at once
    const auto refill = [&]
    {
        for (std::uint8_t i = 0; i < 64; ++i)
            if (!pool->getSlot (i).voice.sounds())
            {
                auto e = poolEvent (MicroGrainFamily::granularCloud, 1000 + 4000u * i, 30000, 4800, rate, i);
                e.filterMode = 1 + (i & 1);
                e.filterAmount = 0.4f;
                e.filterCutoffHz = 3000.0f;
                e.grainWindowShape = i & 3;
                pool->startVoiceFromSource (e, SampleVoiceSourceKind::History, 0);
            }
    };
    refill();
    const SampleVoiceSourceSet sources{&history, nullptr};
    long samples = 0;
    for (auto _ : state)
    {
        for (int n = 0; n < 512; ++n)
            benchmark::DoNotOptimize (pool->renderSample (sources));
        samples += 512;
        refill();
    }
    reportRealtime (state, samples);
}
BENCHMARK (BM_GrainPoolFull)->Arg (5)->Arg (10)->Arg (20)->Arg (40);

void BM_MicroLoopPoolCrossfading (benchmark::State& state)
{
    StereoHistoryBuffer history;
    history.prepare (sampleRate);
    fillHistory (history, 384000);
    auto pool = std::make_unique<MicroLoopVoicePool>();
    pool->prepare (sampleRate);
    // 16 loops of 2,000 frames at rate 1..2: a 250-sample (or shorter) crossfade every 1,000..2,000 samples
    for (std::uint8_t i = 0; i < 16; ++i)
    {
        auto e = poolEvent (MicroGrainFamily::microLoop, 5000 + 9000u * i, 2000, 4000000000u, 1.0f + 0.0625f * i, i);
        e.toneAmount = (i & 1) != 0 ? 0.4f : -0.4f;
        pool->startVoiceFromSource (e, SampleVoiceSourceKind::History, 0);
    }
    const SampleVoiceSourceSet sources{&history, nullptr};
    long samples = 0;
    for (auto _ : state)
    {
        for (int n = 0; n < 512; ++n)
            benchmark::DoNotOptimize (pool->renderSample (sources));
        samples += 512;
    }
    reportRealtime (state, samples);
}
BENCHMARK (BM_MicroLoopPoolCrossfading);
} // namespace
