#pragma once

#include <juce_core/juce_core.h>

namespace marlume::presets::attributes
{
/** The metadata a preset file carries on its root element, beside the
    state's own properties. Plain constants; any thread. */
inline const juce::Identifier id { "marlume_preset_uuid" };
inline const juce::Identifier name { "marlume_preset_name" };
inline const juce::Identifier category { "marlume_preset_category" };
inline const juce::Identifier tags { "marlume_preset_tags" };
inline const juce::Identifier favorite { "marlume_preset_favorite" };
inline const juce::Identifier format { "marlume_preset_format" };
inline const juce::Identifier storageFormat { "marlume_preset_storage_format" };

/** Joins the tags in one attribute; the tag sanitiser removes it from tags. */
inline constexpr juce::juce_wchar tagSeparator = '|';

/** A new preset identity: 32 lower-case hexadecimal digits. */
inline juce::String makeUuid()
{
    return juce::Uuid().toString().toLowerCase();
}

/** A stored id attribute names the preset only when it is not one of the
    derived forms: a file claiming "path:<another file>" or "bundled:..."
    would otherwise make deleting or favouring its entry act on another file. */
inline bool isStoredPresetId (const juce::String& value)
{
    return value.isNotEmpty() && ! value.startsWith ("path:") && ! value.startsWith ("bundled:");
}
} // namespace marlume::presets::attributes
