/*
 * Writes note and controller messages as raw bytes into a MIDI buffer, with the three named
 * helpers supplying the status and sharing one encoder.
 */
#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>

namespace marlume::arp::midi
{
/** Appends a three-byte channel message without building a juce::MidiMessage.
    The channel is taken as 1..16 and the data bytes as 0..127. */
inline void appendChannelMessage (juce::MidiBuffer& out, int status, int channel, int data1, int data2, int sampleOffset) noexcept
{
    // Channel 1 becomes 0 in the low four bits, so a note-on for channel 16 starts with 0x9f. The
    // masks stop an out-of-range value from altering the status bits or setting a data byte's top
    // bit.
    const std::uint8_t bytes[3]{(std::uint8_t) (status | ((channel - 1) & 0x0f)),
                                (std::uint8_t) (data1 & 0x7f),
                                (std::uint8_t) (data2 & 0x7f)};
    out.addEvent (bytes, 3, sampleOffset);
}

inline void appendNoteOn (juce::MidiBuffer& out, int channel, int note, int velocity, int sampleOffset) noexcept
{
    appendChannelMessage (out, 0x90, channel, note, velocity, sampleOffset);
}

inline void appendNoteOff (juce::MidiBuffer& out, int channel, int note, int sampleOffset) noexcept
{
    appendChannelMessage (out, 0x80, channel, note, 0, sampleOffset);
}

inline void appendController (juce::MidiBuffer& out, int channel, int controller, int value, int sampleOffset) noexcept
{
    appendChannelMessage (out, 0xb0, channel, controller, value, sampleOffset);
}
} // namespace marlume::arp::midi
