#pragma once

#include "common/UnclearedStorage.h"
#include "fx/RackBlockContext.h"
#include "fx/RackHostContext.h"
#include "fx/RackMidiEventBlock.h"

#include <cstdint>

namespace marlume::fx
{
/**
    The rack's queue of MIDI events, so that an effect behind latent effects
    hears each event as late as its audio: 8,192 events stamped with their
    position on the rack's running sample counter. Every chain position takes
    the events due in its window, shifted by the latency ahead of it; the
    queue drops an event once the most delayed position has had it.

    Threads: audio thread only (cleared by the message thread with audio stopped).
*/
class RackMidiRing
{
public:
    static constexpr int capacity = 8192;
    static constexpr std::int64_t maximumDelaySamples = 262144;

    RackMidiRing();

    /** Empties the queue and the dropped counter. */
    void clear() noexcept;

    /** Queues a block's events; events past the capacity are counted. */
    void queue (const RackMidiEventBlock& events, const RackHostContext& host, std::int64_t runningSamplePosition,
                int blockLength) noexcept;

    /** Fills the context's events with those whose time plus delaySamples
        falls in [windowStart, windowStart + windowLength), offsets relative to
        the window; at most 512, the rest counted. */
    void deliver (RackBlockContext& context, std::int64_t delaySamples, std::int64_t windowStart, int windowLength) const noexcept;

    /** Drops events from the front whose time plus delaySamples lies before end. */
    void dropBefore (std::int64_t end, std::int64_t delaySamples) noexcept;

    int size() const noexcept { return count; }
    std::uint64_t getDroppedEvents() const noexcept { return droppedEvents; }

private:
    struct QueuedEvent
    {
        RackMidiEvent event;
        std::int64_t rackTime = 0;
    };

    // Read only between readIndex and readIndex + count, each entry written
    // whole when queued: left uncleared, so its 384 KiB stay out of the
    // resident set until events arrive.
    common::UnclearedStorage<QueuedEvent> events;
    int readIndex = 0;
    int count = 0;
    std::uint64_t droppedEvents = 0;
};
} // namespace marlume::fx
