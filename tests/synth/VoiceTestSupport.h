/*
 * Gives voice tests a playable voice, shared factory data and a pitch measurement. A rig prepares
 * its tables, wires them into one voice and sets plain parameters; a test then starts a note,
 * renders blocks and can pass a channel to the frequency search. The wavetables, samples and sound
 * are built on first use and shared by later callers, while each rig owns its own voice state,
 * glide context and tables.
 */
#pragma once

#include "common/FilterCutoffLookupTable.h"
#include "resources/PackIdentity.h"
#include "resources/ProtectedResources.h"
#include "resources/VirtualFolder.h"
#include "synth/EmbeddedSampleBank.h"
#include "synth/GlideContext.h"
#include "synth/MarlumeSound.h"
#include "synth/MarlumeVoice.h"
#include "synth/VoiceStateSoA.h"
#include "synth/WavetableBank.h"
#include "tests/support/ScopedPresetFolders.h"
#include "wavetable/WavetableBank.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>
#include <complex>
#include <memory>
#include <vector>

namespace marlume::test::voice
{
/** The built bundle's factory wavetables: loaded at most once per process. */
inline const wavetable::WavetableBank& factoryBank()
{
    static const auto bank = []
    {
        const auto pack = juce::File (MARLUME_TEST_VST3_BUNDLE).getChildFile ("Contents/Resources/Marlume.assets");
        resources::PackIdentity id;
        id.key = resources::identity::key;
        id.expectedDigest = resources::identity::expectedDigest;
        id.product = resources::identity::product;
        // Static, so the folder outlives this initialiser. The loader captures the pack file and
        // identity by value, so it stays valid if it is called after those locals are gone.
        static const resources::VirtualFolder folder{pack.getSiblingFile ("Marlume.assets.content"),
                                                     [pack, id]
                                                     { return std::make_unique<resources::ProtectedResources> (pack, id); }};
        return std::make_unique<const wavetable::WavetableBank> (folder);
    }();
    return *bank;
}

/** The factory samples, copied out of the built bundle's pack once. */
inline const synth::EmbeddedSampleBank& factorySamples()
{
    static const auto bank = []
    {
        const auto resources = juce::File (MARLUME_TEST_VST3_BUNDLE).getChildFile ("Contents/Resources");
        resources::VirtualFolder pack (resources.getChildFile ("Marlume.assets.content"),
                                       [&]
                                       {
                                           return std::make_unique<resources::ProtectedResources> (
                                               resources.getChildFile ("Marlume.assets"),
                                               resources::PackIdentity{resources::identity::key, resources::identity::expectedDigest,
                                                                       resources::identity::product});
                                       });
        // The random name keeps test processes that run at the same time out of each other's
        // folders.
        const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("marlume-vco-" + juce::Uuid().toString(), {});
        folder.createDirectory();
        for (int n = 1; n <= synth::EmbeddedSampleBank::numSamples; ++n)
        {
            auto stream = pack.open (pack.root().getChildFile ("NuvraSamples").getChildFile (synth::EmbeddedSampleBank::fileNameFor (n)));
            juce::MemoryBlock bytes;
            // Without a stream the block stays empty, and JUCE's replaceWithData deletes its
            // target when given no bytes, so that sample has no file in the folder.
            if (stream != nullptr)
                stream->readIntoMemoryBlock (bytes);
            folder.getChildFile (synth::EmbeddedSampleBank::fileNameFor (n)).replaceWithData (bytes.getData(), bytes.getSize());
        }
        // The bank has to finish reading its files in its constructor, because the folder is
        // deleted straight afterwards.
        auto b = std::make_unique<const synth::EmbeddedSampleBank> (folder);
        folder.deleteRecursively();
        return b;
    }();

    return *bank;
}

/** A sound source every voice accepts. */
inline juce::SynthesiserSound::Ptr sound()
{
    // The static pointer holds a reference of its own, so the sound survives when a voice drops
    // its copy.
    static juce::SynthesiserSound::Ptr s (new synth::MarlumeSound());
    return s;
}

/** One voice wired like the engine wires it, prepared at a rate. Plain
    parameters: VCO 1 alone on a fixed start phase, no drift, the filter open. */
struct VoiceRig
{
    explicit VoiceRig (double rate = 48000.0, std::size_t index = 0)
    {
        // Both tables are filled before the voice receives their addresses.
        cutoffTable.prepare();
        subTables.prepare (rate);
        voice = std::make_unique<synth::MarlumeVoice> (state, index, &cutoffTable);
        voice->setGlideContext (&glide);
        voice->setWavetableBank (&factoryBank());
        voice->setSubWavetableBank (&subTables);
        voice->setCurrentPlaybackSampleRate (rate);

        auto vco = synth::VcoParameters{};
        vco.randomPhase = false;
        vco.drift = 0.0f;
        voice->setVco1Parameters (vco);
        auto mixer = synth::OscillatorMixerParameters{};
        mixer.outputLevel = 1.0f;
        voice->setOscillatorMixerParameters (mixer);
        auto envelopes = std::array<modulation::EnvelopeParameters, 4>{};
        // Envelope 0 gets the amp default; the other three keep their value-initialised settings.
        envelopes[0] = synth::defaultAmpEnvelope;
        voice->setEnvelopeParameters (envelopes);
        voice->prepareProcessing (rate);
    }

