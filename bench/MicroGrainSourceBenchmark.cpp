// The micro-grain effect's source side at 48 kHz: one history reader playing
// per output sample at rates 0.5, 1, 2, 3.3 and 4 (rates above 1 run the
// anti-alias stream); a hold capture copying its 8,192 frames of one block;
// and a hold restore of 4 s at 192 kHz from 44.1 kHz audio (the largest a
// block start may have to apply: resampling, hashing and verifying 768,000
// frames). "realtime_factor" for the reader is how many 48 kHz voices of this
// kind one thread could read in real time.

#include "fx/effects/micro_grain/FractionalHistoryReader.h"
#include "fx/effects/micro_grain/HoldSampleEngine.h"
#include "fx/effects/micro_grain/SampleVoiceReadBatchContext.h"
#include "fx/effects/micro_grain/StereoHistoryBuffer.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <limits>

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

void BM_FractionalHistoryReader (benchmark::State& state)
{
    const double rate = static_cast<double> (state.range (0)) / 10.0;
    StereoHistoryBuffer history;
    history.prepare (sampleRate);
    fillHistory (history, 384000);
    SampleVoiceReadBatchContext context;
    context.beginSample ({&history, nullptr});
    const auto view = context.prevalidatedView (SampleVoiceSourceKind::History);

    FractionalHistoryReader reader;
    reader.prepare (sampleRate);
    const SourceRegion region{1000, 380000};
    reader.start (region, PlaybackDirection::Forward, rate, 32, 0.25, std::numeric_limits<double>::infinity());

    long samples = 0;
    for (auto _ : state)
    {
        for (int i = 0; i < 512; ++i)
        {
            auto r = reader.readAndAdvance (view);
            benchmark::DoNotOptimize (r);
            if (!r.inside)
                reader.start (region, PlaybackDirection::Forward, rate, 32, 0.25, std::numeric_limits<double>::infinity());
        }
        samples += 512;
    }
    state.counters["realtime_factor"] = benchmark::Counter (static_cast<double> (samples) / sampleRate, benchmark::Counter::kIsRate);
}
BENCHMARK (BM_FractionalHistoryReader)->Arg (5)->Arg (10)->Arg (20)->Arg (33)->Arg (40);

void BM_HoldCaptureBlock (benchmark::State& state)
{
    struct Slices
    {
        struct Slice
        {
            bool valid = false;
            std::uint64_t startFrame = 0, endFrame = 0, id = 0;
        };
        std::array<Slice, 16> slices{};
        std::uint64_t count = 0;
    } none;

    StereoHistoryBuffer history;
    history.prepare (sampleRate);
    fillHistory (history, 384000);
    HoldSampleEngine hold;
    hold.prepare (sampleRate);
    const MicroGrainHistoryReader reader (history);

    for (auto _ : state)
    {
        state.PauseTiming();
        if (!hold.isCapturing())
            hold.requestCapture (none, history.getWindow(), {192000, 0, 1});
        state.ResumeTiming();
        benchmark::DoNotOptimize (hold.processCapture (reader, 8192));
    }
}
BENCHMARK (BM_HoldCaptureBlock);

void BM_HoldRestoreFourSecondsAt192k (benchmark::State& state)
{
    HoldAudioSnapshot snapshot;
    snapshot.sampleRate = 44100.0;
    snapshot.frameCount = 176400;
    snapshot.endFrame = snapshot.frameCount;
    snapshot.ready = true;
    snapshot.left.resize (snapshot.frameCount);
    snapshot.right.resize (snapshot.frameCount);
    for (std::uint32_t i = 0; i < snapshot.frameCount; ++i)
    {
        snapshot.left[i] = 0.3f * std::sin (0.01f * static_cast<float> (i));
        snapshot.right[i] = -snapshot.left[i];
    }

    HoldSampleEngine hold;
    hold.prepare (192000.0);
    for (auto _ : state)
        benchmark::DoNotOptimize (hold.restoreSnapshot (snapshot));
}
BENCHMARK (BM_HoldRestoreFourSecondsAt192k)->Unit (benchmark::kMillisecond);
} // namespace
