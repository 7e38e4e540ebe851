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

float FractionalDelayLine::readFirstFill (double delay) const noexcept
{
    // Written since attach or clear without wrapping: writePosition and
    // validCount step together until the ring is full.
    if (!readsFirstFill())
        return readDoubleCold (delay);

    // readAttachedSample's position, for a position inside the ring.
    const auto position = positionOnce (delay);
    if (!(position >= 0.0 && position < static_cast<double> (size)))
        return readDoubleCold (delay);

    // Below the ring's size, which a double holds exactly: the index lies in the ring.
    const auto index = static_cast<std::uint64_t> (position);
    const auto fraction = position - static_cast<double> (index);
    std::uint64_t taps[4];
    tapsAround (index, taps);

    // A tap was written since the clear exactly when it lies before the
    // write position (its age then 1 .. validCount).
    float x[4];
    for (int t = 0; t < 4; ++t)
        x[t] = taps[t] < writePosition ? data[taps[t]] : 0.0f;
    return interpolateDouble (x, fraction);
}

double FractionalDelayLine::clampDelay (double requested) const noexcept
{
    if (!std::isfinite (requested))
        return minimumSafeDelaySamples;

    return std::max (minimumSafeDelaySamples, std::min (requested, maximumDelaySamples));
}
} // namespace marlume::fx
