/*
 * Shows the panel in a real editor window, presses its buttons by calling their handlers, and
 * checks the effect outside the panel: where the host places it, what the routing matrix and the
 * undo history hold, and what the preset bar says. Captures depend on order: a parameter is moved
 * and flushed, the start is captured, it is moved again, the end is captured, and only then is
 * there a change to apply. The last test waits for real keyboard focus, since it concerns a cell
 * in the middle of being typed into.
 */
#include "modulation/AssignmentState.h"
#include "support/ProcessorFixture.h"
#include "ui/PluginEditor.h"

// The preset authoring panel as the editor shell shows it, on a real display
// (run through with_display.sh): placement by mode and view, the macro
// sources' entry, the connections list, and the preset bar after an apply.
namespace juce
{
// Declared by hand so that the focus wait below can pump the native queue itself. With true it
// returns false at once when nothing is pending, instead of blocking.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace
{
using Panel = marlume::ui::PresetAuthoringEditor;
namespace rows = marlume::modulation::assignment_state;
using Rect = juce::Rectangle<int>;

class PresetAuthoringOnScreen : public marlume::test::ProcessorFixture
{
protected:
    marlume::test::ScopedPresetFolders folders;
    // Opened by the member initialiser, so each test starts with a window. It must stay below the
    // preset folders: they are then set up before the editor is created and outlive it.
    std::unique_ptr<MARLUMEAudioProcessorEditor> editor = openOnScreen();

    std::unique_ptr<MARLUMEAudioProcessorEditor> openOnScreen()
    {
        std::unique_ptr<MARLUMEAudioProcessorEditor> opened (dynamic_cast<MARLUMEAudioProcessorEditor*> (processor->createEditor()));
        opened->setVisible (true);
        opened->addToDesktop (juce::ComponentPeer::windowHasTitleBar);
        return opened;
    }

    // Asks for the row one past the last, so each call adds a row instead of reusing one. The
    // returned tree shares its data with the matrix, so a test can read later edits through it.
    juce::ValueTree addRoute (int source, int target)
    {
        auto& state = processor->getValueTreeState().state;
        auto matrix = rows::getOrCreateRoot (state, nullptr);
        auto row = rows::ensureRow (matrix, matrix.getNumChildren(), nullptr);
        rows::setRowProperties (row, source, target, 0.25f, 0, true, nullptr);
        return row;
    }

    void move (const char* id, float normalised)
    {
        processor->getValueTreeState().getParameter (id)->setValueNotifyingHost (normalised);
        // Parameter values otherwise reach the tree on a timer. Flushing here lets code that reads
        // the tree straight afterwards see the move.
        processor->getValueTreeState().copyState(); // the parameter state's own flush
    }

    Panel& panel() { return *editor->getPresetAuthoringEditor(); }
    Rect placed() { return editor->getExpansionEditorHost()->getPanelBounds(); }
    juce::String barText() { return editor->getPresetBar().nameButton.label; }
};

TEST_F (PresetAuthoringOnScreen, OnePanelServesBothModesAtTheirPlaces)
{
    ASSERT_NE (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay(), nullptr) << "no display";
    editor->showPresetAuthoringEditor (false);
    auto* first = &panel();
    EXPECT_EQ (placed(), Rect (161, 87, 552, 316));
    first->captureTab.onClick(); // the panel asks to be placed again
    // The Capture view grows upwards by 7 pixels: 87 + 316 and 80 + 323 both end at y = 403.
    EXPECT_EQ (placed(), Rect (161, 80, 552, 323));
    first->captureStartButton.onClick();
    ASSERT_TRUE (first->startSnapshot.state.isValid());

    editor->showPresetAuthoringEditor (true);
    // The address is compared because the captures live in the panel; a second panel for the other
    // mode would start without them.
    EXPECT_EQ (&panel(), first);
    EXPECT_EQ (placed(), Rect (220, 90, 720, 545));
    editor->showPresetAuthoringEditor (false);
    EXPECT_TRUE (panel().startSnapshot.state.isValid()) << "captures survive mode switches";
    EXPECT_TRUE (panel().captureView);

    // Macro 3 chosen while its Capture view shows: its Connections view.
    panel().macroButtons[2].onClick();
    // Macro n is source n + 7, so 10 selects macro 3 and 11 macro 4. Macro 3 is already selected
    // here, so leaving the Capture view cannot depend on the selection changing.
    editor->editModulationSource (10);
    EXPECT_EQ (panel().selectedMacro, 3);
    EXPECT_FALSE (panel().captureView);
    EXPECT_EQ (placed(), Rect (161, 87, 552, 316));
    editor->editModulationSource (11);
    EXPECT_EQ (panel().selectedMacro, 4);
}

TEST_F (PresetAuthoringOnScreen, TheConnectionsListFollowsTheRoutesAndEditsThroughTheProcessor)
{
    ASSERT_NE (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay(), nullptr) << "no display";
    const auto route = addRoute (8, 1);
    editor->showPresetAuthoringEditor (false);
    EXPECT_EQ (panel().connectionCount(), 1) << "showing refreshes the list";
    addRoute (8, 2);
    editor->refreshExpansionEditors();
    EXPECT_EQ (panel().getShownConnectionCount(), 2);

    auto& undo = processor->getUndoManager();
    // Emptied so that the description and the step count below belong to the macro edit alone.
    undo.clearUndoHistory();
    editor->editMacroConnection (route, 0.5f, true, false, true);
    EXPECT_EQ (undo.getUndoDescription(), "Edit Macro connection");
    EXPECT_FLOAT_EQ ((float) route["amount"], 0.5f);

    // The removed row lives on detached because route still refers to it. This gives the call
    // below a stale row whose amount must stay at 0.5, not become 0.1.
    rows::getRoot (processor->getValueTreeState().state).removeChild (route, nullptr);
    // Counted as well as the descriptions, since a write could join the open transaction without
    // adding a new entry.
    const auto steps = undo.getNumActionsInCurrentTransaction();
    editor->editMacroConnection (route, 0.1f, false, false, true);
    EXPECT_EQ (undo.getUndoDescriptions().size(), 1) << "a row gone from the matrix opens no step";
    EXPECT_EQ (undo.getNumActionsInCurrentTransaction(), steps);
    EXPECT_FLOAT_EQ ((float) route["amount"], 0.5f);
}

TEST_F (PresetAuthoringOnScreen, ThePresetBarFollowsTheApply)
{
    ASSERT_NE (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay(), nullptr) << "no display";
    ASSERT_TRUE (processor->getPresetOperations().saveUserPreset ("Glass", "Keys", {}).wasOk());
    editor->setCurrentPresetName ("Glass", processor->getPresetOperations().getCurrentPresetInfo().id, false);
    ASSERT_EQ (barText(), "Glass");

    editor->showPresetAuthoringEditor (false);
    panel().captureTab.onClick();
    move ("filter_resonance", 0.2f);
    panel().captureStartButton.onClick();
    move ("filter_resonance", 0.7f);
    panel().captureEndButton.onClick();
    // Set back to unmodified after the parameter moves, so that the star expected below comes from
    // the apply.
    editor->setCurrentPresetName ("Glass", processor->getPresetOperations().getCurrentPresetInfo().id, false);
    panel().applyButton.onClick();
    EXPECT_EQ (panel().statusLabel.getText(), "Applied");
    EXPECT_EQ (barText(), "Glass *");

    // In this mode the result is applied under the name typed in, so the bar takes that name and
    // shows no star.
    editor->showPresetAuthoringEditor (true);
    panel().captureOriginalButton.onClick();
    panel().sectionToggles[1].setToggleState (true, juce::sendNotification);
    panel().generateButton.onClick();
    panel().nameEditor.setText ("Glass 2", false);
    panel().applyButton.onClick();
    EXPECT_EQ (panel().statusLabel.getText(), "Applied");
    EXPECT_EQ (barText(), "Glass 2");

    // A refused apply (the source's own name) leaves the bar's flag as it was.
    panel().captureOriginalButton.onClick();
    panel().generateButton.onClick();
    panel().nameEditor.setText ("Glass 2", false);
    panel().applyButton.onClick();
    EXPECT_NE (panel().statusLabel.getText(), "Applied");
    EXPECT_EQ (barText(), "Glass 2");
}

TEST_F (PresetAuthoringOnScreen, ARefreshKeepsTheTextBeingTyped)
{
    ASSERT_NE (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay(), nullptr) << "no display";
    editor->showPresetAuthoringEditor (false);
    panel().captureTab.onClick();
    move ("filter_resonance", 0.2f);
    panel().captureStartButton.onClick();
    move ("filter_resonance", 0.7f);
    panel().captureEndButton.onClick();
    // Only filter_resonance differs between the captures, 0.2 against 0.7, so the table has one
    // row and the lookup of row 0 below is unambiguous.
    ASSERT_EQ (panel().targets.size(), 1u);

    auto* cell = dynamic_cast<Panel::CaptureCell<juce::TextEditor>*> (panel().targetTable.getCellComponent (3, 0));
    ASSERT_NE (cell, nullptr);
    auto& text = cell->control;
    // The window manager grants the window focus in its own time: on a busy
    // machine that can take a while.
    const auto giveUpAt = juce::Time::getMillisecondCounter() + 10000;
    text.grabKeyboardFocus();
    while (! text.hasKeyboardFocus (true) && juce::Time::getMillisecondCounter() < giveUpAt)
    {
        // Focus arrives as a native event, so nothing would change without pumping the queue. The
        // loop sleeps only when the queue is empty, and asks for focus again each round in case
        // the window was not yet ready for the last request.
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (5);
        text.grabKeyboardFocus();
    }
    ASSERT_TRUE (text.hasKeyboardFocus (true));
    // Set without a change message, as text still being typed. The content update, the row repaint
    // and the direct cell refresh that follow must each leave it alone.
    text.setText ("12", false);
    panel().targetTable.updateContent();
    panel().targetTable.repaintRow (0);
    // The arguments are row then column, the reverse of getCellComponent above. Passing the
    // existing cell asks for an update in place.
    panel().refreshComponentForCell (0, 3, false, cell);
    EXPECT_EQ (text.getText(), "12");

    // Focus leaves the cell (JUCE posts the message): the text is committed and reformatted.
    text.onFocusLost();
    EXPECT_NE (text.getText(), "12");
    // The stored start is normalised, so it goes through the parameter's range before it is
    // formatted; the cell must show exactly what the editor's shared formatter gives.
    EXPECT_EQ (text.getText(), editor->getDepthFormatter().parameterValueText (
                                   "filter_resonance", processor->getValueTreeState().getParameter ("filter_resonance")->convertFrom0to1 (panel().targets[0].start)));
}
} // namespace
