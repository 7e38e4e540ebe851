#include "common/FractionalDelayLine.h"

#include <algorithm>
#include <cmath>

namespace marlume::fx
{
void FractionalDelayLine::attach (float* storage, std::uint64_t numSamples, double maximumDelay) noexcept
{
    writePosition = 0;
    validCount = 0;
    nonFiniteSeen = false;

    if (storage == nullptr || numSamples <= 5)
    {
        data = nullptr;
        size = 0;
        maximumDelaySamples = 0.0;
        delaySamples = minimumSafeDelaySamples;
        return;
    }

    data = storage;
    size = numSamples;

    const auto upper = static_cast<double> (numSamples - 3);
    maximumDelaySamples = std::isfinite (maximumDelay) ? std::clamp (maximumDelay, minimumSafeDelaySamples, upper)
                                                       : upper;
    const auto current = std::isfinite (delaySamples) ? delaySamples : minimumSafeDelaySamples;
    delaySamples = std::max (minimumSafeDelaySamples, std::min (current, maximumDelaySamples));
}

void FractionalDelayLine::clear() noexcept
{
    // Reads treat every sample not written since as silence, so nothing needs
    // zeroing: an eight-second line at 192 kHz resets as fast as a short one.
    writePosition = 0;
    validCount = 0;
    nonFiniteSeen = false;
}

double FractionalDelayLine::clampDelay (double requested) const noexcept
{
    if (!std::isfinite (requested))
        return minimumSafeDelaySamples;

    return std::max (minimumSafeDelaySamples, std::min (requested, maximumDelaySamples));
}
} // namespace marlume::fx
