#pragma once

#include "common/UnclearedStorage.h"

#include <cstdint>

namespace marlume::arp
{
/** One generated note-on or note-off; a note-on and its note-off share a noteId. */
struct ScheduledMidiMessage
{
    bool noteOn = false;
    std::int32_t note = 0;         // 0..127
    std::int32_t velocity = 0;     // 1..127 for a note-on, 0 for a note-off
    std::int32_t channel = 1;      // 1..16
    std::int32_t sampleOffset = 0; // 0 .. block length - 1
    std::uint64_t noteId = 0;

    friend bool operator== (const ScheduledMidiMessage&, const ScheduledMidiMessage&) = default;
};

/** The generated messages of one block, in the order they were made (not
    sorted by offset). Fixed storage, allocated once and left uncleared:
    only the first count messages are ever read, so the block takes pages
    only for the messages it has held. Not copyable. */
struct ScheduledMidiBlock
{
    static constexpr std::int32_t capacity = 8192;

    common::UnclearedStorage<ScheduledMidiMessage> messages{capacity};
    std::int32_t count = 0;

    /** Appends when there is room; returns whether it did. */
    bool add (const ScheduledMidiMessage& message) noexcept
    {
        if (count >= capacity)
            return false;
        messages[(std::size_t)count++] = message;
        return true;
    }

    const ScheduledMidiMessage* begin() const noexcept { return messages.data(); }
    const ScheduledMidiMessage* end() const noexcept { return messages.data() + count; }
};
} // namespace marlume::arp
