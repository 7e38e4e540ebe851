/*
 * Drives the editor with synthetic mouse events, control changes and key presses, then compares
 * its working shape with what reached the store behind its callbacks. Nearly all tests run on
 * FakeState, whose shapes, counter and busy switch they set directly; the last one builds an
 * editor on the real processor. Clicks made with triggerClick arrive as posted messages, so a test
 * dispatches pending messages before it reads their result. Changes sent with sendNotificationSync
 * act at once. Setting selectedPoint or shape directly bypasses the controls, hence the
 * refreshControls calls that follow some of these assignments.
 */
#include "support/ProcessorFixture.h"
#include "ui/sections/CustomLfoEditor.h"
#include "ui/sections/SectionTestSupport.h"

#include "modulation/CustomLfoComposer.h"

namespace
{
using marlume::modulation::CustomLfoComposer;
using marlume::modulation::CustomLfoShape;
using marlume::ui::CustomLfoEditor;
using marlume::test::mouseOn;
using marlume::test::leftButton;
using marlume::test::rightButton;

// The processor's side as the editor sees it: four stored shapes, a state
// counter, the opened transactions, and a switch that makes writes busy.
struct FakeState
{
    std::array<CustomLfoShape, 4> shapes {};
    // The write callback leaves this number alone. A test raises it by hand to pose as a change
    // made outside the editor.
    std::uint64_t counter = 7;
    std::vector<juce::String> transactions;
    // Counts accepted writes only; a write refused while busy is not included.
    int writes = 0;
    bool busy = false;

    // The lambdas capture this object, so it must stay in place and outlive the editor that holds
    // them.
    CustomLfoEditor::Callbacks callbacks()
    {
        return { [this] (int lfo) { return shapes[(size_t) lfo]; },
                 [this] (int lfo, const CustomLfoShape& s)
                 {
                     // Refusing before anything is stored leaves shape and count untouched, and
                     // the false result is how the editor learns that its edit did not land.
                     if (busy)
                         return false;
                     ++writes;
                     shapes[(size_t) lfo] = s;
                     return true;
                 },
                 [this] (const juce::String& name)
                 {
                     if (busy)
                         return false;
                     transactions.push_back (name);
                     return true;
                 },
                 [this] { return counter; } };
    }
};

class CustomLfoEditorTest : public marlume::test::ProcessorFixture
{
protected:
    // Declared before the editor so that it is destroyed after it; the editor's callbacks point
    // into this object.
    FakeState state;
    std::unique_ptr<CustomLfoEditor> editor;

    void SetUp() override
    {
        // A shape that is off shows "Custom off" in the status line and keeps Compose inert, so
        // all four are switched on before the editor reads them.
        for (auto& s : state.shapes)
            s.enabled = true;
        editor = std::make_unique<CustomLfoEditor> (state.callbacks(), juce::Font (12.5f), juce::Font (12.5f));
        // The graph needs a size before a test asks for plotArea, since each mouse position is
        // computed from it.
        editor->setBounds (0, 0, 1160, 742);
        editor->selectLfo (0);
        editor->setVisible (true);
    }

    CustomLfoEditor::Graph& graph() { return editor->graph; }

    // Graph-local position of a shape point.
    juce::Point<float> at (float x, float y)
    {
        // Level 1 is the top edge of the plot, 0 its middle and -1 its bottom edge. Values outside
        // that range give points outside the plot, which the bend test uses to drag far past the
        // limit.
        const auto a = graph().plotArea();
        return { a.getX() + a.getWidth() * x, a.getY() + a.getHeight() / 2.0f - a.getHeight() / 2.0f * y };
    }

    // Sends two drag events, one halfway and one at the end, so that a single gesture causes more
    // than one write. The press position goes along with each later event.
    void drag (juce::Point<float> from, juce::Point<float> to, juce::ModifierKeys mods = leftButton)
    {
        graph().mouseDown (mouseOn (graph(), from, mods));
        graph().mouseDrag (mouseOn (graph(), (from + to) / 2.0f, mods, from));
        graph().mouseDrag (mouseOn (graph(), to, mods, from));
        graph().mouseUp (mouseOn (graph(), to, mods, from));
    }

