/*
 * Exercises the popup that lists the modulation routes of one knob. The tests write route rows
 * straight into the processor's state tree, open the popup against a plain anchor component, and
 * then call its callbacks as a user's clicks and drags would. An edit goes from the popup to the
 * editor, which writes it to the tree as an undoable step, or queues it while the state lock is
 * held elsewhere and applies it on a later runOrRetry. The popup's rows and height follow on the
 * next refresh or opening.
 */
#include "modulation/AssignmentState.h"
#include "support/HostHoldsState.h"
#include "support/ProcessorFixture.h"
#include "ui/PluginEditor.h"

#include <future>
#include <thread>

namespace
{
namespace state = marlume::modulation::assignment_state;
using marlume::modulation::TargetID;

class KnobConnectionsPopupTest : public marlume::test::ProcessorFixture
{
protected:
    std::unique_ptr<MARLUMEAudioProcessorEditor> editor {
        dynamic_cast<MARLUMEAudioProcessorEditor*> (processor->createEditor())
    };
    juce::Component anchor;

    void SetUp() override
    {
        auto tree = processor->getParameterState().state;
        // A ValueTree is a handle to shared data, so this empties the processor's own routes and
        // the rows added by a test count from 0. The null undo manager keeps the removal out of
        // the history.
        tree.removeChild (state::getRoot (tree), nullptr);
        editor->getContent().addAndMakeVisible (anchor);
        processor->getUndoManager().clearUndoHistory();
    }

    void TearDown() override { editor->getContent().removeChildComponent (&anchor); }

    juce::ValueTree addRoute (int source, int target, float amount)
    {
        auto tree = processor->getParameterState().state;
        auto root = state::getOrCreateRoot (tree, nullptr);
        // Asking for the index one past the last row appends a new one.
        auto row = state::ensureRow (root, root.getNumChildren(), nullptr);
        // Written without an undo manager, so that undo in a test reverts the edit being tested
        // and not this preparation. The returned row is a live handle through which later changes
        // can be read.
        state::setRowProperties (row, source, target, amount, 1, true, nullptr);
        return row;
    }

    juce::Rectangle<int> openAt (juce::Rectangle<int> control, int target)
    {
        anchor.setBounds (control);
        editor->showKnobConnections (TargetID (target), anchor);
        return editor->getExpansionEditorHost()->getPanelBounds();
    }
};
} // namespace

TEST_F (KnobConnectionsPopupTest, OpensBesideItsControlSizedForItsRows)
{
    // No routes: room for two rows.
    EXPECT_EQ (openAt ({ 0, 100, 60, 60 }, 30), juce::Rectangle<int> (16, 170, 476, 208));
    auto* popup = editor->getKnobConnectionsEditor();
    ASSERT_NE (popup, nullptr);
    EXPECT_TRUE (editor->getExpansionEditorHost()->shows (*popup));
    EXPECT_EQ (popup->getNumRows(), 0);

    for (int i = 0; i < 3; ++i)
        addRoute (4 + i, 30, 0.2f);
    // The top is 10 pixels below the control: 100 + 60 + 10 = 170. The third row adds 38 to the
    // two-row height of 208, giving 246.
    EXPECT_EQ (openAt ({ 300, 100, 60, 60 }, 30), juce::Rectangle<int> (214, 170, 476, 246));
    EXPECT_EQ (openAt ({ 900, 100, 60, 60 }, 30).getX(), 668);
    EXPECT_EQ (popup->getTitle(), juce::String (marlume::modulation::getTargetTable()[30].label).toUpperCase());

    // Twelve routes: the list scrolls in the largest popup.
    for (int i = 0; i < 12; ++i)
        addRoute (i, 23, 0.1f);
    // Twelve rows would need 208 + 10 * 38 = 588, but the height stops at 436, enough for eight.
    // From a top of 373 the panel would end at 809, so it moves up by 75 to 298 and ends at 734.
    EXPECT_EQ (openAt ({ 20, 20, 40, 40 }, 23), juce::Rectangle<int> (668, 373 - (373 + 436 - 734), 476, 436));
    EXPECT_EQ (popup->getTitle(), "F1 CUTOFF");
    EXPECT_EQ (popup->getNumRows(), 12);
    EXPECT_GT (popup->getViewport().getViewedComponent()->getHeight(), popup->getViewport().getHeight());
    openAt ({ 20, 20, 40, 40 }, 912);
    EXPECT_EQ (popup->getTitle(), "F2 CUTOFF");
}

