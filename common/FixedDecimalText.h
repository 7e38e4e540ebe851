#pragma once

#include <juce_core/juce_core.h>

#include <charconv>
#include <cmath>

namespace marlume::common
{
/** A number with a fixed count of decimals and a point as the decimal
    separator, whatever locale the host gave the process (JUCE's String
    (double, int) follows the global C++ locale: "1,50" under a German one).
    A value that rounds to zero prints without a minus sign; a value that is
    not finite prints as 0. Any thread; no allocation beyond the string. */
inline juce::String fixedDecimalText (double value, int decimals)
{
    decimals = juce::jlimit (0, 9, decimals);
    if (! std::isfinite (value))
        value = 0.0;
    const auto scale = std::pow (10.0, decimals);
    if (std::round (value * scale) == 0.0)
        value = 0.0;
    char buffer[64];
    const auto result = std::to_chars (buffer, buffer + sizeof (buffer), value, std::chars_format::fixed, decimals);
    return result.ec == std::errc() ? juce::String (buffer, (size_t) (result.ptr - buffer)) : juce::String ("0");
}
} // namespace marlume::common
