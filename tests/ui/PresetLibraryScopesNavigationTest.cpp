/*
 * Checks which presets the arrows reach in an editor over temporary folders, once with the scoped
 * library and once with the plain synthesiser's. build() creates the processor, fills the folders
 * through it and opens the editor last, so a test calls it before anything else. steps() then
 * drives the editor and reads each name back from the preset bar, while libraryPreset() asks the
 * processor's own list, where files that cannot be loaded appear as well.
 */
#include "support/ScopedPresetFolders.h"
#include "ui/PluginEditor.h"

#include <gtest/gtest.h>

namespace
{
/** An editor over temporary preset folders, holding user presets, a pack, a
    damaged file and a preset of the effect edition (another tree type). */
class ScopedNavigation : public ::testing::Test
{
protected:
    juce::ScopedJuceInitialiser_GUI gui;
    // Declared before the processor, so the temporary folders exist when it is built and, since
    // members are destroyed in reverse order, are still there when it goes.
    marlume::test::ScopedPresetFolders folders;
    std::unique_ptr<MARLUMEAudioProcessor> processor;
    std::unique_ptr<MARLUMEAudioProcessorEditor> editor;

    /** `scopes`: a processor whose edition takes its factory packs from the
        manifest, as the effect edition does, so the editor builds the scoped
        library; else the synthesiser as it ships. */
    void build (bool scopes)
    {
        auto description = marlume::product::makeSynthEditionDescription();
        if (scopes)
        {
            description.presetPolicy.factoryPacks = marlume::presets::PresetPolicy::FactoryPacks::packsNamedByManifest;
            description.presetPolicy.manifestProduct = "MARLUME FX";
        }
        processor = std::make_unique<MARLUMEAudioProcessor> (std::move (description));
        // Both user presets carry the tag "Dark" but Alpha alone is a favourite, so a favourites
        // scope narrows the list to one entry.
        save ("Alpha", true);
        save ("Beta", false);
        writePack ("Pack", { "Gamma", "Delta" });
        ASSERT_TRUE (folders.user().getChildFile ("Broken.marlumepreset").replaceWithText ("not a preset at all"));

        // This one is well-formed XML and parses; its root type is what makes it unusable, a
        // different failure from the plain text in Broken.
        juce::ValueTree foreign ("MARLUME_FX");
        foreign.setProperty ("marlume_preset_name", "Echo Chamber", nullptr);
        foreign.appendChild (juce::ValueTree ("PARAM").setProperty ("id", "fx_mix", nullptr).setProperty ("value", 0.5, nullptr),
                             nullptr);
        ASSERT_TRUE (folders.user().getChildFile ("Echo Chamber.marlumepreset").replaceWithText (foreign.toXmlString()));

        editor.reset (dynamic_cast<MARLUMEAudioProcessorEditor*> (processor->createEditor()));
        ASSERT_NE (editor, nullptr);
    }

    // Deletes the editor while the processor it was created from and the JUCE message system still
    // exist.
    void TearDown() override { editor.reset(); }

    void save (const juce::String& name, bool favourite)
    {
        ASSERT_TRUE (processor->getPresetOperations().saveUserPreset (name, "Uncategorized", { "Dark" }, favourite, {}).wasOk());
    }

    // Writes a pack as a folder with a pack.json and one file per name, each a copy of the
    // processor's current state under a new name. The processor must therefore exist already.
    void writePack (const juce::String& folder, const juce::StringArray& names)
    {
        const auto pack = folders.packs().getChildFile (folder);
        pack.createDirectory();
        ASSERT_TRUE (pack.getChildFile ("pack.json").replaceWithText ("{ \"name\": \"" + folder + "\" }"));
        for (const auto& name : names)
        {
            auto tree = processor->getParameterState().copyState();
            tree.setProperty ("marlume_preset_name", name, nullptr);
            // Drops any identity copied along with the live state, so the pack files do not share
            // one uuid with each other or with the preset it came from.
            tree.removeProperty ("marlume_preset_uuid", nullptr);
            ASSERT_TRUE (pack.getChildFile (name + ".marlumepreset").replaceWithText (tree.toXmlString()));
        }
    }

    // A StringArray that GoogleTest can print: it finds PrintTo through the argument's type, so a
    // failed comparison lists the names as "Delta, Gamma".
    struct Names : juce::StringArray
    {
        using juce::StringArray::StringArray;
        // Inherited constructors do not cover conversion from the base class itself, so this one
        // is written out.
        Names (juce::StringArray a) : juce::StringArray (std::move (a)) {}
        friend void PrintTo (const Names& n, std::ostream* os) { *os << n.joinIntoString (", "); }
    };

