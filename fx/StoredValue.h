#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

namespace marlume::fx
{
/** Tolerant readers of numbers stored in the state tree. A value may arrive
    in memory as int, int64, double or bool, or from XML as text; each reader
    converts every numeric form the same way and gives the caller's
    absent-value for a missing property, for text that does not start with a
    number, for non-finite doubles where an integer is wanted and for arrays,
    objects and binary blocks. Out-of-range numbers saturate instead of
    wrapping, so a huge stored number never turns into a small valid one.
    Text is parsed locale-independently. Pure; any thread. */
struct StoredValue
{
    static std::int64_t toInt64 (const juce::var& value, std::int64_t absentValue);
    static int toInt (const juce::var& value, int absentValue);

    /** May return a non-finite value when one is stored; callers sanitise. */
    static double toDouble (const juce::var& value, double absentValue);

    /** The value as text; the absent-value for a missing property and for a
        stored NaN, whose conversion to text is not defined. */
    static juce::String toText (const juce::var& value, const juce::String& absentValue);
};
} // namespace marlume::fx
