/*
 * Drives a ClassicArpEngine without a host: run() cuts the input into blocks, hands each to the
 * engine as a MIDI buffer with a transport snapshot, and collects what the buffer holds
 * afterwards. Clock and transport carry over between run() calls, so a test can change settings or
 * transport in between and play on. The free functions reduce the collected events to notes,
 * pitches and times that compare easily.
 */
#pragma once

#include "arp/ClassicArpEngine.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

// Plays the classic arpeggiator over a script of input messages at absolute
// sample times, block by block, and collects its output at absolute times.
namespace marlume::arp::test
{
struct TimedMessage
{
    juce::MidiMessage message;
    std::int64_t time = 0;
};

struct PlayedNote
{
    std::int64_t time = 0;
    int note = 0;
    int velocity = 0;
    int channel = 1;
};

class ClassicArpHarness
{
public:
    explicit ClassicArpHarness (double rate = 48000.0)
        : sampleRate (rate)
    {
        engine->prepare (sampleRate, 4096);
        transport.sampleRate = sampleRate;
        transport.bpm = 120.0;
    }

    /** Runs length samples in blocks of blockSize from the current time.
        Input times are absolute; transitions set in transport apply to the
        first block only. */
    std::vector<TimedMessage> run (const std::vector<TimedMessage>& input, std::int64_t length, int blockSize = 512)
    {
        std::vector<TimedMessage> out;
        const auto end = now + length;
        auto first = true;

        while (now < end)
        {
            // The last block takes what is left: 1000 samples in blocks of 512 run as 512 and 488.
            const auto n = (int)std::min<std::int64_t> (blockSize, end - now);
            juce::MidiBuffer midi;
            // The window includes its start and excludes its end, so an event on a block border is
            // sent once, at offset 0 of the later block. Events outside the whole run are left
            // out.
            for (const auto& event : input)
                if (event.time >= now && event.time < now + n)
                    midi.addEvent (event.message, (int)(event.time - now));

            // Works on a copy, so clearing the flags below leaves the test's own transport alone
            // until the run ends.
            auto snapshot = transport;
            snapshot.numSamples = n;
            snapshot.samplePosition = now;
            if (!first)
                snapshot.transportStarted = snapshot.transportStopped = snapshot.loopWrapped = snapshot.positionJumped = false;
            first = false;

            engine->process (midi, snapshot, settings);

            for (const auto event : midi)
                out.push_back ({event.getMessage(), now + event.samplePosition});

            // Moves on after processing, because the engine gets the position of the block's
            // start. At 120 bpm and 48 kHz, 512 samples add 512 * 120 / 2880000, about 0.0213
            // quarters.
            if (transport.isPlaying && transport.hasPpqPosition)
                transport.ppqPosition += n * transport.bpm / (60.0 * sampleRate);
            now += n;
        }

        // Without this the next run() would announce the same transitions again.
        transport.transportStarted = transport.transportStopped = transport.loopWrapped = transport.positionJumped = false;
        return out;
    }

    double sampleRate;
    std::unique_ptr<ClassicArpEngine> engine = std::make_unique<ClassicArpEngine>();
    classic::Settings settings;
    TransportSnapshot transport;
    // Stays at the end of the last run, so input for the next one needs times from there on.
    std::int64_t now = 0;
};

// JUCE doesn't count velocity 0 as a note-on here; such messages turn up in noteOffs() instead.
inline std::vector<PlayedNote> noteOns (const std::vector<TimedMessage>& events)
{
    std::vector<PlayedNote> notes;
    for (const auto& event : events)
        if (event.message.isNoteOn())
            notes.push_back ({event.time, event.message.getNoteNumber(), event.message.getVelocity(), event.message.getChannel()});
    return notes;
}

// Reports velocity 0 whatever the release velocity was.
inline std::vector<PlayedNote> noteOffs (const std::vector<TimedMessage>& events)
{
    std::vector<PlayedNote> notes;
    for (const auto& event : events)
        if (event.message.isNoteOff())
            notes.push_back ({event.time, event.message.getNoteNumber(), 0, event.message.getChannel()});
    return notes;
}

inline std::vector<int> pitches (const std::vector<PlayedNote>& notes)
{
    std::vector<int> result;
    for (const auto& note : notes)
        result.push_back (note.note);
    return result;
}

inline std::vector<std::int64_t> times (const std::vector<PlayedNote>& notes)
{
    std::vector<std::int64_t> result;
    for (const auto& note : notes)
        result.push_back (note.time);
    return result;
}

inline TimedMessage at (std::int64_t time, juce::MidiMessage message)
{
    return {std::move (message), time};
}
} // namespace marlume::arp::test
