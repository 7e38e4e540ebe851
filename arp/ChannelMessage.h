#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace marlume::arp
{
/**
    The fields of one channel voice message read straight from a MidiBuffer
    event, so that the arpeggiator stages can inspect a block without building
    juce::MidiMessage objects (which allocate for long system-exclusive
    events). Anything that is not a three-byte channel message reads as kind
    other.
*/
struct ChannelMessage
{
    enum class Kind
    {
        other,
        noteOn,  // velocity above 0
        noteOff, // note-off, or note-on with velocity 0
        controller
    };

    Kind kind = Kind::other;
    int channel = 1; // 1..16
    int data1 = 0;   // note or controller number, 0..127
    int data2 = 0;   // velocity or controller value, 0..127
    int sampleOffset = 0;

    static constexpr int sustainPedal = 64;
    static constexpr int allSoundOff = 120;
    static constexpr int resetAllControllers = 121;
    static constexpr int allNotesOff = 123;

    static ChannelMessage read (const juce::MidiMessageMetadata& event) noexcept
    {
        ChannelMessage message;
        message.sampleOffset = event.samplePosition;

        if (event.numBytes != 3)
            return message;

        const auto status = event.data[0] & 0xf0;
        message.channel = (event.data[0] & 0x0f) + 1;
        message.data1 = event.data[1] & 0x7f;
        message.data2 = event.data[2] & 0x7f;

        if (status == 0x90)
            message.kind = message.data2 > 0 ? Kind::noteOn : Kind::noteOff;
        else if (status == 0x80)
            message.kind = Kind::noteOff;
        else if (status == 0xb0)
            message.kind = Kind::controller;

        return message;
    }

    bool isController (int number) const noexcept { return kind == Kind::controller && data1 == number; }
    bool isAllNotesOrSoundOff() const noexcept { return isController (allNotesOff) || isController (allSoundOff); }
};
} // namespace marlume::arp
