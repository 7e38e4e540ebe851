/*
 * Keeps the pending triggers in one fixed array sorted by insertion, so the earliest sits at index
 * 0 and nothing is allocated. An event is sanitised before it is compared or stored, so a
 * non-finite salience takes no part in choosing the entry to drop. A push into a full queue
 * removes an entry before it shifts the new one in, which keeps the array within its capacity.
 */
#include "fx/effects/micro_grain/FixedTriggerQueue.h"

#include <algorithm>
#include <cmath>
#include <tuple>

namespace marlume::fx
{
namespace
{
auto sortKey (const HybridTriggerEvent& e) noexcept
{
    return std::make_tuple (e.dueSample, e.onsetSample, static_cast<std::uint8_t> (e.source), e.sequenceNumber, e.note);
}

float unitOrZero (float x) noexcept
{
    return std::isfinite (x) ? std::clamp (x, 0.0f, 1.0f) : 0.0f;
}

HybridTriggerEvent sanitised (HybridTriggerEvent e) noexcept
{
    if (e.source == HybridTriggerSource::midi)
    {
        e.note = std::clamp (e.note, 0, 127);
        e.channel = std::clamp (e.channel, 1, 16);
    }
    else
    {
        // Whatever is not MIDI is stored as audio, so a later push into a full queue can pick it
        // for removal.
        e.source = HybridTriggerSource::audio;
        e.note = -1;
        e.channel = 0;
    }
    e.strength = unitOrZero (e.strength);
    e.salience = unitOrZero (e.salience);
    return e;
}
} // namespace

bool FixedTriggerQueue::push (const HybridTriggerEvent& incoming) noexcept
{
    const auto event = sanitised (incoming);

    if (count == capacity)
    {
        if (event.source != HybridTriggerSource::midi)
            return false;

        // `capacity` is no valid index and stands for "none found"; the strict comparison below
        // drops the earliest of equally salient entries.
        std::size_t leastSalient = capacity;
        for (std::size_t i = 0; i < count; ++i)
            if (events[i].source == HybridTriggerSource::audio && (leastSalient == capacity || events[i].salience < events[leastSalient].salience))
                leastSalient = i;

        if (leastSalient == capacity)
            return false;
        removeAt (leastSalient);
    }

    insertSorted (event);
    return true;
}

void FixedTriggerQueue::popFront() noexcept
{
    if (count > 0)
        removeAt (0);
}

void FixedTriggerQueue::insertSorted (const HybridTriggerEvent& event) noexcept
{
    const auto key = sortKey (event);
    std::size_t position = count;
    while (position > 0 && key < sortKey (events[position - 1]))
    {
        events[position] = events[position - 1];
        --position;
    }
    events[position] = event;
    ++count;
}

void FixedTriggerQueue::removeAt (std::size_t index) noexcept
{
    // The ranges overlap, which `std::copy` allows here because the destination begins before the
    // source.
    std::copy (events.begin() + (std::ptrdiff_t)index + 1, events.begin() + (std::ptrdiff_t)count, events.begin() + (std::ptrdiff_t)index);
    --count;
}
} // namespace marlume::fx
