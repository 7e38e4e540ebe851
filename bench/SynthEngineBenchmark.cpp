// The synth engine at 48 kHz with 16 held voices, both VCOs at 8 unison
// lanes, in host blocks of 64 and 512 samples: filter 2 on in series, and
// filter 2 off with the four-voice filter batch on and off. The counter
// "engine_rt" is the real-time factor on one core: seconds of audio rendered
// per second of CPU.

#include "resources/PackIdentity.h"
#include "resources/ProtectedResources.h"
#include "resources/VirtualFolder.h"
#include "synth/MarlumeSynthEngine.h"
#include "synth/MarlumeVoice.h"
#include "wavetable/WavetableBank.h"

#include <benchmark/benchmark.h>

#include <functional>
#include <memory>

namespace
{
using namespace marlume;

constexpr double sampleRate = 48000.0;

// Built on first use and kept until the process ends, because the voices are given a pointer to
// the bank. `resources`, `folder` and `bank` must stay in this order, as each is made from the one
// before.
const wavetable::WavetableBank& bundleBank()
{
    static const auto resources = juce::File (MARLUME_BENCH_VST3_BUNDLE).getChildFile ("Contents/Resources");
    static const resources::VirtualFolder folder{resources.getChildFile ("Marlume.assets.content"), []
                                                 {
                                                     resources::PackIdentity id;
                                                     id.key = resources::identity::key;
                                                     id.expectedDigest = resources::identity::expectedDigest;
                                                     id.product = resources::identity::product;
                                                     return std::make_unique<resources::ProtectedResources> (resources.getChildFile ("Marlume.assets"), id);
                                                 }};
    static const wavetable::WavetableBank bank (folder);
    return bank;
}

void sixteenVoices (benchmark::State& state, bool filter2, bool batch)
{
    const auto blockSize = (int)state.range (0);
    auto engine = std::make_unique<synth::MarlumeSynthEngine>();
    engine->prepare (sampleRate, blockSize, 2);
    engine->setVoiceSimdBatchEnabledForDebug (batch);
    // Covers every voice the engine has, not just the 16 that will play, so it does not matter
    // which voices the notes land on.
    for (int i = 0; i < synth::MarlumeSynthEngine::numVoices; ++i)
        engine->getVoice (i).setWavetableBank (&bundleBank());

    synth::SynthControlBlock block;
    block.voiceCount = 16;
    // `std::ref` makes the loop write to the two VCOs inside `block`; a plain braced list would
    // hold copies.
    for (synth::VcoParameters& vco : { std::ref (block.vco1), std::ref (block.vco2) })
    {
        vco.level = 0.7f;
        vco.unisonVoices = 8;
        vco.unisonDetuneCents = 15.0f;
    }
    block.mixer.vco2Level = 0.7f;
    block.filter1.cutoffHz = 2500.0f;
    block.filter1.resonance = 0.5f;
    // Only this flag follows the argument; the other filter 2 values are set in every case, so the
    // cases differ in nothing else here.
    block.filterSection.filter2Enabled = filter2;
    block.filterSection.serial = true;
    block.filter2.type = 2;
    block.filter2.cutoffHz = 120.0f;
    // Full sustain keeps this envelope from falling while the notes are held.
    block.envelopes[0].sustain = 1.0f;
    engine->applyControlBlock (block);

    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer notes, none;
    // Notes 36 to 81 in steps of three, all different, so sixteen separate notes start at sample
    // 0. No note-off is ever sent, which keeps them held through the timed loop.
    for (int n = 0; n < 16; ++n)
        notes.addEvent (juce::MidiMessage::noteOn (1, 36 + 3 * n, (juce::uint8)100), 0);
    buffer.clear();
    engine->renderNextBlock (buffer, notes);
    // Renders past the note starts before timing begins. The length depends on the block size: 50
    // blocks are 3200 samples (about 67 ms) at 64 and 25600 (about 533 ms) at 512.
    for (int warm = 0; warm < 50; ++warm)
    {
        buffer.clear();
        engine->renderNextBlock (buffer, none);
    }

    for (auto _ : state)
    {
        buffer.clear();
        // The unchanged control block is applied again for each block, so its cost is part of the
        // measured time.
        engine->applyControlBlock (block);
        engine->renderNextBlock (buffer, none);
        benchmark::DoNotOptimize (buffer.getReadPointer (0)[blockSize - 1]);
    }

    // One block of 512 is about 10.67 ms of audio, so 1000 iterations taking 2 s of CPU time give
    // a factor of about 5.3.
    state.counters["engine_rt"] = benchmark::Counter ((double)blockSize / sampleRate * (double)state.iterations(), benchmark::Counter::kIsRate);
}
} // namespace

BENCHMARK_CAPTURE (sixteenVoices, filter2_series, true, true)->Arg (64)->Arg (512)->Unit (benchmark::kMicrosecond);
BENCHMARK_CAPTURE (sixteenVoices, filter2_off_batched, false, true)->Arg (64)->Arg (512)->Unit (benchmark::kMicrosecond);
// Differs from the case above only in `batch`, so comparing the two shows what the voice batch
// gains.
BENCHMARK_CAPTURE (sixteenVoices, filter2_off_unbatched, false, false)->Arg (64)->Arg (512)->Unit (benchmark::kMicrosecond);
