#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>

namespace marlume::common
{
/**
    Adds events to a MidiBuffer in time order, as MidiBuffer::addEvent does,
    without its search from the start of the buffer for the place of each new
    event: copying n events one by one through addEvent costs n² steps, which
    a host block full of controller events turns into seconds on the audio
    thread. An event at or after the last one written is stored at the end
    (where addEvent would put it); an earlier one goes through addEvent.

    The buffer takes the events exactly as addEvent stores them (the length
    its status byte gives, nothing for a data byte) and grows the way addEvent
    grows it, so a buffer with reserved room allocates nothing here.

    The writer owns the buffer's contents while it writes: it reads the last
    event's time once, when made, and nothing else may add to the buffer
    meanwhile. Audio thread; no locks, no allocation within the reservation.
*/
class OrderedMidiWriter
{
public:
    explicit OrderedMidiWriter (juce::MidiBuffer& target) noexcept
        : buffer (target),
          lastPosition (target.isEmpty() ? std::numeric_limits<int>::min() : target.getLastEventTime())
    {
    }

    void add (const juce::uint8* data, int maxBytes, int samplePosition) noexcept
    {
        if (maxBytes <= 0)
            return;

        const auto status = data[0];

        // System exclusive and meta events keep addEvent's own length rules.
        if (status == 0xf0 || status == 0xf7 || status == 0xff || samplePosition < lastPosition)
        {
            buffer.addEvent (data, maxBytes, samplePosition);
            lastPosition = std::max (lastPosition, samplePosition);
            return;
        }

        if (status < 0x80)
            return;

        const auto numBytes = std::min (maxBytes, juce::MidiMessage::getMessageLengthFromFirstByte (status));
        const auto offset = buffer.data.size();
        buffer.data.insertMultiple (offset, 0, (int) (headerBytes + (size_t) numBytes));

        auto* d = buffer.data.begin() + offset;
        const auto position = (std::int32_t) samplePosition;
        const auto size = (std::uint16_t) numBytes;
        std::memcpy (d, &position, sizeof (position));
        std::memcpy (d + sizeof (position), &size, sizeof (size));
        std::memcpy (d + headerBytes, data, (size_t) numBytes);
        lastPosition = samplePosition;
    }

private:
    static constexpr size_t headerBytes = sizeof (std::int32_t) + sizeof (std::uint16_t);

    juce::MidiBuffer& buffer;
    int lastPosition;
};
} // namespace marlume::common
