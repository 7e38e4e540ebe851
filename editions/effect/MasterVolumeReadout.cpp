/*
 * Turns a gain into knob travel by inverting the volume curve numerically, then prints it as a
 * percentage.
 */
#include "editions/effect/MasterVolumeReadout.h"

#include <cmath>

namespace marlume::product
{
double MasterVolumeReadout::travel (double gain) noexcept
{
    constexpr auto maximumGain = 2.0;
    if (std::isnan (gain) || gain > maximumGain)
        gain = maximumGain;

    if (gain >= 1.0)
        return gain * 0.5;
    if (gain <= 0.0)
        return 0.0;

    auto low = 0.0, high = 1.0;
    for (int i = 0; i < 40; ++i)
    {
        const auto middle = (low + high) * 0.5;
        // The curve rises throughout 0 to 1, so the answer stays between low and high: gain 0.5
        // settles at 0.5, shown as 25.0%.
        if (gain > middle * middle * (3.0 - 2.0 * middle))
            low = middle;
        else
            high = middle;
    }
    return (low + high) * 0.25;
}

juce::String MasterVolumeReadout::text (double gain)
{
    return juce::String (travel (gain) * 100.0, 1) + "%";
}
} // namespace marlume::product
