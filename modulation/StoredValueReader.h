#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <optional>

namespace marlume::modulation
{

/** Tolerant readers for numbers and switches stored in the state tree.

    A saved state comes back from XML with every property as text, so every
    reader accepts ints, int64s, doubles and decimal text. Text is trimmed;
    an empty text or one longer than 64 characters is not a number, and the
    whole remaining text must be the number (12ms is not 12). Parsing uses
    std::from_chars, so the host's locale (a decimal comma) cannot change
    what a stored value means.

    Threads: any; the readers only read the tree they are given.
*/
class StoredValueReader
{
public:
    /** The property as a number, non-finite values included; nullopt when
        it is missing, of another type (bool, array, object) or malformed
        text.
    */
    static std::optional<double> rawNumber (const juce::ValueTree& tree, const juce::Identifier& key);

    /** The property as a finite number, else fallback. */
    static double number (const juce::ValueTree& tree, const juce::Identifier& key, double fallback);

    /** Parses decimal text as above; nullopt for anything else. */
    static std::optional<double> parseDecimal (const juce::String& text);

    /** The property as a whole number: finite numbers are clamped to the
        int range and truncated toward zero; anything else gives fallback.
    */
    static int integer (const juce::ValueTree& tree, const juce::Identifier& key, int fallback);

    /** The property as a switch: a bool as stored; a number is on when not
        0; the texts "true" and "false" (any case) as named, other text by
        its number; anything else gives fallback.
    */
    static bool boolean (const juce::ValueTree& tree, const juce::Identifier& key, bool fallback);

    static constexpr int maxTextLength = 64;
};

} // namespace marlume::modulation
