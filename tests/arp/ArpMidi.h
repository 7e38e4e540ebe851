#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <initializer_list>
#include <vector>

// Small builders for the arpeggiator tests' MIDI blocks.
namespace marlume::arp::test
{
inline juce::MidiMessage noteOn (int channel, int note, int velocity = 100)
{
    return juce::MidiMessage::noteOn (channel, note, (juce::uint8)velocity);
}

inline juce::MidiMessage noteOff (int channel, int note)
{
    return juce::MidiMessage::noteOff (channel, note);
}

inline juce::MidiMessage pedal (int channel, bool down)
{
    return juce::MidiMessage::controllerEvent (channel, 64, down ? 127 : 0);
}

inline juce::MidiMessage allNotesOff (int channel)
{
    return juce::MidiMessage::allNotesOff (channel);
}

inline juce::MidiMessage allSoundOff (int channel)
{
    return juce::MidiMessage::allSoundOff (channel);
}

/** A buffer of the messages, each at sample 0 unless given as a pair. */
struct Timed
{
    juce::MidiMessage message;
    int sample = 0;

    Timed (juce::MidiMessage m, int s = 0)
        : message (std::move (m))
        , sample (s)
    {
    }
};

inline juce::MidiBuffer block (std::initializer_list<Timed> events)
{
    juce::MidiBuffer buffer;
    for (const auto& event : events)
        buffer.addEvent (event.message, event.sample);
    return buffer;
}

/** The buffer's events as messages with their positions, in order. */
struct Event
{
    juce::MidiMessage message;
    int sample = 0;
};

inline std::vector<Event> eventsOf (const juce::MidiBuffer& buffer)
{
    std::vector<Event> events;
    for (const auto metadata : buffer)
        events.push_back ({metadata.getMessage(), metadata.samplePosition});
    return events;
}
} // namespace marlume::arp::test
