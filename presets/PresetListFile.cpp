/*
 * Turns lists of texts into small XML elements and back; the two constants supply the tag and
 * attribute names that read and create share, so what one writes the other accepts.
 */
#include "presets/PresetListFile.h"

namespace marlume::presets
{
const PresetListFile PresetListFile::categories { "MARLUME_PRESET_CATEGORIES", 2, "CATEGORY", "name" };
const PresetListFile PresetListFile::packFavorites { "MARLUME_PACK_PRESET_FAVORITES", 1, "PRESET", "id" };

std::optional<juce::StringArray> PresetListFile::read (const juce::XmlElement& root) const
{
    if (! root.hasTagName (rootTag))
        return std::nullopt;

    juce::StringArray entries;
    // A child without the attribute still adds an entry, an empty text.
    for (const auto* child : root.getChildWithTagNameIterator (entryTag))
        entries.add (child->getStringAttribute (entryAttribute));

    return entries;
}

std::unique_ptr<juce::XmlElement> PresetListFile::create (const juce::StringArray& entries) const
{
    auto root = std::make_unique<juce::XmlElement> (rootTag);
    root->setAttribute ("format", format);

    for (const auto& entry : entries)
        root->createNewChildElement (entryTag)->setAttribute (entryAttribute, entry);

    return root;
}
} // namespace marlume::presets
