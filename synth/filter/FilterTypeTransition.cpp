/*
 * Counts a type crossfade down sample by sample and shapes its progress into a raised-cosine
 * weight; begin loads the counter, step runs it down, and the caller settles once step returns
 * true.
 */
#include "synth/filter/FilterTypeTransition.h"

#include "synth/filter/FilterCoreMath.h"

#include <algorithm>
#include <cmath>

namespace marlume::synth
{
void FilterTypeTransition::settle (FilterType type) noexcept
{
    current = requested = source = destination = type;
    active = false;
    progress = 1.0f;
    length = 0;
    remaining = 0;
}

void FilterTypeTransition::begin (FilterType type, double sampleRate) noexcept
{
    source = current;
    destination = type;

    const auto involvesCombOrFormant = !filterTypeHasAnalogCore (current) || !filterTypeHasAnalogCore (type);
    const auto seconds = static_cast<double> (involvesCombOrFormant ? 0.1f : 0.06f);
    // At least one sample, however low the rate; 0.06 s at 48000 Hz gives 2880.
    const auto samples = std::max (1L, std::lround (seconds * sampleRate));
    length = remaining = static_cast<int> (std::min (samples, 2147483647L));
    progress = 0.0f;
    active = true;
}

bool FilterTypeTransition::step() noexcept
{
    const auto old = remaining;
    remaining = old - 1;
    if (old >= 2)
    {
        // With length 4, three calls give 0.25, 0.5 and 0.75; the fourth returns true and leaves
        // progress at 0.75.
        progress = 1.0f - static_cast<float> (old - 1) / static_cast<float> (length);
        return false;
    }
    return true;
}

float FilterTypeTransition::weight (float progress) noexcept
{
    if (!(progress >= 0.0f))
        return 0.0f;
    return 0.5f - 0.5f * std::cos (static_cast<float> (filtercore::pi) * std::min (progress, 1.0f));
}
} // namespace marlume::synth
