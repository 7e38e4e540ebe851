/*
 * Opens the editor's popups in a focused window and checks which part reacts. The first test reads
 * the keyboard focus after each kind of popup is shown. The second adds routes to the processor's
 * state and compares the authoring editor's connection count while it is shown, replaced and
 * hidden with its host.
 */
#include "modulation/AssignmentState.h"
#include "support/ProcessorFixture.h"
#include "support/WindowFocus.h"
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
        // A component has keyboard focus only while its window does, so the focus checks need this
        // wait.
        marlume::test::waitForWindowFocus (*editor);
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

    // With {} in place of a button text the popup is a notice, and focus is expected on the
    // confirm button instead of on cancel.
    confirmation.show ("Export failed", "The folder is read-only.", {}, [] (bool) {});
    EXPECT_TRUE (confirmation.getConfirmButton().hasKeyboardFocus (false));
    confirmation.finish (false);

    auto& host = *editor->getExpansionEditorHost();
    editor->showPerformanceSourceEditor();
    // Passing true also accepts focus on a child of the host.
    EXPECT_TRUE (host.hasKeyboardFocus (true)) << "Escape reaches the host";
}

TEST_F (ExpansionPopupOnScreen, OnlyTheShownAuthoringEditorRefreshesWithTheFrame)
{
    ASSERT_NE (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay(), nullptr) << "no display";
    auto editor = openOnScreen();
    editor->showPresetAuthoringEditor (false);
    // This reference is read again after another editor has taken its place, so the test relies on
    // the editor keeping the object alive.
    auto& authoring = *editor->getPresetAuthoringEditor();
    EXPECT_EQ (authoring.getShownConnectionCount(), 0);

    namespace rows = marlume::modulation::assignment_state;
    const auto addMacro1Route = [&]
    {
        auto& state = processor->getValueTreeState().state;
        auto matrix = rows::getOrCreateRoot (state, nullptr);
        // Asking for the index one past the last row appends a row. The count below is taken
        // afterwards: starting from an empty matrix, the first route gets 2 and the second 3.
        auto row = rows::ensureRow (matrix, matrix.getNumChildren(), nullptr);
        rows::setRowProperties (row, 8, 1 + matrix.getNumChildren(), 0.2f, 0, true, nullptr);
    };
    addMacro1Route();
    editor->refreshExpansionEditors();
    EXPECT_EQ (authoring.getShownConnectionCount(), 1);

    editor->showPerformanceSourceEditor(); // replaces it in the host
    addMacro1Route();
    // The state now holds one more route, yet the count must stay at 1: this refresh meets a
    // replaced editor, the next one a hidden host.
    editor->refreshExpansionEditors();
    editor->getExpansionEditorHost()->setVisible (false);
    editor->refreshExpansionEditors();
    EXPECT_EQ (authoring.getShownConnectionCount(), 1);
}
