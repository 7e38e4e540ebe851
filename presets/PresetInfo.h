#pragma once

#include <juce_core/juce_core.h>

namespace marlume::presets
{
/** How the preset manager describes one preset to the browser, the preset bar
    and the processor. A plain value; the manager fills it. */
struct PresetInfo
{
    juce::String id;            // UUID, "path:" + full path, or "bundled:" + pack + ":" + file id
    juce::String name;
    juce::String category;
    juce::StringArray tags;
    bool favorite = false;
    bool readable = true;
    juce::String error;         // "Damaged XML" or "Not a MARLUME preset" when not readable
    juce::String packId;        // empty for user presets
    juce::String packName;
    juce::File packArtwork;
    bool isPackPreset = false;
};

/** One preset pack: a folder of presets with optional artwork. */
struct PresetPackInfo
{
    juce::String id;            // the pack folder's name
    juce::String name;
    juce::String artist;
    int order = 0;
    juce::File folder;
    juce::File artwork;
    int presetCount = 0;
};
} // namespace marlume::presets