    // Returns the name shown after each step; the starting preset is not in the list.
    Names steps (int count, int direction)
    {
        Names names;
        for (int i = 0; i < count; ++i)
        {
            editor->loadAdjacentPreset (direction);
            names.add (editor->getPresetBar().presetName);
        }
        return names;
    }

    const marlume::presets::PresetInfo* libraryPreset (const juce::String& name) const
    {
        // Static so that the returned pointer outlives the call. The next call refills the vector,
        // which ends the life of any pointer handed out before.
        static std::vector<marlume::presets::PresetInfo> library;
        library = processor->getPresetOperations().getLibraryPresets();
        for (const auto& preset : library)
            if (preset.name == name)
                return &preset;
        return nullptr;
    }
};

TEST_F (ScopedNavigation, StepsFollowTheScopeOpenOrClosedAndNeverTheSearch)
{
    build (true);
    auto& popup = *editor->getPresetBrowserPopup();
    ASSERT_TRUE (popup.variant.scopeButtons);

    // The test hook: a pack id means every pack, the tags are dropped.
    editor->setPresetNavigationScopeForTesting ({ "Dark" }, "Pack", false);
    EXPECT_EQ (popup.model.scope, "FACTORY");
    EXPECT_TRUE (popup.model.filterTags.isEmpty());
    // The bar starts on a user preset, outside this scope, so the first step enters at Delta; the
    // third wraps from Gamma back to Delta.
    EXPECT_EQ (steps (3, 1), Names ({ "Delta", "Gamma", "Delta" }));

    // Opened with a search that hides everything, then closed: the scope still rules.
    editor->showPresetBrowser();
    popup.searchEditor.setText ("Alpha", false);
    // setText was told to send no change message, so the filter is rebuilt by hand.
    popup.rebuildFilter();
    EXPECT_EQ (steps (2, -1), Names ({ "Gamma", "Delta" }));
    editor->hidePresetBrowser();

    editor->setPresetNavigationScopeForTesting ({}, "USER", false);
    EXPECT_EQ (popup.model.scope, "USER");
    EXPECT_EQ (steps (3, 1), Names ({ "Alpha", "Beta", "Alpha" }));

    editor->setPresetNavigationScopeForTesting ({ "Dark" }, {}, true);
    EXPECT_EQ (steps (2, 1), Names ({ "Alpha", "Alpha" }));

    // All presets: the damaged file and the foreign preset are never stepped onto.
    editor->setPresetNavigationScopeForTesting ({}, {}, false);
    // Four presets can be loaded, in the order Alpha, Beta, Delta, Gamma. Starting on Alpha, the
    // fourth step wraps to it and the fifth begins the round again.
    EXPECT_EQ (steps (5, 1), Names ({ "Beta", "Delta", "Gamma", "Alpha", "Beta" }));
}

TEST_F (ScopedNavigation, SynthesiserRefusesAPresetOfTheEffectEdition)
{
    build (false);
    ASSERT_FALSE (editor->getPresetBrowserPopup()->variant.scopeButtons);

    const auto* foreign = libraryPreset ("Echo Chamber");
    ASSERT_NE (foreign, nullptr);
    EXPECT_FALSE (foreign->readable);
    EXPECT_EQ (foreign->error, "Not a MARLUME preset");

    // The whole state is compared as XML, so a refused load that had altered even one parameter or
    // property would show.
    const auto before = processor->getParameterState().copyState().toXmlString();
    const auto current = processor->getPresetOperations().getCurrentPresetInfo().name;
    EXPECT_TRUE (processor->getPresetOperations().loadUserPresetById (foreign->id).failed());
    EXPECT_EQ (processor->getParameterState().copyState().toXmlString(), before);
    EXPECT_EQ (processor->getPresetOperations().getCurrentPresetInfo().name, current);

    // Six steps are more than the four loadable presets, so the arrows go right round the list and
    // a missing name means it was skipped, not that it was still to come.
    const auto visited = steps (6, 1);
    EXPECT_FALSE (visited.contains ("Echo Chamber"));
    EXPECT_FALSE (visited.contains ("Broken"));
    EXPECT_TRUE (visited.contains ("Gamma"));
}
} // namespace
