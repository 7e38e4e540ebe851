#pragma once

#include "fx/effects/flexible_distortion/DistortionDiodeLimiterTable.h"

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

namespace marlume::fx
{
/**
    The diode limiter's tables, one per rate, shared by every distortion
    instance that runs at that rate.

    Held through a juce::SharedResourcePointer by the instances, so the cache
    lives while any instance does. It keeps each table only weakly: a table
    lives while an instance holds it (from its prepare to its next prepare or
    its end), and the next prepare at a rate nobody holds builds it again.

    Threads: forRate on the message thread (it builds a table in 0.1..0.2 s
    and takes a lock only message-thread callers share); the audio thread
    reads the tables through the plain pointers its owner handed down, never
    through the cache.
*/
class DistortionDiodeLimiterTableCache
{
public:
    /** The table for a rate (as the circuit model clamps it), built on the
        first call for a rate no one holds. Allocates; may throw std::bad_alloc. */
    std::shared_ptr<const DistortionDiodeLimiterTable> forRate (double sampleRate);

    /** How many of the tables built here are still held by someone. */
    std::size_t liveTableCount() const;

private:
    mutable std::mutex lock;
    std::vector<std::weak_ptr<const DistortionDiodeLimiterTable>> tables;
};
} // namespace marlume::fx
