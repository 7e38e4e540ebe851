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
    size = n <= 10 ? 16 : n + 6;
    buffer.assign ((size_t)size, 0.0f);
    writeIndex = 0;
    wroteAround = true; // all zeros
}

void ModulatedDelayLine::reset() noexcept
{
    // Nothing is zeroed: reads treat what was not written since as silence,
    // so a reverb's lines reset in the same time at any rate and size.
    writeIndex = 0;
    wroteAround = false;
}
} // namespace marlume::fx
