/*
 * Drives the performance source editor through its child controls, graph and keyboard, and checks
 * what it shows, stores and can undo. The fixture plays the window around the editor: its
 * callbacks count transactions, collect settings and chosen sources, and keep the curve tree under
 * a root with an undo manager of its own. The tests compare these records with the editor's
 * separate history to tell one gesture from several. Curve state leaves through a callback and
 * returns through setCurveEditorState, where an unchanged tree must keep the history and an
 * altered one is applied.
 */
#include "ui/sections/PerformanceSourceEditor.h"

#include "SectionTestSupport.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
using marlume::test::leftButton;
using marlume::test::mouseOn;
using marlume::ui::PerformanceSourceEditor;
using Settings = PerformanceSourceEditor::Settings;

// Searches direct children by name and then by type, so a child that shares the name but has
// another type is passed over.
template <typename Type>
Type& child (juce::Component& parent, const juce::String& name)
{
    for (auto* c : parent.getChildren())
        if (c->getName() == name)
            if (auto* typed = dynamic_cast<Type*> (c))
                return *typed;
    ADD_FAILURE() << "no child " << name;
    // ADD_FAILURE only records the failure. The function must return a reference, so with nothing
    // found it has to throw.
    throw std::runtime_error ("missing child");
}

class PerformanceEditor : public ::testing::Test
{
protected:
    PerformanceEditor()
    {
        editor.onBeginEdit = [this] { ++transactions; };
        editor.onSettingsChanged = [this] (const Settings& s) { stored.push_back (s); };
        editor.onSourceContextChanged = [this] (const PerformanceSourceEditor::SourceContext& c) { contexts.push_back (c.source); };
        editor.onCurveStateChanged = [this] (juce::ValueTree tree) {
            // What the editor window does: the given tree becomes the stored child.
            const auto old = root.getChildWithName ("performance_curve_ui");
            // An equivalent tree is dropped here, so it adds nothing to the undo manager and the
            // stored child stays the same object.
            if (old.isEquivalentTo (tree))
                return;
            // The old child goes before the new one is added, so lookup by type finds a single
            // tree. Both changes pass through the undo manager and can be undone together.
            if (old.isValid())
                root.removeChild (old, &undoManager);
            root.appendChild (tree, &undoManager);
        };
    }

    juce::ValueTree storedCurves() const { return root.getChildWithName ("performance_curve_ui"); }
    // Counts steps in the editor's own history, which is separate from undoManager below.
    size_t undoSteps() const { return editor.getHistory().getNumUndoSteps(); }

    // Declared before the editor because members are built in order and destroyed in reverse: JUCE
    // must be running for the component's whole life.
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    PerformanceSourceEditor editor { Settings {}, juce::Font (12.5f), juce::Font (12.5f) };
    int transactions = 0;
    std::vector<Settings> stored;
    // Holds the sources that the editor reports after a user's choice. Sources set through
    // setSourceContext do not appear here.
    std::vector<int> contexts;
    juce::ValueTree root { "PARAMETERS" };
    juce::UndoManager undoManager;
};

TEST_F (PerformanceEditor, SourcesSelectTheirPagesAndTabsTheirFirstSource)
{
    editor.setSourceContext ({ 27, -1 });
    EXPECT_EQ (editor.getPage(), 3) << "the Audio Follower page";
    editor.setSourceContext ({ 20, 3 });
    EXPECT_EQ (editor.getSourceContext().source, 27) << "sources without settings are ignored";

    // A negative connection count is stored as -1, the value that shows no subtitle.
    editor.setSourceContext ({ 25, -7 });
    EXPECT_EQ (editor.getPage(), 2);
    EXPECT_EQ (editor.getConnectionCount(), -1);
    child<juce::TextButton> (editor, "Note Sources").onClick();
    EXPECT_EQ (editor.getSourceContext().source, 25) << "a source of the page is kept";

    child<juce::TextButton> (editor, "Key Map").onClick();
    // Coming from another page, the tab picks the page's first source, 24, and not the 25 that was
    // chosen before.
    child<juce::TextButton> (editor, "Note Sources").onClick();
    EXPECT_EQ (editor.getSourceContext().source, 24);
    EXPECT_EQ (contexts, (std::vector<int> { 25, 28, 24 }));

    auto& noteBox = child<juce::ComboBox> (editor, "Note source");
    EXPECT_TRUE (noteBox.isVisible());
    noteBox.setSelectedId (2, juce::sendNotificationSync);
    EXPECT_EQ (editor.getSourceContext().source, 25);
    EXPECT_EQ (contexts.back(), 25) << "the window recounts the connections";
    EXPECT_EQ (editor.getTitleText(), "Note Alternate");

    const struct
    {
        int count;
        const char* subtitle;
    } subtitles[] = { { 1, "1 connection" }, { 0, "0 connections" }, { 12, "12 connections" }, { -1, "" } };
    // -1 gives an empty subtitle while 0 is written out, and the singular is used for 1 alone.
    for (const auto& row : subtitles)
    {
        editor.setConnectionCount (row.count);
        EXPECT_EQ (editor.getSubtitleText(), row.subtitle) << row.count;
    }
    EXPECT_EQ (transactions, 0) << "navigation edits nothing";
}

