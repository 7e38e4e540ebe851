#include "presets/RepairTestHost.h"
#include "support/HostHoldsState.h"
#include "support/ScopedPresetFolders.h"
#include "support/ProcessorFixture.h"
#include "ui/PluginEditor.h"

#include <future>
#include <thread>

namespace
{
/** An editor over a processor whose preset folders are temporary. */
class PresetNavigation : public ::testing::Test
{
protected:
    juce::ScopedJuceInitialiser_GUI gui;
    marlume::test::ScopedPresetFolders folders;
    std::unique_ptr<MARLUMEAudioProcessor> processor = std::make_unique<MARLUMEAudioProcessor>();
    std::unique_ptr<MARLUMEAudioProcessorEditor> editor;

    void SetUp() override
    {
        save ("Pad 10", {}, false);
        save ("Pad 2", { "Dark" }, true);
        save ("Alpha", {}, true);
        writePack ("Pack", { "Pad 2", "Zeta" });
        editor.reset (dynamic_cast<MARLUMEAudioProcessorEditor*> (processor->createEditor()));
        ASSERT_NE (editor, nullptr);
    }

    void TearDown() override { editor.reset(); }

    void save (const juce::String& name, juce::StringArray tags, bool favourite)
    {
        ASSERT_TRUE (processor->getPresetOperations().saveUserPreset (name, "Uncategorized", tags, favourite, {}).wasOk());
    }

    void writePack (const juce::String& folder, const juce::StringArray& names)
    {
        const auto pack = folders.packs().getChildFile (folder);
        pack.createDirectory();
        ASSERT_TRUE (pack.getChildFile ("pack.json").replaceWithText ("{ \"name\": \"" + folder + "\" }"));
        for (const auto& name : names)
        {
            auto tree = processor->getParameterState().copyState();
            tree.setProperty ("marlume_preset_name", name, nullptr);
            tree.removeProperty ("marlume_preset_uuid", nullptr);
            ASSERT_TRUE (pack.getChildFile (name + ".marlumepreset").replaceWithText (tree.toXmlString()));
        }
    }

    juce::String barName() { return editor->getPresetBar().presetName; }
    bool barIsPackPreset()
    {
        for (const auto& preset : processor->getPresetOperations().getLibraryPresets())
            if (preset.id == editor->getPresetBar().presetId)
                return preset.isPackPreset;
        return false;
    }

