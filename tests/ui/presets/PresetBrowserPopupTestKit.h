/*
 * Holds what the popup tests share: a real processor on temporary preset folders, the popup built
 * on it, and helpers that save presets, write packs and read the popup's state. The order of the
 * members matters, since they are built from top to bottom and destroyed in reverse: the popup
 * refers to the processor and must go before it. Presets are saved through the processor or
 * written to disk, and the tests open or refresh the popup before they look for them in its model.
 */
#pragma once

#include "plugin/PluginProcessor.h"
#include "presets/RepairTestHost.h"
#include "support/ScopedPresetFolders.h"
#include "ui/presets/PresetBrowserPopup.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace marlume::test
{
/** A real processor on temporary preset folders and its library popup at
    the editor's size, recording the popup's two callbacks. */
class PresetPopupFixture : public ::testing::Test
{
protected:
    // First in, last out: the processor and the popup need JUCE's message manager for their whole
    // life.
    juce::ScopedJuceInitialiser_GUI gui;
    // Ahead of the processor, so the temporary folders are in place when it is built.
    ScopedPresetFolders folders;
    std::unique_ptr<MARLUMEAudioProcessor> processor = std::make_unique<MARLUMEAudioProcessor>();
    std::vector<std::pair<juce::String, juce::String>> loaded; // name, id
    int closes = 0;
    std::unique_ptr<ui::PresetBrowserPopup> popup = std::make_unique<ui::PresetBrowserPopup> (
        *processor, [this] (const juce::String& name, const juce::String& id) { loaded.emplace_back (name, id); },
        [this] { ++closes; });

    void SetUp() override { popup->setSize (1160, 742); }

    /** A user preset of the current sound. */
    juce::String saveUser (const juce::String& name, juce::StringArray tags = {}, bool favourite = false)
    {
        const auto result = processor->getPresetOperations().saveUserPreset (name, "Uncategorized", tags, favourite, {});
        EXPECT_TRUE (result.wasOk()) << result.getErrorMessage();
        // Relies on a successful save making the new preset the current one.
        return processor->getPresetOperations().getCurrentPresetInfo().id;
    }

    /** A pack folder with pack.json and one preset file per name. */
    void writePack (const juce::String& folder, const juce::String& name, const juce::StringArray& presetNames,
                    int order = 0)
    {
        const auto pack = folders.packs().getChildFile (folder);
        pack.createDirectory();
        ASSERT_TRUE (pack.getChildFile ("pack.json").replaceWithText ("{ \"name\": \"" + name + "\", \"order\": " + juce::String (order) + " }"));
        for (const auto& presetName : presetNames)
        {
            // Each file starts as the current sound, gets its own name and loses the uuid, so the
            // presets of a pack do not share one identity.
            auto tree = processor->getParameterState().copyState();
            tree.setProperty ("marlume_preset_name", presetName, nullptr);
            tree.removeProperty ("marlume_preset_uuid", nullptr);
            ASSERT_TRUE (pack.getChildFile (presetName + ".marlumepreset").replaceWithText (tree.toXmlString()));
        }
    }

    // Index in the whole library, not in the filtered list. The first of several equal names wins,
    // and -1 means not found.
    int indexOf (const juce::String& name) const
    {
        const auto& presets = popup->model.presets;
        for (size_t i = 0; i < presets.size(); ++i)
            if (presets[i].name == name)
                return (int) i;
        return -1;
    }

    void select (const juce::String& name)
    {
        const auto index = indexOf (name);
        // The assertion ends this helper but not the calling test, so after a missing name the
        // earlier selection stays.
        ASSERT_GE (index, 0) << name;
        popup->selectPresetIndex (index);
    }

    juce::String status() const { return popup->statusLabel.getText(); }
    juce::uint32 statusColour() const { return popup->statusLabel.findColour (juce::Label::textColourId).getARGB(); }

    juce::StringArray userNames() const
    {
        juce::StringArray names;
        for (const auto& preset : processor->getPresetOperations().getUserPresets())
            names.add (preset.name);
        // Sorted without regard to case, so tests need not know the library's order.
        names.sort (true);
        return names;
    }

    /** Types into the name field as a user does: the change message arrives
        through the message queue. */
    void typeName (const juce::String& text)
    {
        popup->nameEditor.setText (text, true);
        pumpMessagesFor (20);
    }

    static constexpr juce::uint32 errorColour = 0xff8b3828, successColour = 0xff43553d, questionColour = 0xff69431f;
};
} // namespace marlume::test
