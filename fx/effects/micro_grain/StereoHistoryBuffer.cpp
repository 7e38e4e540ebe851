/*
 * Sets up the ring that the inline reads and writes of the class work on: prepare allocates and
 * zero-fills it for a rate, reset just drops the count and the position.
 */
#include "fx/effects/micro_grain/StereoHistoryBuffer.h"

#include <algorithm>
#include <cmath>

namespace marlume::fx
{
double StereoHistoryBuffer::clampSampleRate (double r) noexcept
{
    if (!std::isfinite (r))
        return minimumSampleRate;

    return std::clamp (r, minimumSampleRate, maximumSampleRate);
}

std::uint64_t StereoHistoryBuffer::capacityForRate (double r) noexcept
{
    return static_cast<std::uint64_t> (std::ceil (lengthSeconds * clampSampleRate (r)));
}

void StereoHistoryBuffer::prepare (double r)
{
    // Stays false until both vectors have their size, so an allocation that throws leaves later
    // writes ignored.
    prepared = false;
    rate = clampSampleRate (r);
    capacity = capacityForRate (rate);
    reciprocalCapacity = 1.0 / static_cast<double> (capacity);
    leftSamples.assign (static_cast<std::size_t> (capacity), 0.0f);
    rightSamples.assign (static_cast<std::size_t> (capacity), 0.0f);
    written = 0;
    writePosition = 0;
    prepared = capacity != 0 && leftSamples.size() == capacity && rightSamples.size() == capacity;
}

void StereoHistoryBuffer::reset() noexcept
{
    written = 0;
    writePosition = 0;
}
} // namespace marlume::fx