TEST_F (PerformanceEditor, TemplatesApplyOnMapPagesOnlyAndTheBoxNamesTheMap)
{
    auto& shape = child<juce::ComboBox> (editor, "Response shape");
    EXPECT_EQ (shape.getSelectedId(), 1) << "identity";

    // Id 100 is a command among the templates: it flips the point controls and its own wording and
    // leaves the map alone.
    shape.setSelectedId (100, juce::sendNotificationSync);
    EXPECT_TRUE (editor.arePointControlsVisible());
    EXPECT_TRUE (child<juce::Slider> (editor, "Response output").isVisible());
    EXPECT_EQ (shape.getItemText (shape.indexOfItemId (100)), "Hide point controls");
    shape.setSelectedId (100, juce::sendNotificationSync);
    EXPECT_FALSE (editor.arePointControlsVisible());
    EXPECT_EQ (shape.getItemText (shape.indexOfItemId (100)), "Edit point...");
    EXPECT_EQ (transactions, 0) << "the point controls switch stores nothing";

    shape.setSelectedId (2, juce::sendNotificationSync);
    EXPECT_EQ (transactions, 1);
    ASSERT_EQ (stored.size(), 1u);
    EXPECT_FLOAT_EQ (stored.back().keyMap[0], 1.0f);
    EXPECT_EQ (editor.getCurve (0).points.size(), 2u) << "refitted from the new map";
    EXPECT_EQ (shape.getSelectedId(), 2);

    // Within 0.00001 of a template it is that template; further off, Custom.
    auto settings = editor.getSettings();
    settings.keyMap[40] += 0.000009f;
    editor.setSettings (settings);
    EXPECT_EQ (editor.currentTemplate(), 2);
    // The settings copy still holds the first offset, so the total is now 0.000029, beyond the
    // tolerance of 0.00001.
    settings.keyMap[40] += 0.00002f;
    editor.setSettings (settings);
    EXPECT_EQ (editor.currentTemplate(), 0);
    // Id 0 means that a ComboBox has no selection, so the word Custom comes from its placeholder
    // text and not from an item.
    EXPECT_EQ (shape.getSelectedId(), 0);
    EXPECT_EQ (shape.getTextWhenNothingSelected(), "Custom");

    for (const auto page : { "Note Sources", "Audio Follower" })
    {
        child<juce::TextButton> (editor, page).onClick();
        // The box is hidden on these pages but still exists, so it can be set directly to show
        // that the editor ignores it there. The count of 1 is left from the template applied
        // above.
        shape.setSelectedId (6, juce::sendNotificationSync);
        EXPECT_EQ (transactions, 1) << page;
        EXPECT_FALSE (shape.isVisible());
    }
}

TEST_F (PerformanceEditor, ACounterDragIsOneStepWhileTheStoredValueFollows)
{
    child<juce::TextButton> (editor, "Note Sources").onClick();
    auto& counter = child<juce::Slider> (editor, "Counter length");
    ASSERT_EQ ((int) counter.getValue(), 4);
    // The drag callbacks are called by hand around the value changes, as the slider does for a
    // mouse drag. They mark the bounds of the single undo step.
    counter.onDragStart();
    for (int value = 5; value <= 9; ++value)
        counter.setValue (value, juce::sendNotificationSync);
    counter.onDragEnd();

    EXPECT_EQ (transactions, 1);
    EXPECT_EQ (undoSteps(), 1u);
    // Values 5 to 9 are each stored as they arrive, five in all, though they share one
    // transaction.
    ASSERT_EQ (stored.size(), 5u);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ (stored[(size_t) i].counterLength, 5 + i);

    editor.undo();
    // Undo goes back to 4, the value before the drag, and not to the previous stored 8. Redo
    // returns to the final 9.
    EXPECT_EQ (editor.getSettings().counterLength, 4);
    EXPECT_EQ (transactions, 2) << "an editor undo is a processor transaction of its own";
    EXPECT_EQ (stored.back().counterLength, 4);
    editor.redo();
    EXPECT_EQ (editor.getSettings().counterLength, 9);
}

