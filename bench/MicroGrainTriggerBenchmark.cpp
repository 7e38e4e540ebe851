// The micro-grain trigger side per sample at 48 and 192 kHz: both onset
// detectors, the spectral confirmer (a 512-point FFT every 128 analysis
// samples), arbitration and the slice finaliser, over stereo material with a
// hit every 250 ms. The counter "realtime_factor" says how many times faster
// than real time one instance runs on one thread.

#include "fx/effects/micro_grain/EnvelopeActivityDetector.h"
#include "fx/effects/micro_grain/FastTransientDetector.h"
#include "fx/effects/micro_grain/HybridTriggerAnalyzer.h"
#include "fx/effects/micro_grain/MicroGrainHistoryReader.h"
#include "fx/effects/micro_grain/PendingTriggerFinalizer.h"
#include "fx/effects/micro_grain/SpectralOnsetConfirmer.h"
#include "fx/effects/micro_grain/StereoHistoryBuffer.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

namespace
{
using namespace marlume::fx;

// One iteration processes one 512-sample block. Each sample is first written to the history, then
// passes through the transient detector and the confirmer into the analyzer's queue. Events that
// have come due move on to the finalizer, which the activity detector also steers. Setup and the
// making of the material stay outside the timed loop.
void runTriggerSide (benchmark::State& state)
{
    const double rate = (double)state.range (0);
    constexpr int blockSize = 512;

    StereoHistoryBuffer history;
    history.prepare (rate);
    FastTransientDetector transient;
    transient.prepare (rate);
    EnvelopeActivityDetector activity;
    activity.prepare (rate);
    SpectralOnsetConfirmer confirmer;
    confirmer.prepare (rate);
    HybridTriggerAnalyzer analyzer;
    analyzer.prepare (rate);
    PendingTriggerFinalizer finalizer;
    finalizer.prepare (rate);

    // Two seconds of decaying noise hits on a quiet tone.
    std::mt19937 random (9);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
    std::vector<float> material ((std::size_t) (2.0 * rate));
    // At 48 kHz a hit starts every 12,000 samples and at 192 kHz every 48,000. The material holds
    // eight whole hops, so wrapping from its end to its start lands on a new hit.
    const auto hop = (std::size_t) (0.25 * rate);
    for (std::size_t n = 0; n < material.size(); ++n)
    {
        const double t = (double)(n % hop) / rate;
        material[n] = (float)(0.5 * std::exp (-t / 0.04) * noise (random) + 0.05 * std::sin (0.02 * (double)n));
    }

    RackBlockContext context;
    context.host.numSamples = blockSize;
    std::uint64_t timeline = 0;
    std::size_t position = 0;
    for (auto _ : state)
    {
        analyzer.beginBlock (context, timeline);
        const MicroGrainHistoryReader reader (history);
        for (int i = 0; i < blockSize; ++i)
        {
            const float l = material[position];
            // The right channel is inverted and quieter, so the two channels differ and a plain
            // sum of them keeps only a fifth of the left.
            const float r = -0.8f * l;
            position = (position + 1) % material.size();
            history.write (l, r);
            // Two clocks run side by side: now follows the block timeline used by the queue, while
            // frame is the history index of the sample just written.
            const std::uint64_t now = timeline + (std::uint64_t)i;
            const std::uint64_t frame = history.getWrittenFrames() - 1;
            const auto t = transient.processStereo (l, r, now);
            analyzer.submitAudioConfirmation (confirmer.processStereo (l, r, t.fired, t.sampleIndex, t.strength, t.level));
            auto& queue = analyzer.getQueue();
            while (!queue.isEmpty() && queue.front().dueSample <= now)
            {
                auto e = queue.front();
                queue.popFront();
                // Moves the onset from the timeline to history frames through its age. With now
                // 1,000, onset 940 and frame 5,000, the age is 60 and the onset becomes 4,940.
                // Both min calls keep the unsigned subtractions from wrapping below zero.
                const std::uint64_t age = now - std::min (now, e.onsetSample);
                e.onsetSample = frame - std::min (frame, age);
                e.dueSample = frame;
                finalizer.submitTrigger (e, history.getWindow(), reader);
            }
            const auto a = activity.processStereo (l, r, frame);
            finalizer.setActivityActive (a.active);
            // Runs after the sample's triggers and activity state are handed over; frame + 1 is
            // the exclusive end of the written audio.
            finalizer.advance (frame + 1, a.becameInactive, history.getWindow(), reader);
        }
        timeline += blockSize;
        benchmark::DoNotOptimize (finalizer.getSliceHistory().size());
    }

    const double seconds = (double)state.iterations() * blockSize / rate;
    state.counters["realtime_factor"] = benchmark::Counter (seconds, benchmark::Counter::kIsRate);
}
} // namespace

// A block lasts about 10.7 ms at 48 kHz but 2.7 ms at 192 kHz, so equal time per block gives a
// quarter of the factor.
BENCHMARK (runTriggerSide)->Arg (48000)->Arg (192000)->Unit (benchmark::kMicrosecond);