    /** Steps from wherever the bar is and returns the names visited. */
    juce::StringArray steps (int count, int direction)
    {
        juce::StringArray names;
        for (int i = 0; i < count; ++i)
        {
            editor->loadAdjacentPreset (direction);
            names.add (barName() + (barIsPackPreset() ? " (pack)" : ""));
        }
        return names;
    }
};

TEST_F (PresetNavigation, StepsInNaturalOrderAndWraps)
{
    auto& popup = *editor->getPresetBrowserPopup();
    EXPECT_FALSE (popup.isVisible());
    EXPECT_EQ (popup.getBounds(), juce::Rectangle<int> (0, 0, 1160, 742));
    EXPECT_EQ (popup.getParentComponent(), &editor->getContent());

    // The bar shows the last save, "Alpha": forward from there.
    ASSERT_EQ (barName(), "Alpha");
    EXPECT_EQ (steps (5, 1), juce::StringArray ({ "Pad 2", "Pad 2 (pack)", "Pad 10", "Zeta (pack)", "Alpha" }));
    EXPECT_EQ (steps (2, -1), juce::StringArray ({ "Zeta (pack)", "Pad 10" }));
    EXPECT_EQ (steps (1, 0), juce::StringArray ({ "Zeta (pack)" }));
    EXPECT_FALSE (editor->getPresetBar().modified);

    // A loaded preset returns the editor to its first page.
    editor->selectMainPage (2);
    editor->loadAdjacentPreset (1);
    EXPECT_EQ (editor->getCurrentPage(), 0);
    EXPECT_EQ (processor->editorNavigation.load(), 0);
}

TEST_F (PresetNavigation, RailFiltersApplyWithThePopupClosedAndTheSearchNever)
{
    auto& popup = *editor->getPresetBrowserPopup();
    editor->showPresetBrowser();
    popup.searchEditor.setText ("Zeta", false);
    popup.rebuildFilter();
    editor->hidePresetBrowser();
    EXPECT_FALSE (popup.isVisible());

    editor->setPresetNavigationScopeForTesting ({}, "USER", true);
    EXPECT_EQ (steps (3, 1), juce::StringArray ({ "Pad 2", "Alpha", "Pad 2" }));

    // Tags come from the presets' own tags; a tag nobody has stops the arrows.
    editor->setPresetNavigationScopeForTesting ({ "dark" }, {}, false);
    EXPECT_EQ (steps (2, 1), juce::StringArray ({ "Pad 2", "Pad 2" }));
    editor->setPresetNavigationScopeForTesting ({ "Lush" }, {}, false);
    EXPECT_EQ (steps (1, -1), juce::StringArray ({ "Pad 2" }));

    // Outside the scope now: the first (forward) or last (back) entry.
    editor->setPresetNavigationScopeForTesting ({}, "Pack", false);
    EXPECT_EQ (steps (1, -1), juce::StringArray ({ "Zeta (pack)" }));

    // The next refresh prunes a scope that names no pack.
    editor->setPresetNavigationScopeForTesting ({}, "Gone", false);
    editor->showPresetBrowser();
    EXPECT_EQ (popup.model.scope, "");
}

TEST_F (PresetNavigation, UnreadableAndBusyStepsAreSilent)
{
    // An unreadable preset is listed by the library but never stepped to.
    const auto broken = folders.user().getChildFile ("Uncategorized/Pad 3.marlumepreset");
    ASSERT_TRUE (broken.replaceWithText ("<MARLUME><PARAM"));
    editor->loadAdjacentPreset (-1); // Alpha -> Zeta
    editor->loadAdjacentPreset (-1);
    editor->loadAdjacentPreset (-1);
    EXPECT_EQ (barName(), "Pad 2");

    // While a host save holds the state the step does nothing.
    marlume::test::HostHoldsState host (processor->getStateLock());
    editor->loadAdjacentPreset (1);
    host.release();
    EXPECT_EQ (barName(), "Pad 2");
    EXPECT_TRUE (barIsPackPreset());
}

TEST_F (PresetNavigation, TheBarOpensTheLibraryAndItsLoadsUpdateTheBar)
{
    auto& bar = editor->getPresetBar();
    auto& popup = *editor->getPresetBrowserPopup();
    bar.nameButton.triggerClick();
    marlume::test::pumpMessagesFor (20);
    ASSERT_TRUE (popup.isVisible());
    ASSERT_NE (popup.model.selectedPreset(), nullptr);
    EXPECT_EQ (popup.model.selectedPreset()->name, "Alpha");

    processor->getParameterState().state.setProperty ("edited", 1, nullptr);
    bar.applyPendingChange();
    EXPECT_TRUE (bar.modified);

    popup.selectPresetIndex (0);
    const auto name = popup.model.selectedPreset()->name;
    popup.loadSelectedPreset();
    EXPECT_EQ (bar.presetName, name);
    EXPECT_FALSE (bar.modified);

    // The close callback hides the popup; hiding from the editor calls none.
    popup.keyPressed (juce::KeyPress (juce::KeyPress::escapeKey));
    EXPECT_FALSE (popup.isVisible());
    editor->showPresetBrowser();
    editor->hidePresetBrowser();
    EXPECT_FALSE (popup.isVisible());

    // A save re-identifies the sound and the bar drops its edited mark.
    editor->showPresetBrowser();
    processor->getParameterState().state.setProperty ("edited", 2, nullptr);
    ASSERT_TRUE (bar.modified);
    popup.beginNewPreset();
    popup.nameEditor.setText ("Fresh", false);
    popup.savePreset();
    EXPECT_EQ (bar.presetName, "Fresh");
    EXPECT_EQ (bar.presetId, processor->getPresetOperations().getCurrentPresetInfo().id);
    EXPECT_FALSE (bar.modified);
    EXPECT_EQ (editor->getDisplayedPresetNameForTesting(), "Fresh");
}
} // namespace