    // The plain press and release come first, so a gesture begun by the press has ended when the
    // double click arrives.
    void doubleClick (juce::Point<float> p)
    {
        graph().mouseDown (mouseOn (graph(), p, leftButton));
        graph().mouseUp (mouseOn (graph(), p, leftButton));
        graph().mouseDoubleClick (mouseOn (graph(), p, leftButton, p, 2));
    }

    // The editor's working copy, which differs from the stored shape while a write is pending.
    const CustomLfoShape& shape() { return editor->shape; }
};
} // namespace

TEST_F (CustomLfoEditorTest, SelectLfoClampsAndStartsAfresh)
{
    // Makes an undo step first, so that the empty history after selectLfo is really the effect of
    // selecting.
    editor->invertButton.triggerClick();
    marlume::test::dispatchPendingMessages();
    EXPECT_TRUE (editor->undoButton.isEnabled());

    // Only points 0 to 2 count now. Point 0 keeps its default, and the end point has to sit at x =
    // 1.
    state.shapes[2].pointCount = 3;
    state.shapes[2].points[1] = { 0.5f, 1.0f, 0.0f };
    state.shapes[2].points[2] = { 1.0f, 0.0f, 0.0f };
    editor->selectLfo (2);
    EXPECT_EQ (editor->lfoIndex, 2);
    EXPECT_EQ (editor->applyButton.getButtonText(), "Apply to LFO 3");
    EXPECT_EQ (editor->statusText(), "LFO 3 / Draw / 3 points");
    EXPECT_EQ (editor->selectedPoint, 0);
    EXPECT_FALSE (editor->undoButton.isEnabled());
    EXPECT_FALSE (editor->redoButton.isEnabled());

    // Indices run from 0 to 3 while the status text counts from 1, so -1 shows "LFO 1" and 9 shows
    // "LFO 4".
    const struct { int asked, shown; } cases[] = { { -1, 0 }, { 9, 3 } };
    for (const auto& c : cases)
    {
        editor->selectLfo (c.asked);
        EXPECT_EQ (editor->lfoIndex, c.shown);
        EXPECT_TRUE (editor->statusText().startsWith ("LFO " + juce::String (c.shown + 1) + " /"));
    }

    // LFO 2 still holds the default shape, which has five points.
    editor->selectLfo (1);
    EXPECT_EQ (editor->statusText(), "LFO 2 / Draw / 5 points");
    editor->enableToggle.setToggleState (false, juce::sendNotificationSync);
    EXPECT_EQ (editor->statusText(), "LFO 2 / Custom off / 5 points");
}

TEST_F (CustomLfoEditorTest, AGestureIsOneStepAndOneTransaction)
{
    // Point 1 starts at (0.25, 1). On the 1/8 grid 0.3 * 8 = 2.4 rounds back to 0.25 and level 0.5
    // is kept, so this gesture changes the level alone.
    drag (at (0.25f, 1.0f), at (0.3f, 0.5f));
    EXPECT_EQ (editor->undoHistory.size(), 1u);
    EXPECT_EQ (state.transactions, std::vector<juce::String> { "Edit custom LFO" });
    EXPECT_GE (state.writes, 2) << "every drag event is written";
    EXPECT_TRUE (state.shapes[0].hasSameShapeAs (shape()));

    editor->undo();
    // Slot 1 was never edited, so it serves as the default shape that Undo has to bring back.
    EXPECT_TRUE (state.shapes[0].hasSameShapeAs (CustomLfoShape { state.shapes[1] }));
    EXPECT_EQ (state.transactions.back(), "Undo custom LFO");
    editor->redo();
    EXPECT_EQ (state.transactions.back(), "Redo custom LFO");
    EXPECT_FLOAT_EQ (shape().points[1].y, 0.5f);

    // 70 edits keep the 64 newest steps; a new edit empties Redo.
    for (int i = 0; i < 70; ++i)
        editor->invertButton.triggerClick();
    // Delivers all 70 queued clicks in one go.
    marlume::test::dispatchPendingMessages();
    // The redone drag is still in the history, so 1 + 70 = 71 steps were made and the 7 oldest are
    // gone.
    EXPECT_EQ (editor->undoHistory.size(), 64u);
    editor->undo();
    EXPECT_EQ (editor->redoHistory.size(), 1u);
    editor->invertButton.triggerClick();
    marlume::test::dispatchPendingMessages();
    EXPECT_TRUE (editor->redoHistory.empty());
}

