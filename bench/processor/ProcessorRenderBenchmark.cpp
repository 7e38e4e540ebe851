// What a host sees: whole processor blocks (parameter reading, modulation,
// arpeggiators, voices, the effects rack and the output stage) at 48 kHz in
// 512-sample blocks, with held notes.
//
// Rows:
// - init_chord: the init patch, an eight-note chord.
// - heavy_patch: 16 voices (and 1, for the cost per voice), both oscillators
//   at 8 unison lanes, filter 2 in series, resonance on both filters.
// - preset/<name>: every factory preset, a four-note chord, registered at
//   start-up from the pack beside this executable (copied there by the build,
//   as the bundle carries it).
//
// - rack/<effect>/running: eight copies of one effect in slots 1 to 8, in
//   series, at the effect's defaults, on the init chord.
// - rack/<effect>/bypassed: the same rack with every slot bypassed (the
//   slot's flag and the effect's own bypass parameter), after the fades.
// - rack/micro_grain_cloud_veil/running: the micro-grain rack with the
//   algorithm Cloud Veil in every slot, the rest at the defaults.
// - rack/flexible_distortion_{tube,diode,asymmetric}/{running,bypassed}: the
//   distortion rack with that mode in every slot, the rest at the defaults.
//
// Every processor's random draws (voice start phases, drift, noise, the
// Smooth Random LFOs) start from one fixed seed, and every rack slot gets a
// fixed seed of its own, so a row takes the same paths in every run.
//
// One iteration renders one second of audio (94 blocks); the notes are
// struck, and the first half second rendered, before timing starts. The
// counter "rt" is the real-time factor: seconds of audio per second of CPU.
//
// The rack rows render the chord alone in a second processor, interleaved
// second by second with the rack so both see the same machine, and report
// what the rack adds: "effect_rt" is one effect's own real-time factor,
// 8 x audio time / (CPU with the rack - CPU of the chord alone), and
// "effect_cpu_per_4s" the same cost as CPU seconds per 4 s of audio for all
// eight copies. The timed figure is the rack processor's thread CPU time.
//
// With MARLUME_RENDER_DIGEST set, every row first renders 188 blocks more after
// the warm-up and prints one digest of every sample it rendered, struck block
// included ("digest <row> <hex>"): two builds that print the same digests for a
// row rendered it bit for bit alike. Timing then goes on as usual.

#include "dsp/synth/DspEngine.h"
#include "parameters/ParameterIds.h"
#include "plugin/PluginProcessor.h"
#include "tests/support/ScopedPresetFolders.h" // scratch HOME: the processor prepares preset folders

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <vector>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;
constexpr int blocksPerIteration = 94;
constexpr int warmUpBlocks = 47;

void setParameter (MARLUMEAudioProcessor& processor, const char* id, float plainValue)
{
    auto* parameter = processor.getParameterState().getParameter (id);
    if (parameter == nullptr)
        return;

    parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
}

constexpr long long randomSeed = 20261215;

/** FNV-1a over the bits of every rendered sample, both channels. */
class RenderDigest
{
public:
    static bool requested() { return std::getenv ("MARLUME_RENDER_DIGEST") != nullptr; }

    void add (const juce::AudioBuffer<float>& buffer)
    {
        for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
            {
                std::uint32_t bits;
                std::memcpy (&bits, buffer.getReadPointer (channel) + i, sizeof (bits));
                for (int byte = 0; byte < 4; ++byte)
                    hash = (hash ^ ((bits >> (8 * byte)) & 0xffu)) * 0x100000001b3ull;
            }
    }

    void print (const juce::String& row) const
    {
        std::printf ("digest %s %016llx\n", row.toRawUTF8(), (unsigned long long)hash);
        std::fflush (stdout);
    }

private:
    std::uint64_t hash = 0xcbf29ce484222325ull;
};

constexpr int digestBlocks = 188;

void render (benchmark::State& state, const juce::String& row, const std::function<void (MARLUMEAudioProcessor&)>& setUp,
             std::vector<int> notes)
{
    auto processor = std::make_unique<MARLUMEAudioProcessor>();
    setUp (*processor);
    processor->prepareToPlay (sampleRate, blockSize);
    processor->getEngine().reseedSynthVoiceRandomsForDebug (randomSeed);

    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer chord, none;
    for (const auto note : notes)
        chord.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8)100), 0);

    const auto digesting = RenderDigest::requested();
    RenderDigest digest;
    buffer.clear();
    processor->processBlock (buffer, chord);
    digest.add (buffer);
    for (int block = 1; block < warmUpBlocks + (digesting ? digestBlocks : 0); ++block)
    {
        buffer.clear();
        processor->processBlock (buffer, none);
        digest.add (buffer);
    }
    if (digesting)
        digest.print (row);

    for (auto _ : state)
    {
        for (int block = 0; block < blocksPerIteration; ++block)
        {
            buffer.clear();
            processor->processBlock (buffer, none);
        }
        benchmark::DoNotOptimize (buffer.getReadPointer (0)[blockSize - 1]);
    }

    const auto audioSeconds = (double)state.iterations() * blocksPerIteration * blockSize / sampleRate;
    state.counters["rt"] = benchmark::Counter (audioSeconds, benchmark::Counter::kIsRate);
}