    // The default wheel value 8192 is the centre position, so a plain start adds no bend.
    void start (int note, float velocity = 1.0f, int wheel = 8192)
    {
        voice->startNote (note, velocity, sound().get(), wheel);
    }

    /** Renders n samples into a fresh stereo buffer (cleared first). */
    juce::AudioBuffer<float> render (int n, int channels = 2)
    {
        juce::AudioBuffer<float> buffer (channels, n);
        // A new AudioBuffer has undefined contents, and JUCE voices add to the buffer they are
        // given, so leftovers would end up in the result. The voice keeps its state between calls,
        // so a second render continues the note.
        buffer.clear();
        voice->renderNextBlock (buffer, 0, n);
        return buffer;
    }

    // The voice keeps pointers into these members. They are declared before it so that it is
    // destroyed first, and a rig must stay at its address while in use.
    synth::VoiceStateSoA state;
    synth::GlideContext glide;
    parameters::filterCutoffMapping::LookupTable cutoffTable;
    synth::WavetableBank subTables;
    std::unique_ptr<synth::MarlumeVoice> voice;
};

/** The frequency of the strongest spectral peak between lo and hi Hz, by a
    fine DFT scan refined parabolically. */
inline double dominantFrequency (const float* x, int n, double rate, double lo, double hi)
{
    // Returns the squared magnitude of the Hann-windowed signal at f Hz; the window keeps strong
    // partials from leaking into distant frequencies. Needs n of at least 2, since the window
    // divides by n - 1. Each call walks the whole signal, so the cost grows with n times the width
    // of the search range.
    const auto power = [&] (double f)
    {
        std::complex<double> sum;
        for (int i = 0; i < n; ++i)
        {
            const auto w = 0.5 - 0.5 * std::cos (2.0 * M_PI * i / (n - 1));
            sum += w * x[i] * std::polar (1.0, -2.0 * M_PI * f * i / rate);
        }
        return std::norm (sum);
    };

    // Starting below zero lets a silent signal still select lo, as a power of 0 beats -1.
    double best = lo, bestPower = -1.0;
    for (double f = lo; f <= hi; f += 1.0)
        if (const auto p = power (f); p > bestPower)
        {
            bestPower = p;
            best = f;
        }

    // Fits a parabola through the peak and its neighbours 1 Hz away and takes its vertex. Powers
    // 2, 4, 3 give a denominator of -3 and an offset of 0.5 * (2 - 3) / -3, about +0.17 Hz towards
    // the stronger side. Three powers on a straight line give 0 and keep the scanned frequency.
    const auto a = power (best - 1.0), b = bestPower, c = power (best + 1.0);
    const auto denominator = a - 2.0 * b + c;
    return denominator != 0.0 ? best + 0.5 * (a - c) / denominator : best;
}
} // namespace marlume::test::voice
