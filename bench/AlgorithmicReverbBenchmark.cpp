// The algorithmic reverb rack effect at 48 kHz stereo, per block of 64 and
// 512 samples: Hall with the host's defaults; Infinite frozen (decay 30)
// with the Vintage character; and blocks inside a mode crossfade, where both
// engines run (the mode flips between Hall and Plate, so every block belongs
// to a fade). The counter "realtime_factor" says how many times faster than
// real time one instance runs on one thread (processing only).

#include "fx/effects/algorithmic_reverb/AlgorithmicReverbFDN.h"
#include "fx/effects/algorithmic_reverb/AlgorithmicReverbRackProcessor.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <vector>

namespace
{
using namespace marlume::fx;

constexpr double sampleRate = 48000.0;

RackEffectParameterBlock reverbBlock (float mode, float decay, float character)
{
    RackEffectParameterBlock block;
    const std::pair<int, float> values[]{{10, 0.24f}, {11, 0.7f}, {12, decay}, {13, 0.78f}, {14, 0.5f}, {15, 0.22f}, {16, 24.0f}, {17, 100.0f}, {18, 18000.0f}, {19, mode}, {20, 0.0f}, {55, character}, {57, 1.0f}};
    for (const auto& [index, value] : values)
        block.values[(std::size_t)index] = value;
    block.count = 58;
    return block;
}

/** One block of stereo noise within ±0.5, the same in every run. */
juce::AudioBuffer<float> noiseBlock (int blockSize)
{
    std::mt19937 random (5);
    std::uniform_real_distribution<float> level (-0.5f, 0.5f);
    juce::AudioBuffer<float> source (2, blockSize);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < blockSize; ++i)
            source.setSample (c, i, level (random));
    return source;
}

enum class Scenario
{
    hallDefaults,
    infiniteVintage,
    crossfading
};

void runReverb (benchmark::State& state, Scenario scenario)
{
    const auto blockSize = (int)state.range (0);

    RackProcessorCreationContext context;
    context.identity = {1, 1, "00112233445566778899aabbccddeeff"};
    context.seed = 1234;
    AlgorithmicReverbRackProcessor processor (context);
    const auto steady = scenario == Scenario::infiniteVintage ? reverbBlock (4.0f, 30.0f, 1.0f) : reverbBlock (1.0f, 5.5f, 0.0f);
    processor.setParameterState (steady);
    processor.prepare ({sampleRate, blockSize, 2});

    const auto source = noiseBlock (blockSize);
    juce::AudioBuffer<float> buffer (2, blockSize);

    // Fill the tank first, so the measured blocks carry a full tail.
    for (int i = 0; i < (int)sampleRate / blockSize; ++i)
    {
        buffer.makeCopyOf (source, true);
        processor.process (buffer);
    }

    const auto hall = reverbBlock (1.0f, 5.5f, 0.0f), plate = reverbBlock (2.0f, 5.5f, 0.0f);
    bool onPlate = false;
    for (auto _ : state)
    {
        if (scenario == Scenario::crossfading && !processor.getReverb().isCrossfading())
        {
            onPlate = !onPlate;
            processor.setParameterState (onPlate ? plate : hall);
        }
        buffer.makeCopyOf (source, true);
        processor.process (buffer);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }

    state.counters["realtime_factor"] = benchmark::Counter ((double)state.iterations() * blockSize / sampleRate, benchmark::Counter::kIsRate);
}

/** Eight instances in series at Hall's defaults, as eight rack slots run
    them: each block goes through all eight, so their lines together
    outgrow the core's own caches as they do in the rack. The counter is
    per instance, comparable with the single-instance rows. */
void BM_AlgorithmicReverbChainOfEight (benchmark::State& state)
{
    constexpr int copies = 8;
    const auto blockSize = (int)state.range (0);
    std::vector<std::unique_ptr<AlgorithmicReverbRackProcessor>> chain;
    for (int k = 0; k < copies; ++k)
    {
        RackProcessorCreationContext context;
        context.identity = {k + 1, 1, "00112233445566778899aabbccddeeff"};
        context.slotIndex = k;
        context.seed = 1234u + (std::uint64_t)k;
        chain.push_back (std::make_unique<AlgorithmicReverbRackProcessor> (context));
        chain.back()->setParameterState (reverbBlock (1.0f, 5.5f, 0.0f));
        chain.back()->prepare ({sampleRate, blockSize, 2});
    }

    const auto source = noiseBlock (blockSize);
    juce::AudioBuffer<float> buffer (2, blockSize);
    const auto runBlock = [&]
    {
        buffer.makeCopyOf (source, true);
        for (auto& processor : chain)
            processor->process (buffer);
    };
    for (int i = 0; i < (int)sampleRate / blockSize; ++i)
        runBlock();

    for (auto _ : state)
    {
        runBlock();
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }
    state.counters["realtime_factor"] = benchmark::Counter ((double)state.iterations() * copies * blockSize / sampleRate, benchmark::Counter::kIsRate);
}

/** The tail's feedback network alone, eight of them one after the other
    on the same eight-line noise at Hall's defaults (their lines together
    outgrow the core's caches, as in the rack): the network's own share of
    the chain above, without the stages around it. Per network. */
void BM_AlgorithmicReverbNetworkChainOfEight (benchmark::State& state)
{
    constexpr int copies = 8;
    const auto blockSize = (int)state.range (0);
    std::vector<std::unique_ptr<AlgorithmicReverbFDN>> chain;
    for (int k = 0; k < copies; ++k)
    {
        chain.push_back (std::make_unique<AlgorithmicReverbFDN>());
        chain.back()->prepare (sampleRate, AlgorithmicReverbMode::Hall, 0.7f, 5.5f, 0.5f, 0.22f, 1234u + (std::uint64_t)k, AlgorithmicReverbCharacter::Modern);
    }

    std::mt19937 random (5);
    std::uniform_real_distribution<float> level (-0.1f, 0.1f);
    std::vector<float> input ((std::size_t)(8 * blockSize)), left ((std::size_t)blockSize), right ((std::size_t)blockSize);
    for (auto& x : input)
        x = level (random);
    const auto runBlock = [&]
    {
        for (auto& network : chain)
            network->processBlock (input.data(), left.data(), right.data(), blockSize);
    };
    for (int i = 0; i < (int)sampleRate / blockSize; ++i)
        runBlock();

    for (auto _ : state)
    {
        runBlock();
        benchmark::DoNotOptimize (left.data());
    }
    state.counters["realtime_factor"] = benchmark::Counter ((double)state.iterations() * copies * blockSize / sampleRate, benchmark::Counter::kIsRate);
}

void BM_AlgorithmicReverbHallDefaults (benchmark::State& state)
{
    runReverb (state, Scenario::hallDefaults);
}
void BM_AlgorithmicReverbInfiniteVintage (benchmark::State& state)
{
    runReverb (state, Scenario::infiniteVintage);
}
void BM_AlgorithmicReverbCrossfading (benchmark::State& state)
{
    runReverb (state, Scenario::crossfading);
}
} // namespace

BENCHMARK (BM_AlgorithmicReverbHallDefaults)->Arg (64)->Arg (512);
BENCHMARK (BM_AlgorithmicReverbChainOfEight)->Arg (512);
BENCHMARK (BM_AlgorithmicReverbNetworkChainOfEight)->Arg (512);
BENCHMARK (BM_AlgorithmicReverbInfiniteVintage)->Arg (64)->Arg (512);
BENCHMARK (BM_AlgorithmicReverbCrossfading)->Arg (64)->Arg (512);
