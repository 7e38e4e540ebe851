/*
 * Allocates the ring in prepare, so that useLength can later attach a shorter stretch of the same
 * storage without allocating.
 */
#include "fx/effects/shared/ModulatedDelayLine.h"

#include <algorithm>
#include <cmath>

namespace marlume::fx
{
void ModulatedDelayLine::prepare (double newSampleRate, double maximumDelaySeconds)
{
    sampleRate = std::max (1.0, newSampleRate);
    const auto wanted = std::ceil (sampleRate * maximumDelaySeconds);
    const auto n = std::isfinite (wanted) ? (int)std::clamp (wanted, -1.0, 1.0e9) : 0;
    // Half a second at 48000 Hz gives n = 24000 and 24006 samples; a non-finite product gives n =
    // 0, so 16.
    const auto size = n <= 10 ? 16 : n + 6;
    storage.assign ((size_t)size, 0.0f);
    line.attach (storage.data(), (std::uint64_t)size, (double)(size - 6));
    // useLength leaves this out, as its storage may still hold old samples.
    line.validCount = line.size; // all zeros, all valid
}

void ModulatedDelayLine::useLength (int samples) noexcept
{
    const auto size = std::min (std::max (samples, 16), (int)storage.size());
    line.attach (storage.data(), (std::uint64_t)size, (double)(size - 6));
}
} // namespace marlume::fx
