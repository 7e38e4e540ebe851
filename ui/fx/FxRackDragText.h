#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

namespace marlume::ui
{
/**
    The two drag-and-drop texts of the FX rack, both used inside one editor:
    "marlume.fx.browser:" + an effect type id (a browser row) and
    "marlume.fx.slot:" + slot id + ":" + generation, decimal (a card's grip).
    Reading is strict: a number that does not fit its type is refused, never
    wrapped into a valid one.
*/
struct FxRackDragText
{
    static constexpr const char* browserPrefix = "marlume.fx.browser:";
    static constexpr const char* slotPrefix = "marlume.fx.slot:";

    static juce::String forBrowser (const juce::String& effectType) { return browserPrefix + effectType; }
    static juce::String forSlot (int slotId, std::int64_t generation)
    {
        return slotPrefix + juce::String (slotId) + ":" + juce::String (generation);
    }

    /** The effect type after the prefix, white space trimmed; false (type
        untouched) for any other text or an empty type. */
    static bool parseBrowser (const juce::var& description, juce::String& effectType);

    /** Exactly two tokens after the prefix, both read as decimal numbers
        (reading stops at the first other character) and both above 0. */
    static bool parseSlot (const juce::var& description, int& slotId, std::int64_t& generation);
};
} // namespace marlume::ui
