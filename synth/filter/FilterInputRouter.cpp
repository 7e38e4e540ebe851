/*
 * Turns four on/off switches into targets of 0 or 1 and moves one linear ramp per source towards
 * its target, one step per getNextGains call. setParameters stores the choice, so prepare can
 * rebuild the targets from it at a new rate. Array position alone ties a switch to its ramp, so
 * targetsOf and the readers of the gains must keep one source order.
 */
#include "synth/filter/FilterInputRouter.h"

#include <algorithm>
#include <cmath>

namespace marlume::synth
{
namespace
{
constexpr double rampSeconds = 0.005;

std::array<float, FilterInputRouter::numSources> targetsOf (const FilterInputRoutingParameters& routing) noexcept
{
    const auto on = [] (bool flag) noexcept
    { return flag ? 1.0f : 0.0f; };
    return {on (routing.sub), on (routing.vco1), on (routing.vco2), on (routing.noise)};
}

bool sameRouting (const FilterInputRoutingParameters& a, const FilterInputRoutingParameters& b) noexcept
{
    return a.sub == b.sub && a.vco1 == b.vco1 && a.vco2 == b.vco2 && a.noise == b.noise;
}
} // namespace

FilterInputRouter::FilterInputRouter() noexcept
{
    const auto targets = targetsOf (routing);
    for (std::size_t i = 0; i < gains.size(); ++i)
        gains[i].setCurrentAndTargetValue (targets[i]);
}

void FilterInputRouter::prepare (double newSampleRate) noexcept
{
    sampleRate = (std::isfinite (newSampleRate) && newSampleRate > 0.0) ? newSampleRate : 44100.0;
    // The length follows the rate: 5 ms at 48 kHz span 240 samples.
    const auto steps = dsp::LinearRamp::stepsFor (sampleRate, rampSeconds);
    const auto targets = targetsOf (routing);
    for (std::size_t i = 0; i < gains.size(); ++i)
    {
        gains[i].reset (steps);
        gains[i].setCurrentAndTargetValue (targets[i]);
    }
}

void FilterInputRouter::setParameters (FilterInputRoutingParameters newRouting, bool immediate) noexcept
{
    // An equal choice returns before immediate is looked at, so a ramp under way runs on.
    if (sameRouting (newRouting, routing))
        return;

    routing = newRouting;
    const auto targets = targetsOf (routing);
    for (std::size_t i = 0; i < gains.size(); ++i)
    {
        if (immediate)
            gains[i].setCurrentAndTargetValue (targets[i]);
        else
            gains[i].setTargetValue (targets[i]);
    }
}

std::array<float, FilterInputRouter::numSources> FilterInputRouter::getNextGains() noexcept
{
    std::array<float, numSources> values;
    // The clamp holds 0..1 even if a ramp step rounds past an end.
    for (std::size_t i = 0; i < gains.size(); ++i)
        values[i] = std::clamp (gains[i].getNextValue(), 0.0f, 1.0f);
    return values;
}
} // namespace marlume::synth
