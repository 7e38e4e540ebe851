#pragma once

#include <juce_core/juce_core.h>

#include <memory>
#include <optional>

namespace marlume::presets
{
/**
    The two list files of the user folder share one shape: a root element
    with a "format" number, and one child element per entry carrying the
    entry in one attribute.

        <MARLUME_PRESET_CATEGORIES format="2"><CATEGORY name="Bass"/>...
        <MARLUME_PACK_PRESET_FAVORITES format="1"><PRESET id="..."/>...

    This class maps between such an element and the entries' raw texts; the
    preset manager cleans the texts (trims, normalises, removes duplicates).
    The format number is written but never read. The files come from disk and
    may be damaged or hostile: reading only walks the children already parsed
    (by the bounded XML reader), so any element tree is safe to read.

    Any thread; no shared state.
*/
struct PresetListFile
{
    const char* rootTag;
    int format;
    const char* entryTag;
    const char* entryAttribute;

    /** The entries' attribute texts in document order, children of other
        tags ignored; nothing when the root's tag is not `rootTag`. */
    std::optional<juce::StringArray> read (const juce::XmlElement& root) const;

    /** The element for these entries, in the order given. */
    std::unique_ptr<juce::XmlElement> create (const juce::StringArray& entries) const;

    static const PresetListFile categories;
    static const PresetListFile packFavorites;
};
} // namespace marlume::presets
