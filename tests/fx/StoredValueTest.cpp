/*
 * Pins how stored juce::var values are read as integers, doubles or text, each with a fallback
 * from the caller for what can't be read.
 */
#include "fx/StoredValue.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <limits>

namespace marlume::fx
{
namespace
{
constexpr auto int64Highest = std::numeric_limits<std::int64_t>::max();
constexpr auto int64Lowest = std::numeric_limits<std::int64_t>::lowest();

// Fractions are cut towards zero and numbers beyond the range stop at its ends, but infinity and
// NaN take the fallback. Text is read up to the first character that doesn't fit, so "3abc" gives
// 3 and "2.75" gives 2; without leading digits it takes the fallback.
TEST (StoredValue, IntegersReadFromEveryStoredForm)
{
    juce::Array<juce::var> array;
    array.add (5);
    // One byte holding the digit 7: binary data takes the fallback even when it would read as a
    // number.
    juce::MemoryBlock block ("7", 1);

    const std::pair<juce::var, std::int64_t> cases[] = {
        {{}, -1},
        {12, 12},
        {static_cast<juce::int64> (int64Highest), int64Highest},
        {true, 1},
        {false, 0},
        {3.9, 3},
        {-3.9, -3},
        {1.0e300, int64Highest},
        {-1.0e300, int64Lowest},
        {std::numeric_limits<double>::quiet_NaN(), -1},
        {std::numeric_limits<double>::infinity(), -1},
        {"42", 42},
        {"  -17 ", -17},
        {"+8", 8},
        {"3abc", 3},
        {"2.75", 2},
        {"abc", -1},
        {"", -1},
        {"-", -1},
        {"9223372036854775807", int64Highest},
        {"99999999999999999999", int64Highest},
        {"-99999999999999999999", int64Lowest},
        {array, -1},
        {block, -1},
    };

    for (size_t i = 0; i < std::size (cases); ++i)
    {
        SCOPED_TRACE (i);
        EXPECT_EQ (StoredValue::toInt64 (cases[i].first, -1), cases[i].second);
    }
}

TEST (StoredValue, IntReadsSaturateInsteadOfWrapping)
{
    // 4294967299 is 2^32 + 3, so plain narrowing to 32 bits would give 3.
    EXPECT_EQ (StoredValue::toInt ("4294967299", 0), std::numeric_limits<int>::max());
    EXPECT_EQ (StoredValue::toInt (static_cast<juce::int64> (4294967299LL), 0), std::numeric_limits<int>::max());
    EXPECT_EQ (StoredValue::toInt (-1.0e12, 0), std::numeric_limits<int>::lowest());
    EXPECT_EQ (StoredValue::toInt ("7", 0), 7);
    EXPECT_EQ (StoredValue::toInt ("x", -1), -1);
}

TEST (StoredValue, DoublesReadFromEveryStoredForm)
{
    const std::pair<juce::var, double> cases[] = {
        {{}, 0.5},
        {2, 2.0},
        {1.25, 1.25},
        {"1.25", 1.25},
        {" -0.75 ", -0.75},
        {"3e2", 300.0},
        {"abc", 0.5},
        {"1e999", 0.5},
    };

    for (const auto& [stored, expected] : cases)
    {
        SCOPED_TRACE (stored.toString());
        EXPECT_DOUBLE_EQ (StoredValue::toDouble (stored, 0.5), expected);
    }

    // The words nan and inf come through as they are, whereas "1e999" overflows and takes the
    // fallback, so a caller that needs a finite number must check.
    EXPECT_TRUE (std::isnan (StoredValue::toDouble ("nan", 0.5)));
    EXPECT_TRUE (std::isinf (StoredValue::toDouble ("inf", 0.5)));
}

TEST (StoredValue, TextFallsBackForMissingAndNaN)
{
    EXPECT_EQ (StoredValue::toText ({}, "none"), "none");
    EXPECT_EQ (StoredValue::toText (std::numeric_limits<double>::quiet_NaN(), "none"), "none");
    // Empty text counts as a stored value and is kept, and spaces aren't trimmed.
    EXPECT_EQ (StoredValue::toText ("", "none"), "");
    EXPECT_EQ (StoredValue::toText (" ott ", "none"), " ott ");
    EXPECT_EQ (StoredValue::toText (5, "none"), "5");
}

} // namespace
} // namespace marlume::fx
