#pragma once

#include "presets/PresetManager.h"

#include <juce_data_structures/juce_data_structures.h>

#include <functional>
#include <vector>

namespace marlume::product
{
/**
    The processor's preset operations, as the editor uses them: the library's
    reads and edits (names, categories, packs, favourites, deletes) answered
    by the preset manager, and the loads and saves that meet the live state.

    A load reads the preset through the manager, then hands its tree to the
    processor, which replaces the state wholesale under its state lock (see
    MARLUMEAudioProcessor: the current "mpe_enabled" is kept, the undo history
    emptied). A save runs through the processor too, which commits MIDI learn
    and the metadata into the state first. While a host save or restore holds
    the state, both do nothing and answer that the state is busy.

    Threads: message thread.
*/
class PresetOperations
{
public:
    struct Hooks
    {
        /** Replaces the live state with a preset's tree, under the state lock. */
        std::function<juce::Result (juce::ValueTree& tree)> applyPresetTree;
        /** Runs `save` with the live state committed, under the state lock. */
        std::function<juce::Result (const std::function<juce::Result()>& save)> saveCommittedState;
    };

    PresetOperations (presets::PresetManager& manager, Hooks hooks);

    juce::Result loadUserPreset (const juce::String& name);
    juce::Result loadUserPresetById (const juce::String& presetId);

    juce::Result saveUserPreset (const juce::String& name);
    juce::Result saveUserPreset (const juce::String& name, const juce::String& category, const juce::StringArray& tags);
    juce::Result saveUserPreset (const juce::String& name, const juce::String& category, const juce::StringArray& tags,
                                 bool favourite, const juce::String& replacedPresetId);

    juce::StringArray getUserPresetNames() const { return manager.getUserPresetNames(); }
    juce::StringArray getUserPresetCategories() const { return manager.getUserPresetCategories(); }
    std::vector<presets::PresetInfo> getLibraryPresets() const { return manager.getLibraryPresets(); }
    std::vector<presets::PresetPackInfo> getPresetPacks() const { return manager.getPresetPacks(); }
    std::vector<presets::PresetInfo> getUserPresets() const { return manager.getUserPresets(); }
    presets::PresetInfo getCurrentPresetInfo() const { return manager.getCurrentPresetInfo(); }
    juce::Result deleteUserPreset (const juce::String& name) { return manager.deleteUserPreset (name); }
    juce::Result deleteUserPresetById (const juce::String& presetId) { return manager.deleteUserPresetById (presetId); }
    juce::Result deleteUserCategory (const juce::String& category) { return manager.deleteUserCategory (category); }
    int countUserPresetsInCategory (const juce::String& category) const { return manager.countUserPresetsInCategory (category); }
    juce::Result setUserPresetFavorite (const juce::String& presetId, bool favourite) { return manager.setUserPresetFavorite (presetId, favourite); }
    bool userPresetExists (const juce::String& name) const { return manager.userPresetExists (name); }
    bool userPresetExists (const juce::String& name, const juce::String& category, const juce::String& ignoredPresetId) const
    {
        return manager.userPresetExists (name, category, ignoredPresetId);
    }
    juce::File getUserPresetDirectory() const { return manager.getUserPresetDirectory(); }

private:
    presets::PresetManager& manager;
    const Hooks hooks;
};
} // namespace marlume::product
