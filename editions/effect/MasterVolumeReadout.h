#pragma once

#include <juce_core/juce_core.h>

namespace marlume::product
{
/**
    The text under the effect edition's output volume knob. The knob's gain g
    (0 to 2) follows a smooth curve of its position: below unity gain the
    position e (0 to 1) gives g = 3e^2 - 2e^3; from unity up it is linear.
    The readout shows the knob's travel as a percentage, one decimal place:
    r = g / 2 from unity up, r = e / 2 below it (e found by 40 bisection
    halvings), 0 at or below silence.

    A value that is not finite never reaches the bisection: NaN and +inf show
    as the full travel (100.0%), -inf as 0.0%, so a broken host value cannot
    print "nan%" or loop.

    Plain functions, any thread.
*/
struct MasterVolumeReadout
{
    /** The knob's travel, 0 to 1, for the gain. */
    static double travel (double gain) noexcept;

    /** "50.0%" and the like. */
    static juce::String text (double gain);
};
} // namespace marlume::product