TEST_F (KnobConnectionsPopupTest, RowEditsAreUndoableStepsAndTheListFollows)
{
    auto first = addRoute (4, 30, 0.2f);
    addRoute (5, 30, 0.4f);
    openAt ({ 300, 100, 60, 60 }, 30);
    auto* popup = editor->getKnobConnectionsEditor();
    ASSERT_EQ (popup->getNumRows(), 2);
    auto& undo = processor->getUndoManager();

    // The last argument opens a new undo step and the move after it joins that step. One undo
    // therefore returns to 0.2, the value before the drag, and not to 0.6.
    popup->onCommit (first, 0.6f, true, false, true);  // drag start
    popup->onCommit (first, 0.7f, true, false, false); // drag moves
    EXPECT_FLOAT_EQ (state::getAmount (first, 0.0f), 0.7f);
    EXPECT_EQ (undo.getUndoDescription(), "Edit connection");
    ASSERT_TRUE (undo.undo());
    EXPECT_FLOAT_EQ (state::getAmount (first, 0.0f), 0.2f);

    popup->getRow (1)->getDeleteButton().onClick();
    EXPECT_EQ (undo.getUndoDescription(), "Delete connection");
    popup->refresh();
    EXPECT_EQ (popup->getNumRows(), 1);
    // One row is left, but the height doesn't fall below the room for two.
    EXPECT_EQ (editor->getExpansionEditorHost()->getPanelBounds().getHeight(), 208);

    // Busy: nothing written now, the edit lands at a later frame; a row that
    // changed route meanwhile is never written.
    {
        // While the lock is held elsewhere, onCommit must return without waiting and leave the
        // edit in the queue.
        marlume::test::HostHoldsState host (processor->getStateLock());
        popup->onCommit (first, -0.5f, false, false, true);
        EXPECT_FLOAT_EQ (state::getAmount (first, 0.0f), 0.2f);
        host.release();
    }
    EXPECT_EQ (editor->getPendingEditCount(), 1u);
    // The job itself does nothing; the call is made because it also runs the edits that are still
    // waiting.
    editor->runOrRetry ([] { return true; });
    EXPECT_EQ (editor->getPendingEditCount(), 0u);
    EXPECT_FLOAT_EQ (state::getAmount (first, 0.0f), -0.5f);
    EXPECT_FALSE (state::isEnabled (first, true));

    {
        marlume::test::HostHoldsState host (processor->getStateLock());
        popup->onCommit (first, 0.9f, true, false, true);
        host.release();
    }
    // The handle still points to the same row, but its source is now 9 instead of 4. The queued
    // 0.9 must be dropped, which shows as an empty queue with the amount still at -0.5.
    first.setProperty (state::sourceProperty, 9, nullptr); // reused for another route
    editor->runOrRetry ([] { return true; });
    EXPECT_EQ (editor->getPendingEditCount(), 0u);
    EXPECT_FLOAT_EQ (state::getAmount (first, 0.0f), -0.5f);
}

TEST_F (KnobConnectionsPopupTest, OpenInMatrixSelectsTheRowsRouteOrFiltersByTheKnobsTarget)
{
    // Aimed at another target, so this row 0 must vanish under the filter for target 30 and return
    // when the filters are cleared.
    addRoute (4, 24, 0.3f);
    auto second = addRoute (5, 30, 0.2f);
    addRoute (6, 30, 0.4f);
    openAt ({ 300, 100, 60, 60 }, 30);
    auto* popup = editor->getKnobConnectionsEditor();
    ASSERT_EQ (popup->getNumRows(), 2);
    auto* matrix = editor->getModMatrix();
    ASSERT_NE (matrix, nullptr);

    // The footer button: the matrix shows the knob's routes only.
    popup->getOpenInMatrixButton().onClick();
    EXPECT_EQ (editor->getCurrentPage(), 3);
    EXPECT_FALSE (editor->getExpansionEditorHost()->isVisible());
    EXPECT_EQ (matrix->getVisibleRows(), std::vector<int> ({ 1, 2 }));

    // A row's open button: that route, selected with the filters cleared.
    openAt ({ 300, 100, 60, 60 }, 30);
    ASSERT_NE (popup->getRow (0), nullptr);
    // Row 0 of the popup is row 1 of the matrix, since the popup leaves out the route to target
    // 24.
    popup->getRow (0)->getOpenButton().onClick();
    EXPECT_EQ (editor->getCurrentPage(), 3);
    EXPECT_EQ (matrix->getVisibleRows(), std::vector<int> ({ 0, 1, 2 }));
    EXPECT_EQ (matrix->getSelectedTarget(), 30);
    // Rows 1 and 2 share target 30, so only the source, 5 against 6, proves that the right one was
    // selected.
    EXPECT_EQ (matrix->getSelectedSource(), state::getSourceIndex (second, -1));
}