TEST_F (CustomLfoEditorTest, SlidersClampLinkAndDelete)
{
    // A typed position beyond the neighbour stops 0.001 inside it.
    editor->selectedPoint = 1;
    // Assigning selectedPoint does not move the sliders; this brings them in line with the new
    // selection.
    editor->refreshControls();
    // The slider counts in percent, so 80 asks for x = 0.8. Point 2 lies at 0.5, which limits the
    // result to 0.5 - 0.001 = 0.499.
    editor->positionSlider.setValue (80.0, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (shape().points[1].x, 0.499f);
    editor->positionSlider.setValue (-5.0, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (shape().points[1].x, 0.001f);

    // Neighbours closer than 0.002 (a composed shape): no crossed clamp.
    editor->selectedPoint = 1;
    // Set directly on the working shape, as dragging would not allow such a gap. The lower limit
    // becomes 0 + 0.001 and the upper 2/1024 - 0.001 = 0.00095, so the limits cross and the point
    // has to stay where it is.
    editor->shape.points[1].x = 1.0f / 1024.0f;
    editor->shape.points[2].x = 2.0f / 1024.0f;
    editor->positionSlider.setValue (50.0, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (shape().points[1].x, 1.0f / 1024.0f);

    // Link ends both ways.
    editor->selectLfo (0);
    // Point 4 is the last of the five. The default shape links its ends, so a level set on either
    // end must show up on the other.
    editor->selectedPoint = 4;
    editor->refreshControls();
    editor->levelSlider.setValue (40.0, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (shape().points[0].y, 0.4f);
    editor->selectedPoint = 0;
    editor->levelSlider.setValue (-30.0, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (shape().points[4].y, -0.3f);
    EXPECT_FALSE (editor->positionSlider.isEnabled()) << "end points keep their x";

    // Deleting the middle of three points selects point 0.
    editor->applyTemplate (1);
    editor->selectedPoint = 1;
    editor->refreshControls();
    editor->deleteButton.triggerClick();
    marlume::test::dispatchPendingMessages();
    EXPECT_EQ (shape().pointCount, 2);
    EXPECT_EQ (editor->selectedPoint, 0);
    // Point 0 is selected now, so this asks for the removal of an end.
    editor->removePoint();
    EXPECT_EQ (shape().pointCount, 2) << "end points stay";
}

TEST_F (CustomLfoEditorTest, StateChangesElsewhereReloadButPendingEditsStay)
{
    editor->invertButton.triggerClick();
    marlume::test::dispatchPendingMessages();
    // The counter has not moved since the editor last read it, so the refresh must not reload,
    // which would clear the history.
    editor->refreshFromState();
    EXPECT_EQ (editor->undoHistory.size(), 1u) << "its own write is no outside change";

    // A preset load: new counter, new shape.
    editor->setComposing (true);
    state.counter++;
    state.shapes[0] = CustomLfoComposer::templateShape (2);
    editor->refreshFromState();
    EXPECT_TRUE (shape().hasSameShapeAs (state.shapes[0]));
    EXPECT_TRUE (editor->undoHistory.empty());
    EXPECT_FALSE (editor->composing);
    // An outside reload leaves no point selected, unlike selectLfo, which selects point 0.
    EXPECT_EQ (editor->selectedPoint, -1);

    // Busy: the edit and its step are kept and retried until they land.
    editor->selectLfo (0);
    // Done while writes still land. It adds the first of the two steps counted below; the invert
    // made while busy is the second.
    editor->enableToggle.setToggleState (true, juce::sendNotificationSync);
    state.busy = true;
    // A copy, not a reference, so that it keeps the stored shape from before the refused write.
    const auto before = state.shapes[0];
    editor->invertButton.triggerClick();
    marlume::test::dispatchPendingMessages();
    EXPECT_TRUE (editor->writePending);
    // This refresh retries the pending write and is refused again, as the store is still busy.
    editor->refreshFromState();
    EXPECT_TRUE (state.shapes[0].hasSameShapeAs (before));
    EXPECT_FALSE (shape().hasSameShapeAs (before)) << "the frame reload keeps the pending edit";
    EXPECT_EQ (editor->undoHistory.size(), 2u);

    state.busy = false;
    // The retry lands now. It completes the step already recorded, so the history stays at two.
    editor->refreshFromState();
    EXPECT_FALSE (editor->writePending);
    EXPECT_TRUE (state.shapes[0].hasSameShapeAs (shape()));
    EXPECT_EQ (editor->undoHistory.size(), 2u);
    EXPECT_EQ (state.transactions.back(), "Edit custom LFO");
}

TEST_F (CustomLfoEditorTest, KeysAndOutsidePressHide)
{
    editor->invertButton.triggerClick();
    marlume::test::dispatchPendingMessages();
    // commandModifier is Command on macOS and Ctrl elsewhere, so the same test covers the
    // platform's usual shortcut.
    EXPECT_TRUE (editor->keyPressed (juce::KeyPress ('z', juce::ModifierKeys::commandModifier, 0)));
    EXPECT_TRUE (editor->undoHistory.empty());
    EXPECT_TRUE (editor->keyPressed (juce::KeyPress ('Z', juce::ModifierKeys::commandModifier | juce::ModifierKeys::shiftModifier, 0)));
    EXPECT_EQ (editor->undoHistory.size(), 1u);
    // Returning false tells JUCE that the key was not used, so it can go on to other components.
    EXPECT_FALSE (editor->keyPressed (juce::KeyPress ('q')));

    const auto panel = editor->panelBounds;
    editor->mouseDown (mouseOn (*editor, panel.getCentre().toFloat(), leftButton));
    EXPECT_TRUE (editor->isVisible());
    // This point is inside the editor but left of the panel, and a press there closes the editor.
    editor->mouseDown (mouseOn (*editor, { 5.0f, 100.0f }, leftButton));
    EXPECT_FALSE (editor->isVisible());

    editor->setVisible (true);
    EXPECT_TRUE (editor->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
    EXPECT_FALSE (editor->isVisible());
}

TEST_F (CustomLfoEditorTest, GraphDragsSnapAndBend)
{
    // Grid 1/8: (0.33, 0.40) lands on (0.375, 0.375); Shift bypasses it.
    drag (at (0.25f, 1.0f), at (0.33f, 0.40f));
    // 0.33 * 8 = 2.64 rounds to 3 and 0.40 * 8 = 3.2 rounds to 3, and 3 / 8 = 0.375 on both axes.
    EXPECT_FLOAT_EQ (shape().points[1].x, 0.375f);
    EXPECT_FLOAT_EQ (shape().points[1].y, 0.375f);
    drag (at (0.375f, 0.375f), at (0.33f, 0.40f), leftButton.withFlags (juce::ModifierKeys::shiftModifier));
    // Unsnapped values travel through graph coordinates and back, so they are compared with a
    // tolerance.
    EXPECT_NEAR (shape().points[1].x, 0.33f, 0.002f);
    EXPECT_NEAR (shape().points[1].y, 0.40f, 0.005f);

    // Grid Off snaps no level; an end keeps its x.
    editor->gridBox.setSelectedId (1, juce::sendNotificationSync);
    drag (at (1.0f, 0.0f), at (0.8f, 0.41f));
    EXPECT_EQ (shape().points[4].x, 1.0f);
    EXPECT_NEAR (shape().points[4].y, 0.41f, 0.005f);
    EXPECT_EQ (shape().points[0].y, shape().points[4].y) << "linked";

    // A flat segment is never grabbed.
    editor->applyTemplate (5);
    // Counted after applyTemplate, which adds a step of its own.
    const auto steps = editor->undoHistory.size();
    drag (at (0.5f, 0.0f), at (0.5f, 0.5f));
    EXPECT_EQ (shape().points[0].curve, 0.0f);
    EXPECT_EQ (editor->undoHistory.size(), steps);
    EXPECT_EQ (editor->selectedPoint, -1);

    // A rising segment dragged down gets a positive curve within 1.
    editor->applyTemplate (2);
    drag (at (0.5f, 0.0f), at (0.5f, -0.6f));
    EXPECT_GT (shape().points[0].curve, 0.0f);
    // The first drag bent the segment, so it no longer passes through level 0; the press takes its
    // current level from valueAt. Level -40 is far outside the plot and forces the curve against
    // its limit.
    drag (at (0.5f, (float) shape().valueAt (0.5)), at (0.5f, -40.0f));
    EXPECT_EQ (shape().points[0].curve, 1.0f);
    EXPECT_EQ (editor->graph.segmentAt (at (0.5f, 0.9f)), -1) << "far from the curve";
}

TEST_F (CustomLfoEditorTest, GraphInsertsAndRemovesPoints)
{
    // 0.626 * 8 = 5.008 rounds to 5, giving 0.625. Points 0 to 2 lie at 0, 0.25 and 0.5, so the
    // new point takes index 3.
    doubleClick (at (0.626f, 0.0f)); // grid 1/8 snaps it onto 0.625
    ASSERT_EQ (shape().pointCount, 6);
    EXPECT_FLOAT_EQ (shape().points[3].x, 0.625f);
    EXPECT_EQ (editor->selectedPoint, 3);

    // Snapping is switched off so that the next click is judged at its own position: 0.6258 is
    // 0.0008 from the point at 0.625, too close for another one.
    editor->gridBox.setSelectedId (1, juce::sendNotificationSync);
    doubleClick (at (0.6258f, 0.9f)); // within 0.002 of 0.625
    EXPECT_EQ (shape().pointCount, 6);

    // Snapping is on again. The click's level of -0.5 keeps it away from the existing point at
    // level 1, so only the shared x stands in the way.
    editor->gridBox.setSelectedId (2, juce::sendNotificationSync);
    doubleClick (at (0.26f, -0.5f)); // snaps onto 0.25, taken
    EXPECT_EQ (shape().pointCount, 6);

    // Right-click removes interior points only.
    graph().mouseDown (mouseOn (graph(), at (0.625f, 0.0f), rightButton));
    EXPECT_EQ (shape().pointCount, 5);
    graph().mouseDown (mouseOn (graph(), at (0.0f, 0.0f), rightButton));
    EXPECT_EQ (shape().pointCount, 5);

    // A full shape takes no more points.
    auto full = CustomLfoComposer::bake (CustomLfoComposer::templateShape (6), CustomLfoComposer::templateShape (4),
                                         { 2, 0.7f, 0.13f, 0.37f });
    // The refusal below means something only if the baked shape really fills all 32 points.
    ASSERT_EQ (full.pointCount, 32);
    state.shapes[1] = full;
    editor->selectLfo (1);
    editor->gridBox.setSelectedId (1, juce::sendNotificationSync);
    doubleClick (at (0.5f, 0.95f));
    EXPECT_EQ (shape().pointCount, 32);
}

TEST_F (CustomLfoEditorTest, TemplatesAndCompose)
{
    editor->shapeBox.setSelectedId (2, juce::sendNotificationSync);
    EXPECT_EQ (shape().pointCount, 2);
    EXPECT_FALSE (shape().linked);
    EXPECT_TRUE (shape().enabled);
    // The box goes back to no selection after each choice. A JUCE combo box sends no change when
    // the same id is set again, so otherwise the same template could not be chosen twice in a row.
    EXPECT_EQ (editor->shapeBox.getSelectedId(), 0);
    EXPECT_EQ (editor->shapeBox.getText(), "");

    // Compose shows the preview, takes no input, and Cancel writes nothing.
    const auto writes = state.writes;
    editor->composeTab.triggerClick();
    marlume::test::dispatchPendingMessages();
    ASSERT_TRUE (editor->composing);
    EXPECT_FALSE (editor->graph.isEnabled());
    EXPECT_TRUE (editor->plotResult.isVisible());
    EXPECT_EQ (editor->statusText(), "LFO 1 / Compose / " + juce::String (editor->composed.pointCount) + " points");
    editor->cancelButton.triggerClick();
    marlume::test::dispatchPendingMessages();
    EXPECT_FALSE (editor->composing);
    EXPECT_EQ (state.writes, writes);

    // Apply, then Undo restores the shape from before.
    const auto before = shape();
    editor->setComposing (true);
    editor->mixSlider.setValue (100.0, juce::sendNotificationSync);
    editor->applyButton.triggerClick();
    marlume::test::dispatchPendingMessages();
    EXPECT_FALSE (editor->composing);
    EXPECT_TRUE (state.shapes[0].hasSameShapeAs (editor->composed));
    // Compose is entered again so that Undo has a mode to leave.
    editor->setComposing (true);
    editor->undo();
    EXPECT_FALSE (editor->composing) << "undo returns to Draw";
    EXPECT_TRUE (state.shapes[0].hasSameShapeAs (before));

    // Custom off: Compose stays inert.
    editor->enableToggle.setToggleState (false, juce::sendNotificationSync);
    editor->setComposing (true);
    EXPECT_FALSE (editor->composing);
    EXPECT_FALSE (editor->composeTab.isEnabled());
}

// Uses the real processor, because a value that came back different from storage would look like
// an outside change. The reload would then clear the undo history, so the step counts reveal a
// lossy round trip.
TEST_F (CustomLfoEditorTest, EditsReadBackEqualFromTheProcessor)
{
    CustomLfoEditor real (*processor, juce::Font (12.5f), juce::Font (12.5f));
    real.setBounds (0, 0, 1160, 742);
    real.selectLfo (1);
    real.setVisible (true);
    real.enableToggle.setToggleState (true, juce::sendNotificationSync);

    // Refreshes before counting, so a reload caused by the last edit shows up as a history that is
    // too short.
    const auto steps = [&real]
    {
        real.refreshFromState();
        return real.undoHistory.size();
    };

    for (int id = 1; id <= CustomLfoComposer::numTemplates; ++id)
    {
        real.applyTemplate (id);
        // The enable toggle above made the first step, hence id + 1: two steps after the first
        // template, three after the second.
        EXPECT_EQ (steps(), (size_t) id + 1) << CustomLfoComposer::templateName (id);
    }

    for (const bool linked : { true, false })
    {
        real.linkToggle.setToggleState (linked, juce::sendNotificationSync);
        real.selectedPoint = 0;
        real.refreshControls();
        real.curveSlider.setValue (-45.0, juce::sendNotificationSync);
        const auto before = steps();
        EXPECT_GT (before, 0u);
        // Index 1 is the LFO selected above, and both link settings must read back the same shape.
        EXPECT_TRUE (processor->getCustomLfoShape (1).hasSameShapeAs (real.shape)) << linked;
    }

    real.setComposing (true);
    real.phaseSlider.setValue (13.0, juce::sendNotificationSync);
    real.applyButton.triggerClick();
    marlume::test::dispatchPendingMessages();
    const auto afterApply = steps();
    EXPECT_GT (afterApply, 0u);
    EXPECT_TRUE (processor->getCustomLfoShape (1).hasSameShapeAs (real.shape));
}
