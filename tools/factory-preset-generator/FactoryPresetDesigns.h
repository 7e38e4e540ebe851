#pragma once

#include <juce_graphics/juce_graphics.h>

#include <functional>
#include <vector>

namespace marlume::tools
{
class PresetStateBuilder;

/** One factory pack: its folder (the pack id in library ids), the text of
    its "pack.json" and the colours of its artwork. */
struct FactoryPackDesign
{
    juce::String folder;
    juce::String name;
    int order = 0;
    juce::String description;
    juce::Colour accent;
    juce::Colour secondary;
};

/** One factory preset: where it lives, what the library shows, and the
    function that sets its sound up on a fresh default state. */
struct FactoryPresetDesign
{
    juce::String pack;
    juce::String name;
    juce::String category;
    juce::StringArray tags;
    std::function<void (PresetStateBuilder&)> build;
};

/** The artist every factory pack names. */
inline const juce::String factoryArtist{"brasswillow"};

const std::vector<FactoryPackDesign>& factoryPacks();
const std::vector<FactoryPresetDesign>& factoryPresets();

/** The effect edition's factory pack: effect chains on the edition's own
    state (tree type "MARLUME_FX"). */
const std::vector<FactoryPackDesign>& effectFactoryPacks();
const std::vector<FactoryPresetDesign>& effectFactoryPresets();
} // namespace marlume::tools
