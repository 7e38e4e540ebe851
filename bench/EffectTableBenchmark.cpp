// One table over the rack's eleven effects: the cost of one instance in a
// rack slot at 48 kHz stereo, blocks of 64 and 512 samples, processing only,
// as "x_realtime" (seconds of audio per second of CPU on one thread).
//
// "defaults" takes every parameter from the product's parameter layout at its
// default value, written into the slot's block by the engine's own block
// writer, so the figures are what a user gets on dropping the effect into a
// slot. "heaviest" changes the few settings that make the effect work
// hardest (listed per effect below; where an effect's cost does not depend
// on its settings, or its defaults are already the heaviest, the two rows
// measure the same work); the micro-grain's heaviest case also moves its
// algorithm and space mode every 100 ms, as its own benchmark does.
// "silent" is the defaults on a silent input, measured after 30 s of silence,
// when every tail has ended: what an idle effect in a slot costs. Blocks go
// through the rack's own step (processInRack), which skips an idle effect.
//
// The input is the init chord struck every half second (three partials per
// note with a decay, a trace of noise), so onset-driven effects keep
// triggering and no path idles on silence.
//
// Run one row: --benchmark_filter='effectTable/effect:0/'.

#include "dsp/RackParameterBlockWriter.h"
#include "fx/RackBlockContext.h"
#include "fx/RackEffectProcessor.h"
#include "fx/effects/EffectDescriptors.h"
#include "fx/effects/micro_grain/MicroGrainParameterStore.h"
#include "modulation/KnobRangeRegistry.h"
#include "modulation/ModulationTypes.h"
#include "parameters/ModulationKnobRangeRegistration.h"
#include "parameters/ParameterLayout.h"
#include "tests/support/ParameterHost.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <functional>
#include <memory>
#include <numbers>

namespace
{
using namespace marlume;
using Block = fx::RackEffectParameterBlock;

constexpr double sampleRate = 48000.0;
constexpr int sourceSamples = 96000;

struct EffectRow
{
    const char* name;
    fx::FxDescriptor (*descriptor)();
    /** Edits the defaults into the heaviest setting. */
    void (*heaviest) (Block&);
    /** Per-block changes of the heaviest setting (may be null). */
    void (*heaviestMotion) (Block&, std::int64_t position);
};

void set (Block& block, std::initializer_list<std::pair<int, float>> values)
{
    for (const auto& [index, value] : values)
        block.values[(std::size_t)index] = value;
}

// Indices: each effect's first bank index plus its parameter's column.
const EffectRow rows[]{
    // Infinite mode frozen (decay 30 s), full modulation, Vintage character.
    {"algorithmic_reverb", fx::createAlgorithmicReverbDescriptor, [] (Block& b) { set (b, {{19, 4.0f}, {12, 30.0f}, {15, 1.0f}, {55, 1.0f}, {57, 1.0f}}); }, nullptr},
    // Shimmer 100 %, full motion, Vintage character.
    {"shimmer", fx::createShimmerDescriptor, [] (Block& b) { set (b, {{3, 1.0f}, {6, 1.0f}, {56, 1.0f}, {57, 1.0f}}); }, nullptr},
    // Tape character, ducking and cross-feedback on.
    {"stereo_delay", fx::createStereoDelayDescriptor, [] (Block& b) { set (b, {{54, 2.0f}, {57, 1.0f}, {23, 0.5f}, {33, 0.5f}}); }, nullptr},
    // Tape character, ducking and cross-feedback on.
    {"ping_pong_delay", fx::createPingPongDelayDescriptor, [] (Block& b) { set (b, {{97, 2.0f}, {98, 1.0f}, {88, 0.5f}, {94, 0.5f}}); }, nullptr},
    // Modes I and II together.
    {"bbd_chorus", fx::createBbdChorusDescriptor, [] (Block& b) { set (b, {{125, 1.0f}, {126, 1.0f}, {127, 1.0f}}); }, nullptr},
    // Fast rotation, full width.
    {"rotary", fx::createRotaryDescriptor, [] (Block& b) { set (b, {{130, 1.0f}, {131, 1.0f}}); }, nullptr},
    // Tube at full drive, with both filters.
    {"distortion", fx::createFlexibleDistortionDescriptor, [] (Block& b) { set (b, {{41, 2.0f}, {42, 1.0f}, {43, 0.3f}, {45, 0.35f}, {47, 1.0f}, {50, 1.0f}}); }, nullptr},
    // Full drive, wow, flutter, age, noise and high loss.
    {"cassette", fx::createCassetteDescriptor, [] (Block& b) { set (b, {{135, 1.0f}, {137, 1.0f}, {138, 1.0f}, {139, 1.0f}, {140, 1.0f}, {141, 1.0f}}); }, nullptr},
    // Formant at full drive and high resonance.
    {"multimode_filter", fx::createMultimodeFilterDescriptor, [] (Block& b) { set (b, {{77, 8.0f}, {79, 0.9f}, {80, 1.0f}}); }, nullptr},
    // Full depth.
    {"three_band_compressor", fx::createOttDescriptor, [] (Block& b) { set (b, {{100, 1.0f}}); }, nullptr},
    // Cloud Veil B at full activity with clouds of up to 64 grains, moving
    // between the granular and the multi-delay family and through the space
    // modes every 100 ms, full pitch modulation, a resonant filter sweep.
    {"micro_grain", fx::createMicroGrainDescriptor,
     [] (Block& b)
     {
         using S = fx::MicroGrainParameterStore;
         set (b, {{S::activityIndex, 1.0f}, {S::modDepthIndex, 1.0f}, {S::filterResonanceIndex, 8.0f}, {S::timeIndex, 0.0f}, {S::algorithmIndex, 3.0f}, {S::variationIndex, 1.0f}});
     },
     [] (Block& b, std::int64_t position)
     {
         using S = fx::MicroGrainParameterStore;
         const auto phase = (position / 4800) % 2;
         const auto sweep = (float)(position % 48000) / 48000.0f;
         set (b, {{S::algorithmIndex, phase == 0 ? 3.0f : 9.0f}, {S::spaceModeIndex, (float)((position / 4800) % 4)}, {S::filterCutoffIndex, 300.0f + 6000.0f * sweep}});
     }},
};

/** The product's parameters at their defaults, and a block writer over them. */
class DefaultBlocks
{
public:
    DefaultBlocks()
    {
        host = std::make_unique<test::ParameterHost> (parameters::createParameterLayout());
        knobRanges = std::make_unique<modulation::KnobRangeRegistry>();
        product::registerModulationKnobRanges (host->state, *knobRanges);
    }

