/*
 * Turns properties of a state tree into numbers and switches, with a fallback for what cannot be
 * used. The number, integer and boolean readers all go through rawNumber, which passes text on to
 * parseDecimal. They differ on non-finite values: number and integer fall back on infinity and
 * NaN, boolean only on NaN.
 */
#include "modulation/StoredValueReader.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>

namespace marlume::modulation
{

std::optional<double> StoredValueReader::parseDecimal (const juce::String& text)
{
    const auto trimmed = text.trim();

    // Rejecting empty text here also guarantees that the first character may be read below.
    if (trimmed.isEmpty() || trimmed.length() > maxTextLength)
        return std::nullopt;

    const std::string utf8 = trimmed.toStdString();
    const char* first = utf8.data();
    const char* const last = utf8.data() + utf8.size();

    // A leading plus is part of a decimal number; from_chars does not take it.
    if (*first == '+')
    {
        ++first;

        // Without this check "+-5" would parse as -5, since from_chars accepts a minus sign
        // itself.
        if (first == last || *first == '-' || *first == '+')
            return std::nullopt;
    }

    double value = 0.0;
    const auto [end, error] = std::from_chars (first, last, value, std::chars_format::general);

    // For "12ms" parsing stops at the m, so end is not last; "1e999" is out of range for a double
    // and sets error.
    if (error != std::errc() || end != last)
        return std::nullopt;

    return value;
}

std::optional<double> StoredValueReader::rawNumber (const juce::ValueTree& tree, const juce::Identifier& key)
{
    const auto* property = tree.getPropertyPointer (key);

    if (property == nullptr)
        return std::nullopt;

    if (property->isInt() || property->isInt64() || property->isDouble())
        return static_cast<double> (*property);

    if (property->isString())
        return parseDecimal (property->toString());

    return std::nullopt;
}

double StoredValueReader::number (const juce::ValueTree& tree, const juce::Identifier& key, double fallback)
{
    const auto value = rawNumber (tree, key);
    return (value.has_value() && std::isfinite (*value)) ? *value : fallback;
}

int StoredValueReader::integer (const juce::ValueTree& tree, const juce::Identifier& key, int fallback)
{
    const auto value = rawNumber (tree, key);

    if (! value.has_value() || ! std::isfinite (*value))
        return fallback;

    // Clamping must precede the cast, because converting an out-of-range double to int is
    // undefined. 3e9 gives 2147483647 and -2.7 gives -2.
    const auto limited = std::clamp (*value,
                                     (double) std::numeric_limits<int>::min(),
                                     (double) std::numeric_limits<int>::max());
    return (int) std::trunc (limited);
}

bool StoredValueReader::boolean (const juce::ValueTree& tree, const juce::Identifier& key, bool fallback)
{
    const auto* property = tree.getPropertyPointer (key);

    if (property == nullptr)
        return fallback;

    if (property->isBool())
        return static_cast<bool> (*property);

    if (property->isString())
    {
        const auto text = property->toString().trim();

        if (text.equalsIgnoreCase ("true"))
            return true;

        if (text.equalsIgnoreCase ("false"))
            return false;
    }

    // Numbers and remaining text arrive here: "0" is off, "0.5" is on and "yes" gives the
    // fallback.
    const auto value = rawNumber (tree, key);

    if (! value.has_value() || std::isnan (*value))
        return fallback;

    return *value != 0.0;
}

} // namespace marlume::modulation
