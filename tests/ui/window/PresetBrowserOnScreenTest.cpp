/*
 * Opens the editor in a real window, waits until that window has the focus, and then checks which
 * part of the library receives the keys and whether a press beside its panel closes it. The wait
 * comes first because a component can hold the keyboard only in a focused window. Presses are sent
 * through the window's peer, so hit testing picks the component that gets them.
 */
#include "support/PeerClick.h"
#include "support/ProcessorFixture.h"
#include "support/ScopedPresetFolders.h"
#include "support/WindowFocus.h"
#include "ui/PluginEditor.h"

// The preset library on a real display (run through with_display.sh): its
// keyboard focus, and a real press outside its panel.
class PresetBrowserOnScreen : public ::testing::Test
{
protected:
    // Members are destroyed in reverse, so the processor goes before the folders and JUCE's GUI
    // goes last. Editors are locals of the tests and are gone before any of these.
    juce::ScopedJuceInitialiser_GUI gui;
    marlume::test::ScopedPresetFolders folders;
    std::unique_ptr<MARLUMEAudioProcessor> processor = std::make_unique<MARLUMEAudioProcessor>();

    std::unique_ptr<MARLUMEAudioProcessorEditor> openOnScreen()
    {
        std::unique_ptr<MARLUMEAudioProcessorEditor> editor (dynamic_cast<MARLUMEAudioProcessorEditor*> (processor->createEditor()));
        editor->setVisible (true);
        editor->addToDesktop (juce::ComponentPeer::windowHasTitleBar);
        marlume::test::waitForWindowFocus (*editor);
        return editor;
    }

    static void pressAt (MARLUMEAudioProcessorEditor& editor, juce::Component& target, juce::Point<int> local)
    {
        // A failed assertion here leaves only this helper; the test itself runs on to its next
        // check.
        ASSERT_TRUE (marlume::test::clickThroughPeer (editor, target, local));
    }
};

TEST_F (PresetBrowserOnScreen, OpeningFocusesThePopupAndNewTheNameField)
{
    ASSERT_NE (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay(), nullptr) << "no display";
    ASSERT_TRUE (processor->getPresetOperations().saveUserPreset ("Shown", "Uncategorized", {}, false, {}).wasOk());
    auto editor = openOnScreen();
    ASSERT_TRUE (editor->isShowing());
    auto& popup = *editor->getPresetBrowserPopup();

    editor->showPresetBrowser();
    ASSERT_TRUE (popup.isShowing());
    // With false a focused child does not count: the popup itself must hold the keyboard.
    EXPECT_TRUE (popup.hasKeyboardFocus (false));

    popup.beginNewPreset();
    EXPECT_TRUE (popup.nameEditor.hasKeyboardFocus (false));

    // The bar's plus opens the library with the name field focused.
    editor->hidePresetBrowser();
    ASSERT_TRUE (editor->getPresetBar().onSave != nullptr);
    editor->getPresetBar().onSave();
    EXPECT_TRUE (popup.isShowing());
    EXPECT_TRUE (popup.nameEditor.hasKeyboardFocus (false));
    // The current preset's name is filled in and selected, so typing replaces it.
    EXPECT_EQ (popup.nameEditor.getHighlightedText(), "Shown");
}

TEST_F (PresetBrowserOnScreen, APressOutsideThePanelCloses)
{
    ASSERT_NE (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay(), nullptr) << "no display";
    auto editor = openOnScreen();
    auto& popup = *editor->getPresetBrowserPopup();
    editor->showPresetBrowser();
    ASSERT_TRUE (popup.isShowing());

    pressAt (*editor, popup, { 600, 300 }); // on the panel: stays
    EXPECT_TRUE (popup.isVisible());
    pressAt (*editor, popup, { 6, 400 }); // on the dimmed margin
    EXPECT_FALSE (popup.isVisible());
}
