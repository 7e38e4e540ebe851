/*
 * Turns the JSON text of a pack description into a name, an artist and an order number. The raw
 * bytes are checked before parsing, then fields are copied from the root object. Input that fails
 * a check, or whose root is no object, yields a default-constructed description without an error.
 */
#include "presets/PresetPackDescription.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace marlume::presets
{
namespace
{
/** juce::var's conversion to int, defined for every value. */
int toInt (const juce::var& value)
{
    if (value.isDouble() || value.isInt64())
    {
        // Clamping as a double keeps the cast defined: 3000000000 becomes 2147483647.
        const auto number = (double) value;
        if (! std::isfinite (number))
            return 0;

        return (int) juce::jlimit ((double) std::numeric_limits<int>::min(), (double) std::numeric_limits<int>::max(), number);
    }

    return (int) value;
}
} // namespace

// Counts open brackets in a flat loop, so deep input is refused before the recursive JSON parser
// meets it.
bool PresetPackDescription::nestingIsWithinLimit (const char* utf8, size_t size)
{
    auto depth = 0;
    char quote = 0;

    for (size_t i = 0; i < size; ++i)
    {
        const auto c = utf8[i];

        // Brackets inside strings are text: {"a":"[["} reaches depth 1, not 3.
        if (quote != 0)
        {
            if (c == '\\')
                ++i; // the escaped character never ends the string
            else if (c == quote)
                quote = 0;

            continue;
        }

        if (c == '"' || c == '\'')
        {
            quote = c;
        }
        else if (c == '[' || c == '{')
        {
            if (++depth > maximumNesting)
                return false;
        }
        else if ((c == ']' || c == '}') && depth > 0)
        {
            // Depth stops at zero, so stray closers can't offset later openers.
            --depth;
        }
    }

    return true;
}

PresetPackDescription PresetPackDescription::parse (const void* utf8, size_t size)
{
    PresetPackDescription description;
    const auto* text = static_cast<const char*> (utf8);

    // A zero byte would end the string early; the size limit comes before the casts to int.
    if (text == nullptr || size == 0 || size > maximumBytes || std::memchr (text, 0, size) != nullptr
        || ! juce::CharPointer_UTF8::isValidString (text, (int) size) || ! nestingIsWithinLimit (text, size))
        return description;

    const auto parsed = juce::JSON::parse (juce::String::fromUTF8 (text, (int) size));
    const auto* object = parsed.getDynamicObject();
    if (object == nullptr)
        return description;

    // An absent key keeps the member's default.
    if (object->hasProperty ("name"))
        description.name = object->getProperty ("name").toString().trim();

    if (object->hasProperty ("artist"))
        description.artist = object->getProperty ("artist").toString().trim();

    if (object->hasProperty ("order"))
        description.order = toInt (object->getProperty ("order"));

    return description;
}
} // namespace marlume::presets
