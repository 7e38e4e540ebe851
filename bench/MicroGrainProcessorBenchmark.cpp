// The whole micro-grain effect at 48 kHz stereo, in blocks of 64 and 512
// samples, on a 120 BPM drum loop:
// - LayerWeaveA: the default setting, triggered by the loop's onsets.
// - WorstCase: Cloud Veil B at full activity (clouds of up to 64 grains,
//   every onset and every 1/64 clock tick), the algorithm moving between the
//   granular and the multi-delay family every 100 ms so a family crossfade
//   always runs, the space mode changing as often so its tanks crossfade,
//   full pitch modulation and a resonant filter sweep.
// - RackChainDefaults: eight effects at their defaults in series (as the
//   rack row runs them) on an eight-note chord struck again every 1.5 s, each
//   with its own seed, so the voices of the first slots are kept busy.
// "realtime_factor" is how many such effects one thread could run in real time.

#include "fx/RackBlockContext.h"
#include "fx/effects/micro_grain/MicroGrainParameterStore.h"
#include "fx/effects/micro_grain/MicroGrainRackProcessor.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

namespace
{
using namespace marlume::fx;
using S = MicroGrainParameterStore;

constexpr double sampleRate = 48000.0;
constexpr int loopSamples = 96000;

juce::AudioBuffer<float> drumLoop()
{
    juce::AudioBuffer<float> out (2, loopSamples);
    const auto sixteenth = sampleRate * 0.125;
    std::uint32_t noise = 0x2468ACEu;
    for (int i = 0; i < loopSamples; ++i)
    {
        noise = noise * 1664525u + 1013904223u;
        const auto white = (float)(noise >> 8) / 8388608.0f - 1.0f;
        const auto step = (int)std::floor (i / sixteenth);
        const auto t = (i - step * sixteenth) / sampleRate;
        float v = 0.0f;
        if (step % 16 == 0 || step % 16 == 10)
            v += 0.8f * (float)(std::sin (2.0 * std::numbers::pi * (50.0 * t + 3.0 * (1.0 - std::exp (-t * 30.0)))) * std::exp (-t * 9.0));
        if (step % 8 == 4)
            v += 0.5f * white * (float)std::exp (-t * 22.0);
        if (step % 2 == 1)
            v += 0.15f * white * (float)std::exp (-t * 90.0);
        out.setSample (0, i, v);
        out.setSample (1, i, 0.92f * v);
    }
    return out;
}

RackEffectParameterBlock blockFor (float algorithm, float activity, float spaceMode, float modDepth, float cutoff, float resonance, float time)
{
    RackEffectParameterBlock block;
    block.count = RackEffectParameterBlock::capacity;
    const std::pair<int, float> values[]{
        {S::activityIndex, activity},
        {S::repeatsIndex, 0.5f},
        {S::shapeIndex, 0.5f},
        {S::timeIndex, time},
        {S::mixIndex, 0.6f},
        {S::modRateIndex, 2.0f},
        {S::modDepthIndex, modDepth},
        {S::spaceIndex, 0.6f},
        {S::filterCutoffIndex, cutoff},
        {S::filterResonanceIndex, resonance},
        {S::algorithmIndex, algorithm},
        {S::variationIndex, algorithm == 3.0f ? 1.0f : 0.0f},
        {S::spaceModeIndex, spaceMode},
    };
    for (const auto& [index, value] : values)
        block.values[(size_t)index] = value;
    return block;
}

std::unique_ptr<RackBlockContext> blockContextAt120()
{
    auto blockContext = std::make_unique<RackBlockContext>();
    blockContext->host.sampleRate = sampleRate;
    blockContext->host.bpm = 120.0;
    return blockContext;
}

/** Two seconds in first, so the history, the slices and the voices are
    running; then one block per iteration. The real-time factor counts
    `effects` effects' audio. */
template <typename ProcessOne>
void timeBlocks (benchmark::State& state, ProcessOne& processOne, const juce::AudioBuffer<float>& buffer, int effects)
{
    const auto blockSize = buffer.getNumSamples();
    for (int i = 0; i < (int)(2 * sampleRate) / blockSize; ++i)
        processOne();

    long samples = 0;
    for (auto _ : state)
    {
        processOne();
        benchmark::DoNotOptimize (buffer.getReadPointer (0)[blockSize - 1]);
        samples += blockSize;
    }
    state.SetItemsProcessed (samples);
    state.counters["realtime_factor"] = benchmark::Counter ((double)samples * effects / sampleRate, benchmark::Counter::kIsRate);
}

void run (benchmark::State& state, bool worstCase)
{
    const auto blockSize = (int)state.range (0);
    auto context = RackProcessorCreationContext{};
    context.identity = {1, 1, "00112233445566778899aabbccddeeff"};
    context.seed = 1234;
    auto processor = std::make_unique<MicroGrainRackProcessor> (context);
    processor->prepare ({sampleRate, blockSize, 2});

    const auto loop = drumLoop();
    juce::AudioBuffer<float> buffer (2, blockSize);
    const auto blockContext = blockContextAt120();
    std::int64_t position = 0;

    const auto processOne = [&]
    {
        const auto at = (int)(position % loopSamples);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < blockSize; ++i)
                buffer.setSample (c, i, loop.getSample (c, (at + i) % loopSamples));

        if (worstCase)
        {
            const auto phase = (position / 4800) % 2; // every 100 ms
            const auto sweep = (float)(position % 48000) / 48000.0f;
            processor->setParameterState (blockFor (phase == 0 ? 3.0f : 9.0f, 1.0f, (float)((position / 4800) % 4), 1.0f, 300.0f + 6000.0f * sweep, 8.0f, 0.0f));
        }
        else
        {
            processor->setParameterState (blockFor (0.0f, 0.5f, 0.0f, 0.0f, 20000.0f, 0.707f, 0.5f));
        }
        blockContext->host.rackSamplePosition = position;
        blockContext->host.numSamples = blockSize;
        processor->setBlockContext (*blockContext);
        processor->process (buffer);
        position += blockSize;
    };