TEST_F (PerformanceEditor, SeedTextIsClampedAndTheSameSeedIsNoStep)
{
    child<juce::TextButton> (editor, "Note Sources").onClick();
    auto& seed = child<juce::TextEditor> (editor, "Random seed");
    EXPECT_EQ (seed.getText(), "1831565813");

    // Above the 32-bit maximum, so it is clamped to 4294967295. Wrapping round would have given
    // 705032704.
    seed.setText ("5000000000");
    seed.onReturnKey();
    EXPECT_EQ (editor.getSettings().randomSeed, 4294967295u);
    EXPECT_EQ (seed.getText(), "4294967295");
    EXPECT_EQ (transactions, 1);

    seed.setText ("4294967295");
    // Return commits the seed already stored, and below the focus loss commits an empty field.
    // Neither may start a transaction or add a step.
    seed.onReturnKey();
    seed.setText ("");
    seed.onFocusLost();
    EXPECT_EQ (seed.getText(), "4294967295") << "an empty field shows the stored seed again";
    EXPECT_EQ (transactions, 1);
    EXPECT_EQ (undoSteps(), 1u);
}

TEST_F (PerformanceEditor, APointDraggedBackToItsPressRestoresTheCurveExactly)
{
    auto& graph = editor.getGraph();
    // A graph that is too small has no plot to drag in, as the next test shows at 30 px, so the
    // width is checked first.
    ASSERT_GT (graph.getWidth(), 36);
    const auto before = editor.getCurve (0);
    const auto press = graph.pointPosition (0, 0.0f);
    ASSERT_EQ (graph.hitPoint (press), 0);

    graph.mouseDown (mouseOn (graph, press, leftButton));
    // The offset of (0.3, -0.2) is about 0.36 px long, below the half-pixel threshold that keeps a
    // plain click from becoming an edit.
    graph.mouseDrag (mouseOn (graph, press + juce::Point<float> (0.3f, -0.2f), leftButton, press));
    EXPECT_EQ (transactions, 0) << "under half a pixel before any change does nothing";
    graph.mouseDrag (mouseOn (graph, press + juce::Point<float> (40.0f, -50.0f), leftButton, press));
    graph.mouseDrag (mouseOn (graph, press + juce::Point<float> (3.0f, -27.0f), leftButton, press));
    EXPECT_FALSE (editor.getCurve (0) == before);
    EXPECT_EQ (stored.back().keyMap, editor.getCurve (0).map) << "committed live";
    // The threshold applies only until the first change. Once the point has moved, a return to the
    // press position must count, or the curve would stay at the last offset.
    graph.mouseDrag (mouseOn (graph, press, leftButton, press));
    graph.mouseUp (mouseOn (graph, press, leftButton, press));

    EXPECT_TRUE (editor.getCurve (0) == before);
    EXPECT_EQ (editor.getSettings().keyMap, before.map);
    // The edit remains counted and undoable although the curve has ended where it began.
    EXPECT_EQ (transactions, 1) << "one gesture, one edit";
    EXPECT_EQ (undoSteps(), 1u);

    // A segment handle bends its segment; a flat segment cannot be bent.
    const auto handle = graph.handlePosition (0);
    ASSERT_EQ (graph.hitSegment (handle), 0);
    graph.mouseDown (mouseOn (graph, handle, leftButton));
    graph.mouseDrag (mouseOn (graph, handle + juce::Point<float> (0.0f, 20.0f), leftButton, handle));
    // This second gesture starts from the restored curve, so the bend measured next comes from
    // this drag alone.
    graph.mouseUp (mouseOn (graph, handle, leftButton, handle));
    EXPECT_GT (editor.getCurve (0).points[0].bend, 0.0f) << "pulled down: starts flat";
    EXPECT_EQ (transactions, 2);
}

