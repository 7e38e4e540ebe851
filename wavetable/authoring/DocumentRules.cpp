/*
 * Holds three independent checks without shared state: one bounds a text, one tests the form of a
 * user id and one reads an integer from a var. Each answers with a bool and stops at the first
 * violation.
 */
#include "wavetable/authoring/DocumentRules.h"

#include <charconv>
#include <cstring>

namespace marlume::wavetable::authoring::detail
{
namespace
{
bool isControl (juce::juce_wchar c) noexcept
{
    return c < 0x20 || c == 0x7f;
}
} // namespace

bool validText (const juce::String& text, int maxLength, bool allowEmpty)
{
    int length = 0;

    for (auto p = text.getCharPointer(); !p.isEmpty();)
    {
        // The cursor moves inside the first test, so each character is read once. With maxLength
        // 3, the fourth character raises length to 4 and fails.
        if (isControl (p.getAndAdvance()) || ++length > maxLength)
            return false;
    }

    return allowEmpty || text.trim().isNotEmpty();
}

bool userID (const juce::String& text)
{
    constexpr int prefixLength = 5;
    constexpr int digitCount = 32;

    if (!text.startsWith ("user:") || text.length() != prefixLength + digitCount)
        return false;

    bool anyNonZero = false;

    for (auto p = text.getCharPointer() + prefixLength; !p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        const bool digit = c >= '0' && c <= '9';
        const bool lowerHex = c >= 'a' && c <= 'f';

        if (!digit && !lowerHex)
            return false;

        anyNonZero = anyNonZero || c != '0';
    }

    return anyNonZero;
}

bool integer (const juce::var& value, std::int32_t& out)
{
    if (value.isInt())
    {
        out = (int)value;
        return true;
    }

    if (!value.isString())
        return false;

    const auto text = value.toString();

    // As a string, 2147483647 just fits, while a negative number of ten digits has eleven
    // characters and fails; an int var can still carry it.
    if (text.length() > 10)
        return false;

    const char* begin = text.toRawUTF8();
    const char* end = begin + std::strlen (begin);
    std::int32_t parsed = 0;
    const auto [stop, error] = std::from_chars (begin, end, parsed);

    // from_chars stops at the first foreign character, so "12a" parses as 12 but leaves stop short
    // of end.
    if (error != std::errc() || stop != end || begin == end)
        return false;

    // Printing the number back rejects spellings that parse but are not canonical: "-0" prints as
    // "0".
    char printed[16];
    const auto written = std::to_chars (printed, printed + sizeof (printed), parsed);

    if ((std::size_t) (written.ptr - printed) != (std::size_t) (end - begin) || std::memcmp (printed, begin, (std::size_t) (end - begin)) != 0)
        return false;

    out = parsed;
    return true;
}
} // namespace marlume::wavetable::authoring::detail
