#pragma once

#include "support/AllocationCounter.h"
#include "support/LockCounter.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <thread>

namespace marlume::test
{
/** What one write cost the thread that made it. */
struct WriterCost
{
    std::size_t allocations = 0, locks = 0;
};

/** Writes a normalised value on a thread of its own, as a host's audio
    thread writes automation, and counts the allocations and locks it cost
    that thread (JUCE's parameter takes its own listener lock in any case). */
inline WriterCost writeOnHostThread (juce::AudioProcessorParameter& parameter, float normalised)
{
    WriterCost cost;
    std::thread ([&] {
        ScopedAllocationCounter allocations;
        ScopedLockCounter locks;
        parameter.setValueNotifyingHost (normalised);
        cost.allocations = allocations.getCount();
        cost.locks = locks.getCount();
    }).join();
    return cost;
}
} // namespace marlume::test
