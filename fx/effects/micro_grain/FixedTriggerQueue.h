#pragma once

#include "fx/effects/micro_grain/HybridTriggerEvent.h"

#include <array>
#include <cstddef>

namespace marlume::fx
{
/**
    The pending triggers, at most 256, kept sorted by (due, onset, source,
    sequence, note) ascending; an event equal to queued ones goes behind
    them, and a MIDI event goes before an audio event of the same times. When
    full, audio is refused and MIDI makes room by dropping the least salient
    audio entry: notes the player asked for outrank detected onsets.

    Audio thread only; insertion is a bounded backward shift.
*/
class FixedTriggerQueue
{
public:
    static constexpr std::size_t capacity = 256;

    /** Sanitises and inserts the event; false when it was refused. */
    bool push (const HybridTriggerEvent& event) noexcept;

    bool isEmpty() const noexcept { return count == 0; }
    std::size_t size() const noexcept { return count; }

    /** The earliest-due event; only valid while the queue is not empty. */
    const HybridTriggerEvent& front() const noexcept { return events[0]; }

    /** Removes the front event; the rest keep their order. */
    void popFront() noexcept;

    const HybridTriggerEvent& operator[] (std::size_t index) const noexcept { return events[index]; }

    void clear() noexcept { count = 0; }

private:
    void insertSorted (const HybridTriggerEvent& event) noexcept;
    void removeAt (std::size_t index) noexcept;

    std::array<HybridTriggerEvent, capacity> events{};
    std::size_t count = 0;
};
} // namespace marlume::fx
