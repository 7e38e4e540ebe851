/*
 * Turns loosely typed stored values into integers, doubles or text without letting a bad one
 * through as a plausible number. The integer path branches on the held type: integers and bools
 * are cast directly, doubles are checked and saturated, and strings are trimmed and parsed. The
 * int reader narrows the 64-bit result, so both integer readers share one set of rules. No state
 * is kept between calls.
 */
#include "fx/StoredValue.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>

namespace marlume::fx
{
namespace
{
constexpr auto int64Lowest = std::numeric_limits<std::int64_t>::lowest();
constexpr auto int64Highest = std::numeric_limits<std::int64_t>::max();

/** The trimmed text as UTF-8 with one leading '+' dropped (std::from_chars
    accepts only '-'). */
std::string numericText (const juce::var& value)
{
    auto text = value.toString().trim();

    if (text.startsWithChar ('+'))
        text = text.substring (1);

    return text.toStdString();
}

// The lower test is strict because -2^63 is itself a valid int64. In-range values lose their
// fraction towards zero, so -2.9 becomes -2. NaN fails both comparisons and would reach the cast,
// so the caller must exclude it.
std::int64_t saturatedInt64 (double value) noexcept
{
    // 2^63 is exactly representable; casting anything at or beyond it is undefined.
    constexpr double limit = 9223372036854775808.0;

    if (value >= limit)
        return int64Highest;

    if (value < -limit)
        return int64Lowest;

    return static_cast<juce::int64> (value);
}

// Parsing stops at the first character that cannot continue an integer: "12.7" gives 12, and "abc"
// gives absentValue.
std::int64_t parseInt64 (const std::string& text, std::int64_t absentValue)
{
    const auto* begin = text.data();
    const auto* end = begin + text.size();
    std::int64_t parsed = 0;
    const auto [next, error] = std::from_chars (begin, end, parsed);

    // An out-of-range result means digits were matched, so the text is not empty and front() is
    // valid.
    if (error == std::errc::result_out_of_range)
        return text.front() == '-' ? int64Lowest : int64Highest;

    if (error != std::errc() || next == begin)
        return absentValue;

    return parsed;
}

double parseDouble (const std::string& text, double absentValue)
{
    const auto* begin = text.data();
    const auto* end = begin + text.size();
    double parsed = 0.0;
    const auto [next, error] = std::from_chars (begin, end, parsed);

    if (error != std::errc() || next == begin)
        return absentValue;

    return parsed;
}
} // namespace

std::int64_t StoredValue::toInt64 (const juce::var& value, std::int64_t absentValue)
{
    // Casting directly, not through double, keeps all 64 bits of large integers.
    if (value.isInt() || value.isInt64() || value.isBool())
        return static_cast<juce::int64> (value);

    if (value.isDouble())
    {
        const auto number = static_cast<double> (value);
        return std::isfinite (number) ? saturatedInt64 (number) : absentValue;
    }

    if (value.isString())
        return parseInt64 (numericText (value), absentValue);

    return absentValue;
}

// Clamping happens in 64 bits before the narrowing cast: 3000000000 becomes 2147483647. An
// absentValue is already in int range and passes unchanged.
int StoredValue::toInt (const juce::var& value, int absentValue)
{
    const auto wide = toInt64 (value, absentValue);
    return static_cast<int> (juce::jlimit<std::int64_t> (std::numeric_limits<int>::lowest(),
                                                         std::numeric_limits<int>::max(),
                                                         wide));
}

double StoredValue::toDouble (const juce::var& value, double absentValue)
{
    if (value.isInt() || value.isInt64() || value.isBool() || value.isDouble())
        return static_cast<double> (value);

    if (value.isString())
        return parseDouble (numericText (value), absentValue);

    return absentValue;
}
juce::String StoredValue::toText (const juce::var& value, const juce::String& absentValue)
{
    if (value.isVoid() || (value.isDouble() && std::isnan (static_cast<double> (value))))
        return absentValue;

    return value.toString();
}
} // namespace marlume::fx
