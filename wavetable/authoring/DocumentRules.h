#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

namespace marlume::wavetable::authoring::detail
{
/** True when text has at most maxLength code points (counted before any
    trimming), no character below U+0020 and no U+007F, and, unless
    allowEmpty, something left once leading and trailing white space is
    removed. Any thread. */
bool validText (const juce::String& text, int maxLength, bool allowEmpty);

/** True for "user:" and 32 lower-case hexadecimal digits, not all zero. */
bool userID (const juce::String& text);

/** Reads a 32-bit integer from a var: an int var gives its value; a string
    gives one only when it has at most 10 characters, parses as a 32-bit
    integer and prints back as exactly the same text ("2048" passes, "02048",
    "+2048", "2048.0" and " 2048" fail). Every other kind of var fails. out is
    written only on success. Stored states need the string form: their XML
    brings every property back as text. */
bool integer (const juce::var& value, std::int32_t& out);
} // namespace marlume::wavetable::authoring::detail
