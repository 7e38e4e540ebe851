/*
 * Reads drag descriptions back into an effect type or a slot id with its generation. Both parsers
 * test their prefix first, work on locals and set the caller's outputs only when everything has
 * passed.
 */
#include "ui/fx/FxRackDragText.h"

#include <cstring>
#include <limits>

namespace marlume::ui
{
namespace
{
/** The leading decimal digits of a token (an optional sign first); 0 for
    none; false when the number does not fit `limit`. */
bool readDecimal (juce::String::CharPointerType text, std::int64_t limit, std::int64_t& value)
{
    text = text.findEndOfWhitespace();
    bool negative = false;
    if (*text == '-' || *text == '+')
        negative = (text.getAndAdvance() == '-');

    std::int64_t result = 0;
    while (text.isDigit())
    {
        const auto digit = (std::int64_t) (text.getAndAdvance() - '0');
        // Tested before the multiplication, so the sum can never pass the limit or overflow. With
        // a limit of 2147483647 and a result of 214748364, a next digit of 7 is accepted and 8 is
        // refused.
        if (result > (limit - digit) / 10)
            return false;
        result = result * 10 + digit;
    }
    value = negative ? -result : result;
    return true;
}
} // namespace

bool FxRackDragText::parseBrowser (const juce::var& description, juce::String& effectType)
{
    const auto text = description.toString();
    if (! text.startsWith (browserPrefix))
        return false;

    const auto type = text.substring ((int) std::strlen (browserPrefix)).trim();
    if (type.isEmpty())
        return false;

    effectType = type;
    return true;
}

bool FxRackDragText::parseSlot (const juce::var& description, int& slotId, std::int64_t& generation)
{
    const auto text = description.toString();
    if (! text.startsWith (slotPrefix))
        return false;

    const auto tokens = juce::StringArray::fromTokens (text.substring ((int) std::strlen (slotPrefix)), ":", {});
    if (tokens.size() != 2)
        return false;

    std::int64_t slot = 0, gen = 0;
    // A token without digits reads as 0 and is refused by the tests below, as is a negative
    // number.
    if (! readDecimal (tokens[0].getCharPointer(), std::numeric_limits<int>::max(), slot)
        || ! readDecimal (tokens[1].getCharPointer(), std::numeric_limits<std::int64_t>::max(), gen)
        || slot <= 0 || gen <= 0)
        return false;

    slotId = (int) slot;
    generation = gen;
    return true;
}
} // namespace marlume::ui
