// Per-sample cost of the sample layer's band-limited reads and of a voice's
// noise source. Counter: per_sample, the time per output sample.

#include "synth/EmbeddedSampleBank.h"
#include "synth/NoiseGenerator.h"
#include "synth/NoisePitchSourceBank.h"

#include <benchmark/benchmark.h>

namespace
{
using marlume::synth::EmbeddedSampleBank;
using marlume::synth::NoiseGenerator;
using marlume::synth::NoiseParameters;
using marlume::synth::NoisePitchSourceBank;

// The inner loops must run exactly this many samples, because reportPerSample divides the measured
// time by it.
constexpr int samplesPerIteration = 1024;
constexpr double rate = 48000.0;

// The rate flag multiplies the 1,024 samples by the iteration count and divides by time; kInvert
// turns that into time per sample. An iteration of 10.24 microseconds therefore reports 10 ns.
void reportPerSample (benchmark::State& state)
{
    // Seconds per output sample, printed with its SI prefix (n: nanoseconds).
    state.counters["per_sample"] = benchmark::Counter ((double)samplesPerIteration,
                                                       benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

const EmbeddedSampleBank& factorySamples()
{
    // Loaded on the first call and then shared by all runs; callers fetch it before their timed
    // loop so that loading is not measured.
    static const EmbeddedSampleBank bank{juce::File (MARLUME_BENCH_SAMPLES_DIR)};
    return bank;
}

/** readAndAdvance at a source step of 1, 4 or 32 frames per output sample:
    kernels of 32, 128 (with its neighbour, 120) and 1,024 taps. */
void sampleLayerRead (benchmark::State& state)
{
    const auto& bank = factorySamples();
    const auto step = (double)state.range (0);
    // Step 1 is the phase increment of middle C at the output rate; 4 and 32 play two and five
    // octaves higher.
    const auto increment = step * EmbeddedSampleBank::middleCHz / rate;
    EmbeddedSampleBank::Cursor cursor;

    // With a length of zero the wrap test below would reset the cursor before each read, so the
    // run is given up before timing starts.
    if (bank.getSample (3).length == 0)
    {
        state.SkipWithError ("factory samples missing");
        return;
    }

    for (auto _ : state)
    {
        float sum = 0.0f;
        for (int i = 0; i < samplesPerIteration; ++i)
        {
            // The cursor carries over between iterations, so long samples are read to their end
            // before starting again at 0.
            if (cursor.position >= bank.getSample (3).length)
                cursor.position = 0.0;
            sum += bank.readAndAdvance (3, cursor, increment, true).left;
        }
        benchmark::DoNotOptimize (sum);
    }

    reportPerSample (state);
}

const NoisePitchSourceBank& pitchBank()
{
    // The static holds the owning pointer, so the returned reference stays valid for every
    // generator that is given it.
    static const auto bank = []
    {
        auto b = std::make_unique<NoisePitchSourceBank>();
        NoiseGenerator::preparePitchSourceBank (*b, rate);
        return b;
    }();
    return *bank;
}

enum class NoisePath
{
    stable,    // settled: the pan-only path
    crossfade, // a type change running all the time
    pitched    // settled, with the pitched share
};

void noiseSource (benchmark::State& state)
{
    const auto path = (NoisePath)state.range (0);
    const auto type = (std::int32_t)state.range (1);
    NoiseGenerator g;
    g.setParameters (NoiseParameters{type, 0.8f, 6000.0f, 0.2f, path == NoisePath::pitched});
    g.prepare (rate);
    g.setPitchBank (&pitchBank());
    g.setPitchRatio (440.0 / EmbeddedSampleBank::middleCHz, 0);
    g.startNote (9);
    int flips = 0;

    for (auto _ : state)
    {
        float sum = 0.0f;

        if (path == NoisePath::crossfade)
        {
            // The type changes at the start of each iteration, between type + 1 and type: for type
            // 0 the order is 1, 0, 1, 0. The modulo wraps 6 + 1 back to 0.
            g.setParameters (NoiseParameters{(type + (++flips % 2)) % 7, 0.8f, 6000.0f, 0.2f, false});
            for (int i = 0; i < samplesPerIteration; ++i)
                sum += g.getNextStereoSample().left;
        }
        else if (g.prepareStableRender())
        {
            // Taken only when prepareStableRender has just returned true. That check is repeated,
            // and timed, once per 1,024 samples.
            for (int i = 0; i < samplesPerIteration; ++i)
                sum += g.getNextPreparedPanOnlyStereoSample().left;
        }
        else
        {
            // When the stable path is refused, the general getter renders the block, so the
            // measured path follows the generator's own answer.
            for (int i = 0; i < samplesPerIteration; ++i)
                sum += g.getNextStereoSample().left;
        }

        benchmark::DoNotOptimize (sum);
    }

    reportPerSample (state);
}
} // namespace

BENCHMARK (sampleLayerRead)->Arg (1)->Arg (4)->Arg (32)->ArgName ("step");
BENCHMARK (noiseSource)
    ->Args ({(int)NoisePath::stable, 0})
    ->Args ({(int)NoisePath::stable, 1})
    ->Args ({(int)NoisePath::stable, 5})
    ->Args ({(int)NoisePath::stable, 6})
    ->Args ({(int)NoisePath::crossfade, 0})
    ->Args ({(int)NoisePath::pitched, 0})
    ->Args ({(int)NoisePath::pitched, 6})
    ->ArgNames ({"path", "type"});
