#pragma once

#include <juce_core/juce_core.h>

#include <atomic>

namespace marlume::ui
{
class KnobControl;

/**
    The text of the micro-grain "Time" knob and the reading of a typed time.
    The knob's value v (0 to 1) is a subdivision row round (v x 16) in sync
    mode (time mode 0) and 20 x 200^v milliseconds in free mode (any other
    mode). Typed numbers are read the same way whatever the host's locale:
    "1.5" is one and a half everywhere.

    Pure functions, any thread; `attach` runs on the message thread.
*/
class MicroGrainTimeText
{
public:
    static constexpr double shortestMs = 20.0;
    static constexpr double longestMs = 4000.0;

    /** "1/4" in sync mode, "20.0 ms", "283 ms", "1.50 s" or "4.0 s" in free mode. */
    static juce::String format (double value, float timeModeRaw);

    /** Reads typed text into a knob value. Sync mode: a subdivision name in
        any case. Free mode: a number with "s", "ms" or no unit (seconds while
        the knob shows seconds now, else milliseconds). False refuses the
        text and leaves `result` alone. */
    static bool parse (const juce::String& text, double currentValue, float timeModeRaw, double& result);

    /** The free-mode time of a knob value, in milliseconds. */
    static double milliseconds (double value) noexcept;

    /** Gives the knob this text and this reading of typed entries; both read
        the time mode's raw value on every call, so they follow the mode. */
    static void attach (KnobControl& knob, const std::atomic<float>* timeMode);
};
} // namespace marlume::ui
