#pragma once

#include <juce_core/juce_core.h>

namespace marlume::presets
{
/**
    What names the product in the preset library: the product folder under the
    vendor's folder, where factory packs come from, and what a saved preset
    leaves out. Each edition fills one; the preset manager reads it once, when
    it is constructed.
*/
struct PresetPolicy
{
    /** Where the pack's factory packs sit, when no folder or variable says otherwise. */
    enum class FactoryPacks
    {
        /** "FactoryPresets" at the pack root, when it holds "manifest.json". */
        factoryPresetsFolder,

        /** "Packs" at the pack root, when the root's "manifest.json" names
            `manifestProduct` exactly and "Packs" is a folder. */
        packsNamedByManifest
    };

    /** The product folder: ".../brasswillow/<productFolder>/Presets/...". */
    juce::String productFolder{"MARLUME"};

    FactoryPacks factoryPacks = FactoryPacks::factoryPresetsFolder;
    juce::String manifestProduct;

    /** The parameter id a saved preset leaves out (a performance setting
        that belongs to the player, not the sound); empty keeps every PARAM. */
    juce::String parameterLeftOutOfPresets{"mpe_enabled"};
};
} // namespace marlume::presets
