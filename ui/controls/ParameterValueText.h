#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace marlume::ui
{
/**
    The value of a parameter as short text in the parameter's own unit, as
    knob captions and the typed-entry box show it. The unit, precision and
    sign are chosen by the parameter id, so one function serves every host
    parameter, the FX slots' included. Pure functions of their arguments (and
    the slider's range and mapping). Message thread.
*/
struct ParameterValueText
{
    /** The caption text of the slider's current value. */
    static juce::String format (const juce::String& parameterId, juce::Slider& slider);

    /** Signed number, a space and the unit; a value that shows as zero has no sign. */
    static juce::String formatSigned (double value, int decimals, const juce::String& unit);

    /** Hz below 1000 (2 decimals below 10, 1 below 100, else whole), kHz above
        (2 decimals below 10 kHz, else 1). */
    static juce::String formatFrequency (double hz);

    /** ms below a second (1 decimal below 10 ms, else whole), s above (2 decimals
        below 10 s, else 1). */
    static juce::String formatSeconds (double seconds);

    /** `value` with `decimals` places; whole numbers are written as integers
        (never through the double constructor, which prints every digit when
        asked for none). Non-finite values read as 0. */
    static juce::String fixed (double value, int decimals);
};
} // namespace marlume::ui