    Block forSlotZero (fx::RackEffectProcessor& processor)
    {
        fx::FxChainSnapshot chain;
        auto& entry = chain.entries[chain.count++];
        entry.processor = &processor;
        entry.parameterBankKind = (std::uint8_t)processor.getParameterBankKind();

        auto cache = std::make_unique<dsp::ParameterReader::Cache>();
        const dsp::ParameterReader reader (host->state, *cache);
        auto targets = std::make_unique<modulation::TargetValueArray>();
        auto blocks = std::make_unique<dsp::RackParameterBlocks>();
        dsp::fillFxRackParameterStates (reader, *targets, chain, *knobRanges, *blocks);
        return (*blocks)[0];
    }

    static DefaultBlocks& get()
    {
        // Kept to the end of the process: JUCE's shutdown order is not the benchmark's concern.
        static const auto* juceLibrary = new juce::ScopedJuceInitialiser_GUI();
        static auto* instance = new DefaultBlocks();
        juce::ignoreUnused (juceLibrary);
        return *instance;
    }

private:
    std::unique_ptr<test::ParameterHost> host;
    std::unique_ptr<modulation::KnobRangeRegistry> knobRanges;
};

/** The init chord (C3 E3 G3 C4) struck every half second, with a little noise. */
const juce::AudioBuffer<float>& chordSource()
{
    static const auto source = []
    {
        juce::AudioBuffer<float> out (2, sourceSamples);
        const double notes[]{130.81, 164.81, 196.0, 261.63};
        std::uint32_t noise = 0x13579BDu;
        for (int i = 0; i < sourceSamples; ++i)
        {
            const auto t = (double)(i % 24000) / sampleRate;
            const auto envelope = std::exp (-t * 4.0) * (1.0 - std::exp (-t * 400.0));
            for (int c = 0; c < 2; ++c)
            {
                auto v = 0.0;
                for (const auto f : notes)
                    for (int h = 1; h <= 3; ++h)
                        v += std::sin (2.0 * std::numbers::pi * f * h * (1.0 + 0.002 * c) * (double)i / sampleRate) / (h * h);
                noise = noise * 1664525u + 1013904223u;
                out.setSample (c, i, (float)(0.12 * v * envelope) + 0.003f * ((float)(noise >> 8) / 8388608.0f - 1.0f));
            }
        }
        return out;
    }();
    return source;
}

void effectTable (benchmark::State& state)
{
    const auto& row = rows[state.range (0)];
    const auto heaviest = state.range (1) == 1;
    const auto silent = state.range (1) == 2;
    const auto blockSize = (int)state.range (2);

    fx::RackProcessorCreationContext context;
    context.identity = {1, 1, "00112233445566778899aabbccddeeff"};
    context.seed = 1234;
    auto processor = row.descriptor().createProcessor (context);

    auto block = DefaultBlocks::get().forSlotZero (*processor);
    if (heaviest)
        row.heaviest (block);
    processor->setParameterState (block);
    processor->prepare ({sampleRate, blockSize, 2});
    processor->resetRackOutputGain (sampleRate);

    const auto& source = chordSource();
    juce::AudioBuffer<float> buffer (2, blockSize);
    fx::RackBlockContext blockContext;
    blockContext.host.sampleRate = sampleRate;
    blockContext.host.bpm = 120.0;
    blockContext.host.bpmValid = true;
    blockContext.host.isPlaying = true;
    blockContext.host.hasPpqPosition = true;
    blockContext.host.beatsPerSample = 120.0 / 60.0 / sampleRate;
    blockContext.host.numSamples = blockSize;

    std::int64_t position = 0;
    const auto processOne = [&]
    {
        const auto at = (int)(position % (sourceSamples - blockSize));
        for (int c = 0; c < 2; ++c)
            buffer.copyFrom (c, 0, source, c, at, blockSize);
        if (silent)
            buffer.clear();
        if (heaviest && row.heaviestMotion != nullptr)
            row.heaviestMotion (block, position);
        blockContext.host.rackSamplePosition = position;
        blockContext.host.ppqPosition = (double)position * blockContext.host.beatsPerSample;
        processor->setBlockContext (blockContext);
        processor->setRackParameterState (block);
        processor->processInRack (buffer, false);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
        position += blockSize;
    };

    // One second first, so the tails and the grain clouds are built up (30 s
    // of silence for the idle case, so that every tail has ended).
    for (int i = 0; i < (silent ? 30 : 1) * (int)sampleRate / blockSize; ++i)
        processOne();

    for (auto _ : state)
        processOne();

    state.SetLabel (std::string (row.name) + (heaviest ? " heaviest" : silent ? " silent" : " defaults"));
    state.counters["x_realtime"] = benchmark::Counter ((double)state.iterations() * blockSize / sampleRate, benchmark::Counter::kIsRate);
}
} // namespace