const std::vector<int> initChordNotes{48, 52, 55, 59, 62, 64, 67, 71};

void initChord (benchmark::State& state)
{
    render (state, "init_chord", [] (MARLUMEAudioProcessor&) {}, initChordNotes);
}

/** A prepared processor with the chord struck and half a second rendered. */
class ChordRenderer
{
public:
    explicit ChordRenderer (const std::function<void (MARLUMEAudioProcessor&)>& setUp)
        : processor (std::make_unique<MARLUMEAudioProcessor>()), buffer (2, blockSize)
    {
        setUp (*processor);
        processor->prepareToPlay (sampleRate, blockSize);
        processor->getEngine().reseedSynthVoiceRandomsForDebug (randomSeed);

        juce::MidiBuffer chord;
        for (const auto note : initChordNotes)
            chord.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8)100), 0);

        buffer.clear();
        processor->processBlock (buffer, chord);
        digest.add (buffer);
        render (warmUpBlocks - 1);
    }

    /** Renders the digest's blocks after the warm-up and prints the digest of everything rendered. */
    void printDigest (const juce::String& row)
    {
        render (digestBlocks);
        digest.print (row);
    }

    /** Renders the blocks and returns the thread's CPU seconds they took. */
    double render (int blocks)
    {
        const auto start = threadCpuSeconds();
        for (int block = 0; block < blocks; ++block)
        {
            buffer.clear();
            processor->processBlock (buffer, none);
            if (digesting)
                digest.add (buffer);
        }
        benchmark::DoNotOptimize (buffer.getReadPointer (0)[blockSize - 1]);
        return threadCpuSeconds() - start;
    }

private:
    static double threadCpuSeconds()
    {
        timespec t{};
        clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
        return (double)t.tv_sec + 1.0e-9 * (double)t.tv_nsec;
    }

    std::unique_ptr<MARLUMEAudioProcessor> processor;
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer none;
    const bool digesting = RenderDigest::requested();
    RenderDigest digest;
};

constexpr int rackCopies = 8;

/** Sets a slot's parameters after the effect went in (may be null). */
using SlotSetUp = std::function<void (MARLUMEAudioProcessor&, int slot)>;

void rackOfOneEffect (benchmark::State& state, const juce::String& row, const juce::String& effectId, bool bypassed,
                      const SlotSetUp& slotSetUp = nullptr)
{
    ChordRenderer chordAlone ([] (MARLUMEAudioProcessor&) {});
    ChordRenderer withRack (
        [&] (MARLUMEAudioProcessor& processor)
        {
            for (int slot = 1; slot <= rackCopies; ++slot)
            {
                // A fixed slot seed: one drawn from the slot's random instance id
                // would change the effect's onsets and voices from run to run.
                const auto seed = randomSeed + 7919 * (long long)slot;
                const auto added = processor.tryEditFxRack ([&] (marlume::product::FxRackOperations& rack)
                                                            { rack.addEffect (slot, effectId, -1, seed, marlume::fx::ParallelFxBranch::A); });
                if (!added || (bypassed && !processor.setFxSlotBypassed (slot, true)))
                    std::abort();
                if (slotSetUp != nullptr)
                    slotSetUp (processor, slot);
            }
        });

    if (RenderDigest::requested())
        withRack.printDigest (row);

    double rackCpu = 0.0, chordCpu = 0.0;
    for (auto _ : state)
    {
        const auto rackSeconds = withRack.render (blocksPerIteration);
        state.SetIterationTime (rackSeconds);
        rackCpu += rackSeconds;
        chordCpu += chordAlone.render (blocksPerIteration);
    }

    const auto audioSeconds = (double)state.iterations() * blocksPerIteration * blockSize / sampleRate;
    const auto added = rackCpu - chordCpu;
    state.counters["rt"] = audioSeconds / rackCpu;
    state.counters["chord_rt"] = audioSeconds / chordCpu;
    state.counters["effect_rt"] = added > 0.0 ? rackCopies * audioSeconds / added : 0.0;
    state.counters["effect_cpu_per_4s"] = added * 4.0 / audioSeconds;
}

