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
    wrapped = true; // all zeros
}

void ModulatedDelayLine::reset() noexcept
{
    // Nothing is zeroed: reads treat what was not written since as silence,
    // so a reverb's lines reset in the same time at any rate and size.
    writeIndex = 0;
    wrapped = false;
}

std::array<float, 4> ModulatedDelayLine::weightsFor (float f) noexcept
{
    const auto fp1 = f + 1.0f, fm1 = f - 1.0f, fm2 = f - 2.0f;
    return {-(f * fm1 * fm2) / 6.0f, (fp1 * fm1 * fm2) / 2.0f, -(fp1 * f * fm2) / 2.0f, (fp1 * f * fm1) / 6.0f};
}

float ModulatedDelayLine::interpolate (float position, InterpolationCache* cache) const noexcept
{
    auto i = (int)position;
    if (i >= size)
        i = size - 1;
    const auto f = position - (float)i;

    std::array<float, 4> computed;
    const std::array<float, 4>* weights = &computed;
    if (cache != nullptr)
    {
        if (cache->lastFraction != f)
        {
            cache->weights = weightsFor (f);
            cache->lastFraction = f;
        }
        weights = &cache->weights;
    }
    else
    {
        computed = weightsFor (f);
    }

    const auto previous = i == 0 ? size - 1 : i - 1;
    const auto next = i + 1 >= size ? 0 : i + 1;
    auto afterNext = i + 2;
    if (afterNext >= size)
        afterNext -= size;

    const auto* x = buffer.data();
    const auto& w = *weights;
    if (!wrapped)
    {
        const auto tap = [x, this] (int index) { return index < writeIndex ? x[index] : 0.0f; };
        return tap (previous) * w[0] + tap (i) * w[1] + tap (next) * w[2] + tap (afterNext) * w[3];
    }
    return x[previous] * w[0] + x[i] * w[1] + x[next] * w[2] + x[afterNext] * w[3];
}

float ModulatedDelayLine::readSample (float delaySamples) const noexcept
{
    if (!std::isfinite (delaySamples) || size < 7)
        return 0.0f;

    const auto d = delaySamples < 2.0f ? 2.0f : std::min (delaySamples, (float)(size - 6));
    auto p = (float)writeIndex - d;
    if (p < 0.0f)
    {
        p += (float)size;
        if (p >= (float)size)
            p = 0.0f;
    }
    return interpolate (p, nullptr);
}

float ModulatedDelayLine::readPreparedSampleImpl (float delaySamples, InterpolationCache* cache) const noexcept
{
    auto p = (float)writeIndex - delaySamples;
    if (p < 0.0f)
    {
        p += (float)size;
        if (p >= (float)size)
            p = 0.0f;
    }
    return interpolate (p, cache);
}
} // namespace marlume::fx
