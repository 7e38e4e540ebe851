// One synth voice at 48 kHz in 512-sample blocks, held on a sustained note:
// "static" with the built-in amplifier route only, and "modulated" with
// per-sample routes from envelopes and LFOs to pitch, wave position, filter
// cutoff (with stereo sides), noise and sub, and envelope parameters. The
// counter "voice_rt" is the real-time factor: seconds of one voice's audio
// rendered per second of CPU.

#include "common/FilterCutoffLookupTable.h"
#include "modulation/ModulationMatrix.h"
#include "resources/PackIdentity.h"
#include "resources/ProtectedResources.h"
#include "resources/VirtualFolder.h"
#include "synth/GlideContext.h"
#include "synth/MarlumeSound.h"
#include "synth/MarlumeVoice.h"
#include "synth/NoiseRuntimeCache.h"
#include "synth/VoiceStateSoA.h"
#include "synth/WavetableBank.h"
#include "wavetable/WavetableBank.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace
{
using namespace marlume;

// Builds one synth voice with its tables and caches, starts a note that is never released, and
// times renderNextBlock on a stereo buffer. Everything apart from clearing the buffer and
// rendering happens before the timed loop. The factory wavetables sit in function-local statics
// shared by both cases, while the voice and its helper objects are rebuilt on each call of the
// benchmark function. The two cases differ just in the list of modulation routes that is turned
// into a snapshot and handed to the voice.
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

const wavetable::WavetableBank& factoryBank()
{
    // The bundle path is a macro that the build must define. This variable shares its name with
    // the resources namespace, but a name before :: never refers to a variable, so
    // resources::VirtualFolder still resolves.
    static const auto resources = juce::File (MARLUME_BENCH_VST3_BUNDLE).getChildFile ("Contents/Resources");
    // The lambda needs no capture because resources has static storage and outlives any later
    // call.
    static const resources::VirtualFolder folder{resources.getChildFile ("Marlume.assets.content"), []
                                                 {
                                                     resources::PackIdentity id;
                                                     id.key = resources::identity::key;
                                                     id.expectedDigest = resources::identity::expectedDigest;
                                                     id.product = resources::identity::product;
                                                     return std::make_unique<resources::ProtectedResources> (resources.getChildFile ("Marlume.assets"), id);
                                                 }};
    // Constructed after folder and so destroyed before it, which keeps the folder alive for the
    // bank's whole life.
    static const wavetable::WavetableBank bank (folder);
    return bank;
}

// Plain integers are cast to the id types with no range check, so the caller must pass valid ids.
// Polarity is 0 unless given.
modulation::Assignment route (int source, int target, float amount, int polarity = 0)
{
    modulation::Assignment a;
    a.source = modulation::SourceID (source);
    a.target = modulation::TargetID (target);
    a.amount = amount;
    a.polarity = polarity;
    return a;
}

void voice (benchmark::State& state, bool modulated)
{
    // The voice receives the addresses of these helpers. They are declared before it, so they are
    // destroyed after it.
    synth::VoiceStateSoA voiceState;
    synth::GlideContext glide;
    parameters::filterCutoffMapping::LookupTable table;
    table.prepare();
    synth::WavetableBank subTables;
    subTables.prepare (sampleRate);
    synth::NoiseRuntimeCache noiseCache;
    noiseCache.prepare (sampleRate);

    synth::MarlumeVoice v (voiceState, 0, &table);
    v.setGlideContext (&glide);
    v.setWavetableBank (&factoryBank());
    v.setSubWavetableBank (&subTables);
    v.setNoiseRuntimeCache (&noiseCache);
    v.setCurrentPlaybackSampleRate (sampleRate);

    synth::SynthControlBlock block;
    block.vco1.unisonVoices = 4;
    block.vco2.level = 0.5f;
    block.mixer.vco2Level = 0.5f;
    block.sub.enabled = true;
    block.noise.level = 0.1f;
    block.lfos[0].mode = block.lfos[1].mode = 1;
    v.setEnvelopeParameters (block.envelopes);
    v.setLfoParameters (block.lfos);
    v.setVco1Parameters (block.vco1);
    v.setVco2Parameters (block.vco2);
    v.setSubParameters (block.sub);
    v.setNoiseParameters (block.noise);
    v.setOscillatorMixerParameters (block.mixer);
    v.setFilterParameters (block.filter1);

    // Stays empty in the static case, so the snapshot is then built from a count of zero.
    std::vector<modulation::Assignment> routes;
    if (modulated)
        routes = {route (4, 6, 20.0f, 1), route (1, 11, 0.5f), route (5, 23, 0.3f, 1), route (4, 24, 0.2f),
                  route (2, 20, 0.3f), route (5, 238, 0.4f), route (1, 29, 0.1f), route (4, 105, 0.5f, 1)};
    const auto snapshot = modulation::ModulationMatrix::makeAssignmentSnapshot (routes.data(), routes.size());
    // The voice gets a pointer, so the snapshot must stay in scope until the last block is
    // rendered.
    v.setModulationAssignments (&snapshot);
    v.prepareProcessing (sampleRate);

    juce::SynthesiserSound::Ptr sound (new synth::MarlumeSound());
    // Pitch wheel 8192 is the centre of the 14-bit range 0 to 16383, so the note is not bent. MIDI
    // note 57 is A at 220 Hz. No stopNote follows, which keeps the note sustained throughout the
    // timing.
    v.startNote (57, 0.8f, sound.get(), 8192);

    juce::AudioBuffer<float> buffer (2, blockSize);
    for (auto _ : state)
    {
        // JUCE voices add their output to the buffer, so without this the blocks would pile up on
        // each other.
        buffer.clear();
        v.renderNextBlock (buffer, 0, blockSize);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }

    // With 1000 iterations in 0.5 s of CPU time, 1000 * 512 / 48000 = 10.67 s of audio gives a
    // counter of about 21.3.
    state.counters["voice_rt"] = benchmark::Counter ((double)state.iterations() * blockSize / sampleRate,
                                                     benchmark::Counter::kIsRate);
}
} // namespace

// The case name is merely turned into text for the report, so the keyword static is allowed here.
BENCHMARK_CAPTURE (voice, static, false)->Unit (benchmark::kMicrosecond);
BENCHMARK_CAPTURE (voice, modulated, true)->Unit (benchmark::kMicrosecond);