TEST_F (PerformanceEditor, WithoutAPlotADragChangesNothing)
{
    auto& graph = editor.getGraph();
    // The press, drag and double click below all lie inside the 30 px component, so the events do
    // reach it and are refused for lack of a plot.
    graph.setSize (30, 30);
    const auto before = editor.getCurve (0);
    const juce::Point<float> press (18.0f, 17.0f);
    graph.mouseDown (mouseOn (graph, press, leftButton));
    graph.mouseDrag (mouseOn (graph, { 26.0f, 4.0f }, leftButton, press));
    graph.mouseUp (mouseOn (graph, { 26.0f, 4.0f }, leftButton, press));
    graph.mouseDoubleClick (mouseOn (graph, { 20.0f, 20.0f }, leftButton, {}, 2));
    EXPECT_TRUE (editor.getCurve (0) == before);
    EXPECT_EQ (transactions, 0);
}

TEST_F (PerformanceEditor, DoubleClicksAndKeysEditTheSelectedPoint)
{
    auto& graph = editor.getGraph();
    const auto before = editor.getCurve (0);

    // Far right, off the curve: index 127 has a point already.
    const juce::Point<float> farRight ((float) graph.getWidth() - 13.0f, (float) graph.getHeight() / 2.0f);
    ASSERT_EQ (graph.hitPoint (farRight), -1);
    ASSERT_EQ (graph.hitSegment (farRight), -1);
    // Neither a point nor a segment is hit here, so the double click would add a point. Index 127
    // is taken, so it just selects it.
    graph.mouseDoubleClick (mouseOn (graph, farRight, leftButton, {}, 2));
    EXPECT_EQ (editor.getSelectedNote(), 127);
    EXPECT_TRUE (editor.getCurve (0) == before);
    EXPECT_EQ (transactions, 0);

    // Up at note 60, where no point is: a point at 60, raised by 0.01.
    graph.keyPressed (juce::KeyPress (juce::KeyPress::leftKey));
    EXPECT_EQ (editor.getSelectedNote(), 0) << "the last point below 127";
    editor.getKeyboard().setSize (750, 40);
    // The 750 px hold 75 white keys of 10 px, so x = 355 falls in key 35. That is five octaves of
    // seven white keys, or 5 * 12 = 60. At y = 35 the click is below the black keys.
    editor.getKeyboard().select ({ 355.0f, 35.0f }); // white key 35 is note 60
    ASSERT_EQ (editor.getSelectedNote(), 60);
    const auto v = before.map[60];
    EXPECT_TRUE (graph.keyPressed (juce::KeyPress (juce::KeyPress::upKey)));
    const auto& curve = editor.getCurve (0);
    ASSERT_GE (curve.findPoint (60), 0);
    // The new point first takes the value the curve had at 60, so the result is exactly one step
    // of 0.01 above it.
    EXPECT_FLOAT_EQ (curve.map[60], v + 0.01f);
    // Shift makes the step ten times finer: 0.01 and then 0.001 add up to 0.011.
    graph.keyPressed (juce::KeyPress (juce::KeyPress::upKey, juce::ModifierKeys::shiftModifier, 0));
    EXPECT_FLOAT_EQ (editor.getCurve (0).map[60], v + 0.011f);
    EXPECT_EQ (transactions, 2) << "each key press is a step";
    EXPECT_EQ (undoSteps(), 2u);

    graph.keyPressed (juce::KeyPress (juce::KeyPress::deleteKey));
    // findPoint returns a negative number when the note has no point.
    EXPECT_LT (editor.getCurve (0).findPoint (60), 0);

    child<juce::ComboBox> (editor, "Response shape").setSelectedId (7, juce::sendNotificationSync);
    graph.keyPressed (juce::KeyPress (juce::KeyPress::upKey));
    EXPECT_EQ (editor.getCurve (0).map[60], 1.0f) << "capped at 1";

    // The panel's keys pass through the graph.
    EXPECT_FALSE (graph.keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
    const auto steps = undoSteps();
    EXPECT_TRUE (editor.keyPressed (juce::KeyPress ('z', juce::ModifierKeys::commandModifier, 0)));
    EXPECT_EQ (undoSteps(), steps - 1);
}

TEST_F (PerformanceEditor, TheKeyboardPicksWhiteAndBlackKeysAndClampsOutside)
{
    auto& keyboard = editor.getKeyboard();
    keyboard.setSize (750, 40); // keys 10 px wide
    const struct
    {
        juce::Point<float> at;
        int note;
    } cases[] = { { { -5.0f, 30.0f }, 0 },   { { 755.0f, 30.0f }, 127 }, { { 5.0f, 35.0f }, 0 },  { { 12.0f, 35.0f }, 2 },
                  { { 12.0f, 10.0f }, 1 },   { { 13.1f, 10.0f }, 1 },    { { 13.5f, 10.0f }, 2 }, { { 12.0f, 30.0f }, 2 } };
    // At x = 12 the depth decides: y = 10 is on black key 1, y = 30 is on white key 2. That black
    // key ends between x = 13.1 and 13.5. Positions outside go to the nearest end, note 0 or 127.
    for (const auto& row : cases)
    {
        keyboard.select (row.at);
        EXPECT_EQ (editor.getSelectedNote(), row.note) << row.at.toString();
    }
}

TEST_F (PerformanceEditor, PreviewsFollowSeedCounterAndFollowerLevel)
{
    auto settings = editor.getSettings();
    settings.randomSeed = 0;
    editor.setSettings (settings);
    const auto zero = editor.simulateNotes();
    settings.randomSeed = 1831565813u;
    editor.setSettings (settings);
    const auto fallback = editor.simulateNotes();
    // Seed 0 must draw the same random values as 1831565813, the default seed.
    for (size_t i = 0; i < zero.size(); ++i)
        EXPECT_EQ (zero[i].random, fallback[i].random) << i;

    editor.appendFollowerLevel (0.4567f);
    // 0.4567 is 45.67%, rounded to one decimal.
    EXPECT_EQ (editor.followerLevelText(), "45.7%");

    // The follower switch: a click is one edit, a right-click none.
    child<juce::TextButton> (editor, "Audio Follower").onClick();
    auto& enabled = child<juce::ToggleButton> (editor, "Enable audio follower");
    marlume::test::clickOn (enabled, { 5.0f, 5.0f }, marlume::test::rightButton);
    EXPECT_FALSE (editor.getSettings().audioFollowerEnabled);
    EXPECT_EQ (transactions, 0);
    marlume::test::clickOn (enabled, { 5.0f, 5.0f });
    EXPECT_TRUE (editor.getSettings().audioFollowerEnabled);
    EXPECT_EQ (transactions, 1);
    EXPECT_TRUE (child<juce::Slider> (editor, "Follower attack").isEnabled());
}

TEST_F (PerformanceEditor, AnUntouchedStoredTreeKeepsTheHistoryAChangedOneIsApplied)
{
    editor.beginEdit();
    editor.beginEdit();
    EXPECT_EQ (transactions, 2);
    // The window is told of both calls, but the history compares snapshots and keeps one when
    // nothing has changed between them.
    EXPECT_EQ (undoSteps(), 1u) << "two snapshots of one state are one step";

    child<juce::ComboBox> (editor, "Response shape").setSelectedId (4, juce::sendNotificationSync);
    auto tree = storedCurves();
    ASSERT_TRUE (tree.isValid());
    const auto steps = undoSteps();
    // Handing back the editor's own stored tree, as a window may do on every frame, must not be
    // taken for an outside change.
    for (int frame = 0; frame < 3; ++frame)
        editor.setCurveEditorState (tree);
    EXPECT_EQ (undoSteps(), steps);

    // Handles placed by hand survive a reopen through the stored tree.
    editor.getGraph().keyPressed (juce::KeyPress (juce::KeyPress::upKey));
    const auto placed = editor.getCurve (0);
    PerformanceSourceEditor reopened (editor.getSettings(), juce::Font (12.5f), juce::Font (12.5f));
    // The settings carry just the map. The points and bends come from the tree, so equality with
    // the placed curve shows that they were not refitted.
    reopened.setCurveEditorState (storedCurves());
    EXPECT_TRUE (reopened.getCurve (0) == placed);

    // A change of the watched tree from outside (the processor's undo) is applied.
    undoManager.beginNewTransaction();
    // The altered hash makes the tree differ from the one the editor stored and no longer match
    // the key map. The editor therefore drops its history and fits new points to the map.
    storedCurves().getChild (0).setProperty ("mapHash", "0", &undoManager);
    editor.setCurveEditorState (storedCurves());
    EXPECT_EQ (undoSteps(), 0u);
    PerformanceSourceEditor::Curve refit;
    // The expected curve is fitted from the same map by load, so the comparison does not depend on
    // particular point positions.
    refit.load (editor.getSettings().keyMap);
    EXPECT_TRUE (editor.getCurve (0) == refit) << "a stale hash refits";
}
} // namespace
