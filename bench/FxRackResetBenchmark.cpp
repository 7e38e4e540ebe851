// What a preset or init load costs the audio thread: the rack's first block
// after a reset request, which resets every effect in the chain, against an
// ordinary block of the same rack, and the reset alone. 192 kHz, 64-sample
// blocks (333 µs of audio), every effect at its host defaults after two
// seconds of noise, so the histories and delay lines are full. Rows: the
// delay, the micro-grain and the algorithmic reverb; and all eleven effects;
// then each effect's own reset.

#include "fx/FxRackEngine.h"
#include "fx/RackEffectProcessor.h"
#include "fx/effects/EffectDescriptors.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace
{
using namespace marlume;

constexpr double rate = 192000.0;
constexpr int blockSize = 64;

struct Rack
{
    fx::FxRackEngine engine;
    fx::FxRackEngine::ProcessingSnapshot copy;
    fx::FxRackEngine::ParameterBlocks blocks{};
    fx::RackHostContext host;
    juce::AudioBuffer<float> buffer{2, blockSize};
    std::minstd_rand random{7};

    explicit Rack (bool everyEffect)
    {
        engine.setProcessSpec ({rate, blockSize, 2});
        const std::vector<std::pair<const char*, fx::FxDescriptor (*)()>> chosen =
            everyEffect ? std::vector<std::pair<const char*, fx::FxDescriptor (*)()>>{
                              {"stereo_delay", fx::createStereoDelayDescriptor},
                              {"micro_grain", fx::createMicroGrainDescriptor},
                              {"algorithmic_reverb", fx::createAlgorithmicReverbDescriptor},
                              {"shimmer_reverb", fx::createShimmerDescriptor},
                              {"ping_pong_delay", fx::createPingPongDelayDescriptor},
                              {"bbd_chorus", fx::createBbdChorusDescriptor},
                              {"rotary", fx::createRotaryDescriptor},
                              {"ott", fx::createOttDescriptor},
                              {"cassette", fx::createCassetteDescriptor},
                              {"flexible_distortion", fx::createFlexibleDistortionDescriptor},
                              {"multimode_filter", fx::createMultimodeFilterDescriptor},
                          }
                        : std::vector<std::pair<const char*, fx::FxDescriptor (*)()>>{
                              {"stereo_delay", fx::createStereoDelayDescriptor},
                              {"micro_grain", fx::createMicroGrainDescriptor},
                              {"algorithmic_reverb", fx::createAlgorithmicReverbDescriptor},
                          };

        fx::FxRackLayout layout;
        for (const auto& [type, describe] : chosen)
        {
            auto& slot = layout.slots[layout.count];
            slot.slotId = layout.count + 1;
            slot.generation = 1;
            slot.instanceUuid = "bench-reset-" + juce::String (layout.count + 1);
            slot.type = type;
            ++layout.count;
        }
        layout.parallel.enabled = everyEffect; // eleven slots need both lanes of eight
        for (int i = 0; i < layout.count; ++i)
            layout.slots[(size_t)i].branch = i % 2 == 0 ? fx::ParallelFxBranch::A : fx::ParallelFxBranch::B;

        engine.synchronise (layout, [&chosen] (const juce::String& type, const fx::RackProcessorCreationContext& context)
                            {
                                for (const auto& [name, describe] : chosen)
                                    if (type == name)
                                        return describe().createProcessor (context);
                                return std::unique_ptr<fx::RackEffectProcessor>{};
                            });

        for (int i = 0; i < (int)(2.0 * rate) / blockSize; ++i)
            run();
    }

    void run() noexcept
    {
        std::uniform_real_distribution<float> noise (-0.5f, 0.5f);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < blockSize; ++i)
                buffer.setSample (c, i, noise (random));
        engine.copyPublishedSnapshot (copy);
        engine.processInternal (buffer, &blocks, &host, nullptr, &copy);
    }
};

void firstBlockAfterReset (benchmark::State& state)
{
    Rack rack (state.range (0) != 0);
    const auto withReset = state.range (1) != 0;
    const auto resetAlone = state.range (1) == 2;
    juce::AudioBuffer<float> empty (2, 0);

    for (auto _ : state)
    {
        if (withReset)
            rack.engine.requestReset();
        if (resetAlone)
        {
            rack.engine.copyPublishedSnapshot (rack.copy);
            rack.engine.processInternal (empty, &rack.blocks, &rack.host, nullptr, &rack.copy);
        }
        else
        {
            rack.run();
        }
        benchmark::DoNotOptimize (rack.buffer.getReadPointer (0));

        // A few ordinary blocks between the measured ones, outside the time.
        state.PauseTiming();
        for (int i = 0; i < 8; ++i)
            rack.run();
        state.ResumeTiming();
    }
    state.counters["block_us_budget"] = 1.0e6 * blockSize / rate;
}

const std::pair<const char*, fx::FxDescriptor (*)()> eleven[]{
    {"stereo_delay", fx::createStereoDelayDescriptor},
    {"micro_grain", fx::createMicroGrainDescriptor},
    {"algorithmic_reverb", fx::createAlgorithmicReverbDescriptor},
    {"shimmer_reverb", fx::createShimmerDescriptor},
    {"ping_pong_delay", fx::createPingPongDelayDescriptor},
    {"bbd_chorus", fx::createBbdChorusDescriptor},
    {"rotary", fx::createRotaryDescriptor},
    {"ott", fx::createOttDescriptor},
    {"cassette", fx::createCassetteDescriptor},
    {"flexible_distortion", fx::createFlexibleDistortionDescriptor},
    {"multimode_filter", fx::createMultimodeFilterDescriptor},
};

/** One effect's reset alone, prepared at 192 kHz after a second of noise. */
void effectReset (benchmark::State& state)
{
    const auto& [name, describe] = eleven[(size_t)state.range (0)];
    fx::RackProcessorCreationContext context;
    context.identity = {1, 1, "bench-reset-effect"};
    auto processor = describe().createProcessor (context);
    processor->prepare ({rate, blockSize, 2});
    processor->resetRackOutputGain (rate);
    juce::AudioBuffer<float> buffer (2, blockSize);
    std::minstd_rand random (3);
    std::uniform_real_distribution<float> noise (-0.5f, 0.5f);
    for (int b = 0; b < (int)rate / blockSize; ++b)
    {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < blockSize; ++i)
                buffer.setSample (c, i, noise (random));
        processor->process (buffer);
    }

    for (auto _ : state)
    {
        processor->reset();
        benchmark::ClobberMemory();
    }
    state.SetLabel (name);
}
} // namespace

BENCHMARK (effectReset)->DenseRange (0, 10)->Unit (benchmark::kMicrosecond);

// every = 0: delay, micro-grain, reverb; 1: all eleven. reset = 0: an ordinary
// block; 1: the first block after a reset request; 2: the reset alone (served
// on a block of no samples).
BENCHMARK (firstBlockAfterReset)->ArgNames ({"every", "reset"})->ArgsProduct ({{0, 1}, {0, 1, 2}})->Iterations (500)->Unit (benchmark::kMicrosecond);