void registerRackRows()
{
    for (const auto* effectId : {"algorithmic_reverb", "shimmer_reverb", "stereo_delay", "ping_pong_delay", "multimode_filter", "micro_grain",
                                 "flexible_distortion", "bbd_chorus", "rotary", "cassette", "ott"})
        for (const auto bypassed : {false, true})
        {
            const auto row = juce::String ("rack/") + effectId + (bypassed ? "/bypassed" : "/running");
            benchmark::RegisterBenchmark (row.toRawUTF8(),
                                          [row, effectId, bypassed] (benchmark::State& state) { rackOfOneEffect (state, row, effectId, bypassed); })
                ->UseManualTime()
                ->Unit (benchmark::kMillisecond);
        }

    constexpr float cloudVeil = 3.0f;
    benchmark::RegisterBenchmark ("rack/micro_grain_cloud_veil/running",
                                  [] (benchmark::State& state)
                                  {
                                      rackOfOneEffect (state, "rack/micro_grain_cloud_veil/running", "micro_grain", false,
                                                       [] (MARLUMEAudioProcessor& processor, int slot)
                                                       { setParameter (processor, marlume::parameters::ids::fxRack::microGrain[(size_t)(slot - 1)][11], cloudVeil); });
                                  })
        ->UseManualTime()
        ->Unit (benchmark::kMillisecond);

    // The distortion's three circuit modes, each its own row.
    for (const auto& [row, mode] : {std::pair{"tube", 2.0f}, std::pair{"diode", 3.0f}, std::pair{"asymmetric", 6.0f}})
        for (const auto bypassed : {false, true})
        {
            const auto name = juce::String ("rack/flexible_distortion_") + row + (bypassed ? "/bypassed" : "/running");
            benchmark::RegisterBenchmark (name.toRawUTF8(),
                                          [name, mode, bypassed] (benchmark::State& state)
                                          {
                                              rackOfOneEffect (state, name, "flexible_distortion", bypassed,
                                                               [mode] (MARLUMEAudioProcessor& processor, int slot)
                                                               { setParameter (processor, marlume::parameters::ids::fxRack::flexibleDistortion[(size_t)(slot - 1)][0], mode); });
                                          })
                ->UseManualTime()
                ->Unit (benchmark::kMillisecond);
        }
}

void heavyPatch (benchmark::State& state)
{
    std::vector<int> notes;
    for (int n = 0; n < (int)state.range (0); ++n)
        notes.push_back (36 + 3 * n);

    render (
        state, "heavy_patch/voices:" + juce::String (state.range (0)),
        [] (MARLUMEAudioProcessor& processor)
        {
            setParameter (processor, "polyphony", 16.0f);
            setParameter (processor, "osc1_unison_voices", 8.0f);
            setParameter (processor, "osc2_unison_voices", 8.0f);
            setParameter (processor, "osc1_unison_detune", 15.0f);
            setParameter (processor, "osc2_unison_detune", 15.0f);
            setParameter (processor, "osc2_level", 0.7f);
            setParameter (processor, "filter_cutoff", 2500.0f);
            setParameter (processor, "filter_resonance", 0.5f);
            setParameter (processor, "filter2_type", 2.0f);
            setParameter (processor, "filter2_cutoff", 1200.0f);
            setParameter (processor, "filter2_resonance", 0.5f);
            setParameter (processor, "filter_routing", 0.0f);
        },
        notes);
}

void factoryPreset (benchmark::State& state, const juce::String& row, const juce::String& id)
{
    render (
        state, row,
        [id] (MARLUMEAudioProcessor& processor)
        {
            if (!processor.getPresetOperations().loadUserPresetById (id).wasOk())
                std::abort();
        },
        {57, 60, 64, 67});
}

void registerFactoryPresetRows()
{
    const auto processor = std::make_unique<MARLUMEAudioProcessor>();
    for (const auto& preset : processor->getPresetOperations().getLibraryPresets())
        if (preset.id.startsWith ("bundled:"))
        {
            const auto row = "preset/" + preset.name.replaceCharacter (' ', '_');
            benchmark::RegisterBenchmark (row.toRawUTF8(), [row, id = preset.id] (benchmark::State& state) { factoryPreset (state, row, id); })
                ->Unit (benchmark::kMillisecond);
        }
}
} // namespace

BENCHMARK (initChord)->Name ("init_chord")->Unit (benchmark::kMillisecond);
// 16 voices, and the same patch with one voice: the cost should grow with the voices alone.
BENCHMARK (heavyPatch)->Name ("heavy_patch")->Arg (16)->Arg (1)->ArgName ("voices")->Unit (benchmark::kMillisecond);

int main (int argc, char** argv)
{
    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;

    // JUCE's runtime lives in main, so it shuts down before the statics do.
    const juce::ScopedJuceInitialiser_GUI juceRuntime;
    registerRackRows();
    registerFactoryPresetRows();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
