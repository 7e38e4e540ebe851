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
}

void ModulatedDelayLine::reset() noexcept
{
    std::fill (buffer.begin(), buffer.end(), 0.0f);
    writeIndex = 0;
}
} // namespace marlume::fx
