#include "common/FractionalDelayLine.h"

#include <algorithm>
#include <cmath>

namespace marlume::fx
{
float FractionalDelayLine::readAttachedSample (double delay) const noexcept
{
    if (!isAttached())
        return 0.0f;

    const auto ringSize = static_cast<double> (size);
    auto position = static_cast<double> (writePosition) - delay;

    if (position < 0.0)
        position += ringSize;
    else if (position >= ringSize)
        position -= ringSize;

    if (!(position >= 0.0 && position < ringSize))
    {
        // Only reached for delays beyond one ring length, or NaN.
        if (!std::isfinite (position))
            return 0.0f;

        position = std::fmod (position, ringSize);
        if (position < 0.0)
            position += ringSize;
        if (!(position < ringSize))
            position = 0.0;
    }

    auto index = static_cast<std::uint64_t> (position);
    const auto fraction = position - static_cast<double> (index);
    if (index >= size)
        index = 0;

    const std::uint64_t taps[4]{
        index == 0 ? size - 1 : index - 1,
        index,
        index + 1 >= size ? index + 1 - size : index + 1,
        index + 2 >= size ? index + 2 - size : index + 2,
    };

    float x[4];
    const auto full = validCount == size;
    for (int t = 0; t < 4; ++t)
    {
        if (full)
        {
            x[t] = data[taps[t]];
            continue;
        }

        const auto age = writePosition >= taps[t] ? writePosition - taps[t] : writePosition + size - taps[t];
        x[t] = (age >= 1 && age <= validCount) ? data[taps[t]] : 0.0f;
    }

    for (const auto sample : x)
    {
        if (!std::isfinite (sample))
        {
            nonFiniteSeen = true;
            return 0.0f;
        }
    }

    const auto f = fraction;
    const double xm1 = x[0], x0 = x[1], x1 = x[2], x2 = x[3];
    const auto y = -xm1 * f * (f - 1.0) * (f - 2.0) / 6.0 + x0 * (f + 1.0) * (f - 1.0) * (f - 2.0) / 2.0 - x1 * (f + 1.0) * f * (f - 2.0) / 2.0 + x2 * (f + 1.0) * f * (f - 1.0) / 6.0;

    return std::isfinite (y) ? static_cast<float> (y) : 0.0f;
}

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