    timeBlocks (state, processOne, buffer, 1);
}

void BM_MicroGrainLayerWeaveA (benchmark::State& state)
{
    run (state, false);
}

void BM_MicroGrainWorstCase (benchmark::State& state)
{
    run (state, true);
}

/** Eight saw-like notes (the rack row's chord: C3 E3 G3 B3 D4 E4 G4 B4),
    struck again every 1.5 s with a short attack and a slow decay. */
juce::AudioBuffer<float> struckChord()
{
    constexpr int length = 144000;
    constexpr int notes[]{48, 52, 55, 59, 62, 64, 67, 71};
    juce::AudioBuffer<float> out (2, length);
    out.clear();
    for (const auto note : notes)
    {
        const auto hz = 440.0 * std::pow (2.0, (note - 69) / 12.0);
        for (int i = 0; i < length; ++i)
        {
            const auto t = (double)(i % 72000) / sampleRate;
            const auto envelope = std::min (1.0, t / 0.004) * (0.35 + 0.65 * std::exp (-t * 3.0));
            double v = 0.0;
            for (int h = 1; h <= 12; ++h)
                v += std::sin (2.0 * std::numbers::pi * hz * h * (double)i / sampleRate + 0.37 * note) / h;
            out.addSample (0, i, (float)(0.05 * envelope * v));
            out.addSample (1, i, (float)(0.05 * envelope * v * (note % 2 == 0 ? 0.9 : 1.0)));
        }
    }
    return out;
}

void BM_MicroGrainRackChainDefaults (benchmark::State& state)
{
    constexpr int blockSize = 512, copies = 8;
    std::vector<std::unique_ptr<MicroGrainRackProcessor>> chain;
    for (int slot = 1; slot <= copies; ++slot)
    {
        auto context = RackProcessorCreationContext{};
        context.identity = {slot, 1, "00112233445566778899aabbccddee0" + juce::String (slot)};
        context.seed = 0x5EED0000u + (std::uint64_t)slot * 7919u;
        chain.push_back (std::make_unique<MicroGrainRackProcessor> (context));
        chain.back()->prepare ({sampleRate, blockSize, 2});
        chain.back()->setParameterState (RackEffectParameterBlock{}); // every parameter at its default
    }

    const auto chord = struckChord();
    juce::AudioBuffer<float> buffer (2, blockSize);
    const auto blockContext = blockContextAt120();
    std::int64_t position = 0;

    const auto processOne = [&]
    {
        const auto at = (int)(position % chord.getNumSamples());
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < blockSize; ++i)
                buffer.setSample (c, i, chord.getSample (c, (at + i) % chord.getNumSamples()));
        blockContext->host.rackSamplePosition = position;
        blockContext->host.numSamples = blockSize;
        for (auto& effect : chain)
        {
            effect->setBlockContext (*blockContext);
            effect->process (buffer);
        }
        position += blockSize;
    };

    timeBlocks (state, processOne, buffer, copies);
}
} // namespace

BENCHMARK (BM_MicroGrainLayerWeaveA)->Arg (64)->Arg (512);
BENCHMARK (BM_MicroGrainRackChainDefaults);
BENCHMARK (BM_MicroGrainWorstCase)->Arg (64)->Arg (512);

// Applying a restore of the largest hold (4 s at 192 kHz) at a block start as
// the effect does it: resampled when posted (20 ms, untimed here), swapped in
// at the block start. BM_HoldRestoreFourSecondsAt192k measures the restore
// done in place.
namespace
{
void BM_MicroGrainHoldRestoreStaged (benchmark::State& state)
{
    HoldSampleEngine engine;
    engine.prepare (192000.0);
    MicroGrainHoldRestoreStage stage;
    stage.prepare (engine.getSampleRate(), engine.getCapacityFrames());
    HoldAudioSnapshot snapshot;
    snapshot.sampleRate = 96000.0;
    snapshot.ready = true;
    snapshot.frameCount = 384000;
    snapshot.left.assign (384000, 0.25f);
    snapshot.right.assign (384000, 0.25f);
    for (auto _ : state)
    {
        state.PauseTiming();
        stage.stage (snapshot);
        state.ResumeTiming();
        benchmark::DoNotOptimize (stage.adoptInto (engine));
    }
}
} // namespace

BENCHMARK (BM_MicroGrainHoldRestoreStaged)->Unit (benchmark::kMicrosecond)->Iterations (30); // each iteration stages 20 ms untimed
