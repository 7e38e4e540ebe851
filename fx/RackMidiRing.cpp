/*
 * Holds MIDI events in a circular buffer from the block they arrive in until the window in which a
 * delayed effect should hear them. Queuing stamps each event with a running rack sample, and
 * delivery copies out those whose shifted stamp falls in the window. Delivery removes nothing, so
 * several chain positions can read one event with different delays. Dropping must therefore come
 * after the last delivery that needs the event.
 */
#include "fx/RackMidiRing.h"

#include <algorithm>

namespace marlume::fx
{
RackMidiRing::RackMidiRing()
    : events ((std::size_t) capacity)
{
}

void RackMidiRing::clear() noexcept
{
    readIndex = 0;
    count = 0;
    droppedEvents = 0;
}

void RackMidiRing::queue (const RackMidiEventBlock& block, const RackHostContext& host, std::int64_t runningSamplePosition,
                          int blockLength) noexcept
{
    droppedEvents += block.droppedCount;
    // A block length of 0 gives 0 here, which keeps the clamp's upper bound from falling below its
    // lower one.
    const auto lastOffset = std::max (blockLength, 1) - 1;
    const auto eventCount = std::min<int> (block.count, (int)RackMidiEventBlock::capacity);

    for (int i = 0; i < eventCount; ++i)
    {
        // A full ring keeps its older events and turns the new one away.
        if (count >= capacity)
        {
            ++droppedEvents;
            continue;
        }

        const auto& source = block.events[(size_t)i];
        const auto offset = std::clamp (source.sampleOffset, 0, lastOffset);
        auto& queued = events[(size_t)((readIndex + count) % capacity)];
        queued.event = {};
        queued.event.data = source.data;
        queued.event.numBytes = (std::uint8_t)std::clamp<int> (source.numBytes, 0, 3);
        queued.event.sequence = source.sequence;
        queued.event.timelinePosition = (host.hasTimeInSamples ? host.hostTimeInSamples : runningSamplePosition) + offset;
        queued.event.ppqPosition = host.ppqPosition + offset * host.beatsPerSample;
        queued.event.sampleOffset = offset;
        queued.event.sourceSampleOffset = offset;
        queued.event.hasPpqPosition = host.hasPpqPosition ? 1 : 0;
        queued.rackTime = runningSamplePosition + offset;
        ++count;
    }
}

void RackMidiRing::deliver (RackBlockContext& context, std::int64_t delaySamples, std::int64_t windowStart,
                            int windowLength) const noexcept
{
    const auto delay = std::clamp<std::int64_t> (delaySamples, 0, maximumDelaySamples);
    const auto windowEnd = windowStart + windowLength;
    int delivered = 0;
    int dropped = 0;

    for (int i = 0; i < count; ++i)
    {
        const auto& queued = events[(size_t)((readIndex + i) % capacity)];
        const auto time = queued.rackTime + delay;
        if (time < windowStart || time >= windowEnd)
            continue;

        if (delivered >= (int)RackMidiEventBlock::capacity)
        {
            ++dropped;
            continue;
        }

        auto& target = context.events[(size_t)delivered++];
        target = queued.event;
        // With rackTime 1000, a delay of 256 and a window of 128 samples from 1200, the time is
        // 1256 and the offset 56.
        target.sampleOffset = (std::int32_t) (time - windowStart);
    }

    context.eventCount = (std::uint16_t)delivered;
    context.droppedEventCount = (std::uint16_t)std::min (dropped, (int)RackMidiEventBlock::maximumDropped);
}

void RackMidiRing::dropBefore (std::int64_t end, std::int64_t delaySamples) noexcept
{
    const auto delay = std::clamp<std::int64_t> (delaySamples, 0, maximumDelaySamples);
    // The scan stops at the first event still needed, so a later entry is not dropped before those
    // ahead of it.
    while (count > 0 && events[(size_t)readIndex].rackTime + delay < end)
    {
        readIndex = (readIndex + 1) % capacity;
        --count;
    }
}
} // namespace marlume::fx
