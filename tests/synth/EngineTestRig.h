/*
 * Runs the synth engine the way a host would, so tests can play MIDI into it and inspect the audio
 * or the voices. A test edits the control block, hands it over with apply(), then calls play() or
 * send(). The engine keeps its state between those calls: held notes carry on, and event positions
 * count from the start of the current call. The free functions build the routes, snapshots and
 * messages that tests feed in.
 */
#pragma once

#include "modulation/ModulationMatrix.h"
#include "synth/MarlumeSynthEngine.h"
#include "synth/MarlumeVoice.h"
#include "tests/synth/VoiceTestSupport.h" // scratch HOME: the engine fetches the shared banks

#include <juce_audio_basics/juce_audio_basics.h>

#include <utility>
#include <vector>

namespace marlume::test::engine
{
using Events = std::vector<std::pair<int, juce::MidiMessage>>;

inline modulation::Assignment route (int source, int target, float amount, int polarity = 0)
{
    modulation::Assignment a;
    a.source = modulation::SourceID (source);
    a.target = modulation::TargetID (target);
    a.amount = amount;
    a.polarity = polarity;
    return a;
}

// The generation is set last, replacing whatever the snapshot was made with, so the caller decides
// which snapshots count as the same.
inline modulation::AssignmentSnapshot snapshotOf (const std::vector<modulation::Assignment>& routes, std::uint64_t generation)
{
    auto s = modulation::ModulationMatrix::makeAssignmentSnapshot (routes.data(), routes.size());
    s.generation = generation;
    return s;
}

/** An engine prepared at 48 kHz whose voices read the bundle's factory tables. */
struct EngineRig
{
    // A rig made with a smaller maximumBlock needs a matching blockSize in play(), whose default
    // stays 512, and send() must stay within it too.
    explicit EngineRig (int maximumBlock = 512)
    {
        engine.prepare (48000.0, maximumBlock, 2);
        for (int i = 0; i < synth::MarlumeSynthEngine::numVoices; ++i)
            engine.getVoice (i).setWavetableBank (&marlume::test::voice::factoryBank());
        engine.applyControlBlock (block);
    }

    // Edits to block reach the engine only through this call; play() does not pass them on.
    void apply() { engine.applyControlBlock (block); }

    /** Renders numSamples in host blocks of blockSize, events at their sample. */
    juce::AudioBuffer<float> play (const Events& events, int numSamples, int blockSize = 512)
    {
        juce::AudioBuffer<float> out (2, numSamples);
        out.clear();
        juce::AudioBuffer<float> chunk (2, blockSize);
        for (int start = 0; start < numSamples; start += blockSize)
        {
            // The last block may be shorter: 1200 samples in blocks of 512 run as 512, 512 and
            // 176.
            const auto n = std::min (blockSize, numSamples - start);
            // Reuses the allocation. The old contents are not kept, so the clear below is what
            // starts each block from silence.
            chunk.setSize (2, n, false, false, true);
            chunk.clear();
            juce::MidiBuffer midi;
            // The range is half open: with blocks of 512, an event at 512 goes to the second block
            // at offset 0. Events need not be sorted, and those at or beyond numSamples are
            // dropped.
            for (const auto& [at, message] : events)
                if (at >= start && at < start + n)
                    midi.addEvent (message, at - start);
            engine.renderNextBlock (chunk, midi);
            for (int c = 0; c < 2; ++c)
                out.copyFrom (c, start, chunk, c, 0, n);
        }
        return out;
    }

    /** One short block carrying the messages, all at sample 0. */
    void send (std::initializer_list<juce::MidiMessage> messages, int numSamples = 32)
    {
        Events events;
        for (const auto& m : messages)
            events.emplace_back (0, m);
        // Using numSamples as the block size too makes this a single block. The audio is
        // discarded, but the engine still advances; with 0 samples the messages would not be sent.
        play (events, numSamples, numSamples);
    }

    /** Index of the sounding (not fading) voice playing note on channel (after any legato move), or -1. */
    int voicePlaying (int note, int channel = 1)
    {
        const auto& state = engine.getVoiceState();
        for (int i = 0; i < synth::MarlumeSynthEngine::numVoices; ++i)
        {
            auto& v = engine.getVoice (i);
            // A voice fading out after being stolen is still active, hence the second test. If
            // several voices match, the lowest index wins.
            if (v.isVoiceActive() && !v.isVoiceStealFadeActive() && state.notes[(std::size_t)i] == note && state.channels[(std::size_t)i] == channel)
                return i;
        }
        return -1;
    }

    // Includes the voices that countFading() counts; subtract those to get the sounding ones.
    int countActive()
    {
        int n = 0;
        for (int i = 0; i < synth::MarlumeSynthEngine::numVoices; ++i)
            n += engine.getVoice (i).isVoiceActive() ? 1 : 0;
        return n;
    }

    int countFading()
    {
        int n = 0;
        for (int i = 0; i < synth::MarlumeSynthEngine::numVoices; ++i)
            n += engine.getVoice (i).isVoiceActive() && engine.getVoice (i).isVoiceStealFadeActive() ? 1 : 0;
        return n;
    }

    synth::SynthControlBlock block;
    synth::MarlumeSynthEngine engine;
};

inline juce::MidiMessage on (int note, int velocity = 100, int channel = 1)
{
    // The cast selects JUCE's 0 to 127 velocity overload instead of the float one, which takes 0
    // to 1.
    return juce::MidiMessage::noteOn (channel, note, (juce::uint8)velocity);
}

inline juce::MidiMessage off (int note, int channel = 1)
{
    return juce::MidiMessage::noteOff (channel, note);
}

inline juce::MidiMessage pedal (bool down, int channel = 1)
{
    // Controller 64 is the MIDI sustain pedal, and values from 64 up mean down.
    return juce::MidiMessage::controllerEvent (channel, 64, down ? 127 : 0);
}
} // namespace marlume::test::engine
