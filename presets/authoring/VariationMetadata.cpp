/*
 * Works out which identity and tags a variation inherits, and whether its requested name can be
 * used. The tags come from the first source that knows them, and the lookup fails only when a
 * preset with an id has none on record.
 */
#include "presets/authoring/VariationMetadata.h"

#include "presets/PresetAttributes.h"
#include "presets/PresetManager.h"

namespace marlume::presets::authoring
{
juce::Result resolveVariationMetadata (const juce::ValueTree& baseline, const std::vector<PresetInfo>& library,
                                       PresetInfo& source)
{
    source = PresetInfo();
    source.id = baseline.getProperty (attributes::id).toString();
    source.name = baseline.getProperty (attributes::name).toString();
    source.category = baseline.getProperty (attributes::category).toString();

    if (source.id.isNotEmpty())
    {
        for (const auto& entry : library)
        {
            // An unreadable entry is passed over even if its id matches, which leaves the
            // baseline's own tags as the fallback.
            if (entry.readable && entry.id == source.id)
            {
                // Category and tags follow the library entry, but the name stays the one in the
                // baseline.
                source.category = entry.category;
                source.tags = entry.tags;
                return juce::Result::ok();
            }
        }
    }

    // The property's presence decides, not its content: an empty tag list is a valid answer.
    if (baseline.hasProperty (attributes::tags))
    {
        source.tags = juce::StringArray::fromTokens (baseline.getProperty (attributes::tags).toString(),
                                                     juce::String::charToString (attributes::tagSeparator), {});
        return juce::Result::ok();
    }

    if (source.id.isNotEmpty())
        return juce::Result::fail ("Source preset tags are unavailable. Restore the source preset, or save the current "
                                   "sound with its intended tags and capture again.");

    // Without an id there is no source preset whose tags could be lost, so empty tags are
    // accepted.
    return juce::Result::ok();
}

juce::Result validateNewPresetName (const juce::String& requested, const juce::String& sourceName,
                                    const NameExists& nameExists, juce::String& safeName)
{
    safeName = PresetManager::makeSafePresetName (requested);

    if (safeName.isEmpty())
        return juce::Result::fail ("Enter a new preset name");

    // Both names get the same cleaning and case is ignored, so "Pad" and "pad" count as equal.
    if (safeName.equalsIgnoreCase (PresetManager::makeSafePresetName (sourceName)))
        return juce::Result::fail ("Variation must have a different name from the source preset");

    // Without a callback the name counts as taken, because nothing can show that it is free.
    if (nameExists == nullptr || nameExists (safeName))
        return juce::Result::fail ("A preset already uses that name; choose a new name");

    return juce::Result::ok();
}
} // namespace marlume::presets::authoring
