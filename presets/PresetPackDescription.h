#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace marlume::presets
{
/**
    What a pack's "pack.json" says about the pack: a JSON object with the
    optional keys "name" (text), "artist" (text) and "order" (number); other
    keys are ignored and values of another type go through juce::var's
    conversions (to text, to int).

    "pack.json" arrives with packs downloaded from anywhere, and
    juce::JSON::parse recurses once per nesting level, so the bytes are
    checked before JUCE sees them: more than `maximumBytes`, invalid UTF-8, a
    NUL byte, or arrays and objects nested deeper than `maximumNesting` make
    the file count as absent (the pack keeps its defaults), exactly like a
    file that does not parse to an object. An "order" beyond the int range
    ends at the nearest limit; a non-finite one reads 0.

    Any thread; no shared state.
*/
struct PresetPackDescription
{
    static constexpr size_t maximumBytes = 64 * 1024;
    static constexpr int maximumNesting = 32;

    std::optional<juce::String> name;   // trimmed
    std::optional<juce::String> artist; // trimmed
    std::optional<int> order;

    /** The keys present in the text; all empty when the text is refused or is
        no JSON object. */
    static PresetPackDescription parse (const void* utf8, size_t size);

    /** True when no array or object in the text opens more than
        `maximumNesting` levels deep. Follows strings as JUCE's parser does (both
        quote characters, backslash escapes), so brackets inside strings do not
        count and a bracket outside one is never missed. */
    static bool nestingIsWithinLimit (const char* utf8, size_t size);
};
} // namespace marlume::presets
