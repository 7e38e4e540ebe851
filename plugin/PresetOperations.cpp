/*
 * Joins the preset library to the live state: a load passes the tree it read to one hook, while a
 * save wraps the manager's write in a callback and lets the other hook decide when, or whether, it
 * runs.
 */
#include "plugin/PresetOperations.h"

namespace marlume::product
{
// The manager is kept by reference and must outlive this object. Both hooks must be set, since
// calling an empty std::function throws.
PresetOperations::PresetOperations (presets::PresetManager& presetManager, Hooks operationHooks)
    : manager (presetManager), hooks (std::move (operationHooks))
{
}

juce::Result PresetOperations::loadUserPreset (const juce::String& name)
{
    juce::ValueTree tree;
    // A failed read returns its own error before the hook is reached, so the live state stays as
    // it was.
    if (const auto read = manager.readUserPreset (name, tree); read.failed())
        return read;

    return hooks.applyPresetTree (tree);
}

juce::Result PresetOperations::loadUserPresetById (const juce::String& presetId)
{
    juce::ValueTree tree;
    if (const auto read = manager.readUserPresetById (presetId, tree); read.failed())
        return read;

    return hooks.applyPresetTree (tree);
}

juce::Result PresetOperations::saveUserPreset (const juce::String& name)
{
    return hooks.saveCommittedState ([&] { return manager.saveUserPreset (name); });
}

juce::Result PresetOperations::saveUserPreset (const juce::String& name, const juce::String& category, const juce::StringArray& tags)
{
    return hooks.saveCommittedState ([&] { return manager.saveUserPreset (name, category, tags); });
}

juce::Result PresetOperations::saveUserPreset (const juce::String& name, const juce::String& category, const juce::StringArray& tags,
                                               bool favourite, const juce::String& replacedPresetId)
{
    // The arguments are captured by reference, so the hook must run this callback before it
    // returns and must not keep it.
    return hooks.saveCommittedState ([&] { return manager.saveUserPreset (name, category, tags, favourite, replacedPresetId); });
}
} // namespace marlume::product
