#include "support/ProcessorFixture.h"
#include "ui/PluginEditor.h"

// The popups on a real display (run through with_display.sh): the keyboard
// focus of a confirmation, and the frame refresh of the popup on screen.
class ExpansionPopupOnScreen : public marlume::test::ProcessorFixture
{
protected:
    std::unique_ptr<MARLUMEAudioProcessorEditor> openOnScreen()
    {
        std::unique_ptr<MARLUMEAudioProcessorEditor> editor (dynamic_cast<MARLUMEAudioProcessorEditor*> (processor->createEditor()));
        editor->setVisible (true);
        editor->addToDesktop (juce::ComponentPeer::windowHasTitleBar);
        return editor;
    }
};

TEST_F (ExpansionPopupOnScreen, FocusGoesToCancelOrToTheNoticesButton)
{
    ASSERT_NE (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay(), nullptr) << "no display";
    auto editor = openOnScreen();
    ASSERT_TRUE (editor->isShowing());
    auto& confirmation = *editor->getExpansionConfirmation();

    confirmation.show ("Clear rack", "Remove every effect?", "Clear", [] (bool) {});
    EXPECT_TRUE (confirmation.getCancelButton().hasKeyboardFocus (false));
    confirmation.finish (false);

    confirmation.show ("Export failed", "The folder is read-only.", {}, [] (bool) {});
    EXPECT_TRUE (confirmation.getConfirmButton().hasKeyboardFocus (false));
    confirmation.finish (false);

    auto& host = *editor->getExpansionEditorHost();
    editor->showPerformanceSourceEditor();
    EXPECT_TRUE (host.hasKeyboardFocus (true)) << "Escape reaches the host";
}

TEST_F (ExpansionPopupOnScreen, OnlyTheShownAuthoringEditorRefreshesWithTheFrame)
{
    ASSERT_NE (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay(), nullptr) << "no display";
    auto editor = openOnScreen();
    auto& authoring = *editor->getPresetAuthoringEditor();
    editor->showPresetAuthoringEditor (false);
    const auto updates = authoring.getUpdateCount();
    editor->refreshExpansionEditors();
    EXPECT_EQ (authoring.getUpdateCount(), updates + 1);

    editor->showPerformanceSourceEditor(); // replaces it in the host
    editor->refreshExpansionEditors();
    editor->getExpansionEditorHost()->setVisible (false);
    editor->refreshExpansionEditors();
    EXPECT_EQ (authoring.getUpdateCount(), updates + 1);
}