// effect: 0 algorithmic reverb, 1 shimmer, 2 stereo delay, 3 ping-pong,
// 4 BBD chorus, 5 rotary, 6 distortion, 7 cassette, 8 multimode filter,
// 9 three-band compressor, 10 micro-grain; setting: 0 defaults, 1 heaviest,
// 2 silent input after every tail has ended.
BENCHMARK (effectTable)->ArgsProduct ({benchmark::CreateDenseRange (0, 10, 1), {0, 1, 2}, {64, 512}})->ArgNames ({"effect", "setting", "block"});

namespace
{
/** The distortion and the multimode filter at their defaults in one mode
    each, on the same chord and in the same units as effectTable. */
void effectModeTable (benchmark::State& state)
{
    const auto distortion = state.range (0) == 0;
    const auto mode = (float)state.range (1);
    const auto blockSize = (int)state.range (2);
    const auto& row = rows[distortion ? 6 : 8];

    fx::RackProcessorCreationContext context;
    context.identity = {1, 1, "00112233445566778899aabbccddeeff"};
    context.seed = 1234;
    auto processor = row.descriptor().createProcessor (context);

    auto block = DefaultBlocks::get().forSlotZero (*processor);
    block.values[distortion ? 41u : 77u] = mode;
    processor->setParameterState (block);
    processor->prepare ({sampleRate, blockSize, 2});
    processor->resetRackOutputGain (sampleRate);

    const auto& source = chordSource();
    juce::AudioBuffer<float> buffer (2, blockSize);
    fx::RackBlockContext blockContext;
    blockContext.host.sampleRate = sampleRate;
    blockContext.host.bpm = 120.0;
    blockContext.host.bpmValid = true;
    blockContext.host.isPlaying = true;
    blockContext.host.numSamples = blockSize;

    std::int64_t position = 0;
    const auto processOne = [&]
    {
        const auto at = (int)(position % (sourceSamples - blockSize));
        for (int c = 0; c < 2; ++c)
            buffer.copyFrom (c, 0, source, c, at, blockSize);
        blockContext.host.rackSamplePosition = position;
        processor->setBlockContext (blockContext);
        processor->setRackParameterState (block);
        processor->processInRack (buffer, false);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
        position += blockSize;
    };

    for (int i = 0; i < (int)sampleRate / blockSize; ++i)
        processOne();
    for (auto _ : state)
        processOne();

    state.SetLabel (std::string (row.name) + " mode " + std::to_string ((int)mode));
    state.counters["x_realtime"] = benchmark::Counter ((double)state.iterations() * blockSize / sampleRate, benchmark::Counter::kIsRate);
}
} // namespace

// effect: 0 distortion (modes 0 Soft Clip … 8 Downsample), 1 multimode filter
// (modes 0 LP 12, 1 LP 24, 2 HP 12, 3 HP 24, 4 BP, 5 notch, 6 peak, 7 comb,
// 8 formant, 9 LP 18, 10 LP 36); every other setting at its default.
BENCHMARK (effectModeTable)->ArgsProduct ({{0}, benchmark::CreateDenseRange (0, 8, 1), {64, 512}})->ArgNames ({"effect", "mode", "block"});
BENCHMARK (effectModeTable)->ArgsProduct ({{1}, benchmark::CreateDenseRange (0, 10, 1), {64, 512}})->ArgNames ({"effect", "mode", "block"});
