/*
 * Derives the filter poles that the inline process functions read. prepare sets the rate before it
 * calls setTone, whose corners depend on it, and leaves the tone at 0.42.
 */
#include "fx/effects/shimmer/EightLineFdnDampingBank.h"

#include <algorithm>
#include <cmath>

namespace marlume::fx
{
namespace
{
constexpr double twoPi = 6.283185307179586;
}

void EightLineFdnDampingBank::prepare (double newSampleRate) noexcept
{
    sampleRate = newSampleRate;
    dcPole = (float)std::exp (-twoPi * 18.0 / sampleRate);
    multiplier = cutoffMultipliers;
    setTone (0.42f);
    reset();
}

void EightLineFdnDampingBank::reset() noexcept
{
    previousInput = {};
    highPassed = {};
    lowPassed = {};
}

void EightLineFdnDampingBank::setTone (float tone) noexcept
{
    // A NaN tone fails both comparisons and so acts as 1.
    const auto base = tone < 0.0f ? 2200.0 : 2200.0 * std::pow (8.636364, (double)std::min (1.0f, tone));
    const auto top = 0.45 * sampleRate;
    for (size_t j = 0; j < 8; ++j)
    {
        // At tone 0 a multiplier of 0.88 gives 1936 Hz, raised to 2200. The inner min keeps
        // clamp's bounds in order where top is below 2200.
        cutoffHz[j] = (float)std::clamp (base * multiplier[j], std::min (2200.0, top), top);
        lowPassPole[j] = (float)std::exp (-twoPi * cutoffHz[j] / sampleRate);
    }
}
} // namespace marlume::fx
