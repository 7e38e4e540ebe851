/*
 * Works the routing page through its own controls and compares the stored tree, the undo history
 * and what the page shows. A test typically stores routes without undo, calls settle so that the
 * rows are built and the history is empty, then edits and looks for a single named step. Changes
 * to the tree reach the page only at a later frame, and several tests sit in that gap: rows whose
 * route has changed since, edits waiting for a host that holds the state, and an editor destroyed
 * with an update pending.
 */
#include "modulation/AssignmentState.h"
#include "modulation/ModulationMatrix.h"
#include "support/ProcessorFixture.h"
#include "ui/PluginEditor.h"
#include "ui/sections/SectionTestSupport.h"

// The MATRIX page inside the real editor: its rows edit "mod_assignments"
// through the processor's undo steps, and the filters, selection and
// inspector follow the stored routes.
namespace
{
namespace state = marlume::modulation::assignment_state;
using marlume::ui::ModMatrixControl;

// Looks the index up by parameter id, so the filter test does not depend on positions in the
// target table. An unknown id gives -1, which store would write as it stands.
int targetOf (const char* parameterId)
{
    const auto* targets = marlume::modulation::ModulationMatrix::getTargets();
    for (int t = 0; t < marlume::modulation::numTargets; ++t)
        if (juce::String (targets[t].parameterId) == parameterId)
            return t;
    return -1;
}

class ModMatrixPage : public marlume::test::ProcessorFixture
{
protected:
    std::unique_ptr<MARLUMEAudioProcessorEditor> editor { dynamic_cast<MARLUMEAudioProcessorEditor*> (processor->createEditor()) };
    // Refers into the editor, so it must be declared after it and cannot be used once a test has
    // reset the editor.
    ModMatrixControl& page = *editor->getModMatrix();
    juce::UndoManager& undo = processor->getUndoManager();

    // Fetched anew on each call, because loading a state replaces the tree and a kept handle would
    // point at the old one. With nothing stored the result may be invalid, and JUCE reports zero
    // children for that.
    juce::ValueTree root() { return state::getRoot (processor->getParameterState().state); }

    /** Appends a stored route without undo, as a preset would hold it. */
    juce::ValueTree store (int source, int target, float amount = 0.5f, bool enabled = true, int polarity = 1)
    {
        auto tree = processor->getParameterState().state;
        auto r = state::getOrCreateRoot (tree, nullptr);
        juce::ValueTree row (state::assignmentTreeType);
        // The row is filled before it is appended, so tree listeners see one finished route and no
        // half-written one.
        state::setRowProperties (row, source, target, amount, polarity, enabled, nullptr);
        r.appendChild (row, nullptr);
        return row;
    }

    /** The tree listener's update, as the editor's next frame takes it. */
    /** What the editor's next frame does for the page: the messages
        already posted, then the page's own frame update. */
    void nextFrame()
    {
        // Messages go first: whatever a tree change or text edit has posted must have arrived
        // before the frame update acts on it.
        marlume::test::dispatchPendingMessages();
        page.refreshUiFrame (1.0 / 24.0);
    }

    void settle()
    {
        nextFrame();
        // Empties the history after the frame, so that a later canUndo or description speaks only
        // of the test's own edit.
        undo.clearUndoHistory();
    }

    ModMatrixControl::RowComponent& row (int i) { return *page.getRows()[(size_t) i]; }
    // Gives the position among all children of the current root. It is -1 without a selection, and
    // also for a route that belongs to another tree.
    int selectedIndex() { return page.getSelectedRoute().isValid() ? root().indexOf (page.getSelectedRoute()) : -1; }
    std::vector<int> visible() { return page.getVisibleRows(); }
};
} // namespace

TEST_F (ModMatrixPage, AnEmptyStateShowsNoRowsAndAddRouteMakesOneUndoableRoute)
{
    EXPECT_TRUE (page.getRows().empty());
    EXPECT_FALSE (page.getSelectedRoute().isValid());
    EXPECT_FALSE (page.getDeleteRouteButton().isEnabled());
    EXPECT_TRUE (page.getAddRoutePlaceholder().isVisible());
    EXPECT_EQ (page.getCountText(), "0 of 0");
    EXPECT_EQ (page.getEmptyListText(), "No connections");
    EXPECT_FALSE (page.getInspector().getRemapToggle().isVisible());

    // Both filters would hide the new route, whose target is not a cutoff and which is enabled,
    // not bypassed. Adding has to reset them, or the selected route would not be listed.
    page.getSearchEditor().setText ("cutoff", juce::dontSendNotification);
    page.getStatusFilter().setSelectedId (3, juce::dontSendNotification);
    undo.clearUndoHistory();
    page.getAddRouteButton().onClick();

    ASSERT_EQ (root().getNumChildren(), 1);
    const auto added = root().getChild (0);
    // The second argument is the fallback for a missing property. It differs from the expected
    // value on purpose here and below, so a route that lacks the property fails the check.
    EXPECT_EQ (state::getSourceIndex (added, -1), 4);
    EXPECT_EQ (state::getTargetIndex (added, -1), 1);
    EXPECT_EQ (state::getAmount (added, 1.0f), 0.0f);
    EXPECT_EQ (state::getPolarityIndex (added, 0), 1);
    EXPECT_TRUE (state::isEnabled (added, false));
    EXPECT_TRUE (page.getSearchEditor().getText().isEmpty());
    EXPECT_EQ (page.getStatusFilter().getSelectedId(), 1);
    EXPECT_EQ (page.getSelectedRoute(), added);
    EXPECT_FALSE (page.getAddRoutePlaceholder().isVisible());
    EXPECT_TRUE (page.getDeleteRouteButton().isEnabled());
    EXPECT_EQ (page.getInspector().getTargetName(), "Master Coarse");
    EXPECT_EQ (undo.getUndoDescription(), "Add modulation route");

    editor->performUndoRedo (true);
    EXPECT_EQ (root().getNumChildren(), 0);
    // One undo empties the history, so resetting the filters and moving the selection were not
    // recorded as steps.
    EXPECT_FALSE (undo.canUndo());
    EXPECT_TRUE (page.getRows().empty());
}

TEST_F (ModMatrixPage, RowsOfferEveryTargetAndKeepALegacyWaveTargetEditable)
{
    store (4, 23);
    store (5, 81, 0.25f);
    settle();
    ASSERT_EQ (page.getRows().size(), 2u);

    auto& box = row (0).targetBox;
    // The box is filled on demand, so the full list has to be requested before its items are
    // counted.
    box.ensureAllItems();
    EXPECT_EQ (box.getNumItems(), 1721);
    // Item ids are the target index plus one, because a JUCE combo box uses 0 for "nothing
    // selected". Target 23 is therefore item 24.
    EXPECT_EQ (box.getSelectedId(), 24);

    auto& legacy = row (1).targetBox;
    EXPECT_EQ (legacy.getText(), "LFO 2 Wave (legacy)");
    EXPECT_FALSE (legacy.isItemEnabled (82));
    legacy.ensureAllItems();
    // Only the row that already holds the legacy target has it as an extra entry: 1722 items
    // against 1721 in the other box.
    EXPECT_EQ (legacy.getNumItems(), 1722);
    EXPECT_EQ (legacy.getSelectedId(), 82);

    // Changing another field commits the row, and the legacy target must survive that. Polarity
    // ids are also index plus one, so item 1 stores 0.
    row (1).polarityBox.setSelectedId (1, juce::sendNotificationSync);
    EXPECT_EQ (state::getPolarityIndex (root().getChild (1), 1), 0);
    EXPECT_EQ (state::getTargetIndex (root().getChild (1), -1), 81);
    EXPECT_EQ (undo.getUndoDescription(), "Edit matrix row");
}

TEST_F (ModMatrixPage, FiltersMatchTheTableOfGroupsSearchAndStatus)
{
    const auto cutoff = targetOf ("filter_cutoff");
    const auto cutoff2 = targetOf ("filter2_cutoff");
    const auto fx = targetOf ("fx_slot_01_filter_cutoff");
    const auto env = targetOf ("env1_attack");
    ASSERT_GE (cutoff2, 0);
    store (4, cutoff);
    store (8, cutoff2, 0.5f, false);
    store (5, fx);
    store (6, env);
    store (7, 5000); // beyond the table
    settle();
    ASSERT_EQ (page.getRows().size(), 5u);

    struct Case
    {
        const char* search;
        int source, group, status;
        std::vector<int> rows;
    };
    // An id of 1 leaves a filter open, which is why the row with only spaces lists all five
    // routes. The text is matched against the target's label, its parameter id and the source
    // label, so "macro 1" finds route 1 through its source 8.
    const Case cases[] = {
        { "CutOFF", 1, 1, 1, { 0, 1, 2 } },  // label, any case
        { "filter2_", 1, 1, 1, { 1 } },      // parameter id
        { "macro 1", 1, 1, 1, { 1 } },       // source label
        { "   ", 1, 1, 1, { 0, 1, 2, 3, 4 } }, // spaces only filter nothing
        { "", 1, 3, 1, { 1 } },              // "Filter 2" is filter2_ only
        { "", 1, 2, 1, { 0 } },              // "Filter 1" is filter_
        { "", 1, 7, 1, { 2 } },              // "FX"
        { "", 1, 6, 1, { 3 } },              // "Envelope"
        { "", 1, 8, 1, { 4 } },              // beyond the table: "Other"
        { "", 1, 1, 3, { 1 } },              // "Bypassed"
        { "", 1, 1, 2, { 0, 2, 3, 4 } },     // "Enabled"
        { "", 7, 1, 1, { 2 } },              // source filter id = source + 2
    };
    for (const auto& c : cases)
    {
        // The four filters are set silently and applied once, so each case tests one combined
        // state and no half-changed one.
        page.getSearchEditor().setText (c.search, juce::dontSendNotification);
        page.getSourceFilter().setSelectedId (c.source, juce::dontSendNotification);
        page.getTargetFilter().setSelectedId (c.group, juce::dontSendNotification);
        page.getStatusFilter().setSelectedId (c.status, juce::dontSendNotification);
        page.applyFilters();
        EXPECT_EQ (visible(), c.rows) << "search '" << c.search << "' source " << c.source << " group " << c.group << " status " << c.status;
        // This check works because each case leaves at least one row; with none left the selection
        // is cleared, as tested below.
        const auto listed = std::find (c.rows.begin(), c.rows.end(), selectedIndex()) != c.rows.end();
        EXPECT_TRUE (listed) << "a filtered-out selection moves to a listed row";
    }

    page.getSourceFilter().setSelectedId (1, juce::dontSendNotification);
    // Unlike the silent calls above, this one sends the change notification, so the filter runs
    // through the same path as typing.
    page.getSearchEditor().setText ("nothing like it", true);
    nextFrame(); // the editor posts its text change
    EXPECT_TRUE (visible().empty());
    EXPECT_EQ (page.getCountText(), "0 of 5");
    EXPECT_EQ (page.getEmptyListText(), "No matching connections");
    EXPECT_FALSE (page.getSelectedRoute().isValid());

    // The target filter is carried out as a search for the target's label, which replaces the text
    // that matched nothing.
    page.filterByTarget (fx);
    EXPECT_EQ (page.getSearchEditor().getText(), "FX Slot 1 Filter Cutoff");
    EXPECT_EQ (visible(), std::vector<int> ({ 2 }));
}

TEST_F (ModMatrixPage, SelectionFollowsLoadsKeysAndDeletion)
{
    // Route 0 is bypassed so that "first enabled" and "first" differ: the expected selection is 1.
    store (4, 23, 0.5f, false);
    store (5, 24);
    store (6, 25);
    settle();
    EXPECT_EQ (selectedIndex(), 1) << "a new tree selects its first enabled route";

    // Calls the handler directly, so no keyboard focus is needed. The result tells whether the
    // page used the key; JUCE offers an unused key to the parent components.
    const auto key = [this] (int code) { return page.keyPressed (juce::KeyPress (code)); };
    EXPECT_TRUE (key (juce::KeyPress::upKey));
    // The first Up moves from 1 to 0. The second cannot move but is still consumed.
    EXPECT_TRUE (key (juce::KeyPress::upKey));
    EXPECT_EQ (selectedIndex(), 0) << "Up stops at the first row";
    for (int i = 0; i < 4; ++i)
        key (juce::KeyPress::downKey);
    EXPECT_EQ (selectedIndex(), 2) << "Down stops at the last row";

    EXPECT_TRUE (key (juce::KeyPress::escapeKey));
    EXPECT_FALSE (page.getSelectedRoute().isValid());
    EXPECT_TRUE (page.getAddRoutePlaceholder().isVisible());
    EXPECT_FALSE (page.getInspector().getRemapToggle().isVisible());
    EXPECT_FALSE (key (juce::KeyPress::backspaceKey)) << "nothing selected: not consumed";
    EXPECT_EQ (root().getNumChildren(), 3);

    page.selectRow (2, true);
    EXPECT_TRUE (key (juce::KeyPress::deleteKey));
    EXPECT_EQ (undo.getUndoDescription(), "Delete modulation route");
    EXPECT_EQ (root().getNumChildren(), 2);
    EXPECT_EQ (selectedIndex(), 1) << "deleting the last row selects the new last";

    // A preset load replaces the whole tree: its first enabled route is selected.
    auto copy = processor->getParameterState().copyState();
    auto copiedRoot = state::getRoot (copy);
    // The copy is separate from the live state. Enabling its first route moves "first enabled" to
    // 0, away from the 1 selected before, so keeping the old index would fail.
    copiedRoot.getChild (0).setProperty (state::enabledProperty, true, nullptr);
    processor->getParameterState().replaceState (copy);
    nextFrame();
    EXPECT_EQ (selectedIndex(), 0);
}

TEST_F (ModMatrixPage, RowEditsAreOneNamedStepEachAndStaleRowsWriteNothing)
{
    store (4, 23, 0.5f);
    store (5, 24, 0.5f);
    settle();

    // A depth drag: one step for the whole drag.
    auto& depth = row (0).depthSlider;
    // Calls the drag handlers by hand in the order a mouse drag would. The three values between
    // start and end must share one undo step.
    depth.onDragStart();
    for (const auto v : { 0.4, 0.3, 0.2 })
        depth.setValue (v, juce::sendNotificationSync);
    depth.onDragEnd();
    EXPECT_NEAR (state::getAmount (root().getChild (0), 0.0f), 0.2f, 1e-6f);
    EXPECT_EQ (undo.getUndoDescription(), "Edit matrix depth");
    undo.undo();
    EXPECT_NEAR (state::getAmount (root().getChild (0), 0.0f), 0.5f, 1e-6f) << "one undo takes the whole drag back";

    // VIA "None" writes -1; a new source resets the expression.
    auto shaped = marlume::modulation::RouteExpression::fromState (root().getChild (0), 30);
    shaped.remapEnabled = true;
    shaped.viaSource = 7;
    // Written without undo and then settled, so the step checked next can only come from the VIA
    // box.
    shaped.writeState (root().getChild (0), nullptr);
    settle();
    row (0).viaBox.setSelectedId (1, juce::sendNotificationSync);
    EXPECT_EQ (root().getChild (0).getProperty ("via_source"), juce::var (-1));
    EXPECT_EQ (undo.getUndoDescription(), "Edit matrix row");
    // Item 7 is source 6. The remap belonged to the old source, so it must be gone after the
    // change.
    row (0).sourceBox.setSelectedId (7, juce::sendNotificationSync);
    EXPECT_EQ (state::getSourceIndex (root().getChild (0), -1), 6);
    EXPECT_FALSE (marlume::modulation::RouteExpression::fromState (root().getChild (0), 30).remapEnabled);

    // Elsewhere the second route changes its source: the row's edit is stale.
    root().getChild (1).setProperty (state::sourceProperty, 9, nullptr);
    undo.clearUndoHistory();
    // The toggle is set silently and committed by hand to reach the write path directly. The row
    // was built for source 5 while the tree now says 9, so the commit must neither change the tree
    // nor create an undo step.
    row (1).enableToggle.setToggleState (false, juce::dontSendNotification);
    row (1).commitToState();
    EXPECT_TRUE (state::isEnabled (root().getChild (1), false));
    EXPECT_FALSE (undo.canUndo());
    nextFrame();
    EXPECT_TRUE (row (1).enableToggle.getToggleState()) << "the rebuild shows the stored route again";
    EXPECT_EQ (row (1).sourceBox.getSelectedId(), 10);

    // Re-choosing what is stored writes nothing.
    row (1).polarityBox.setSelectedId (2, juce::sendNotificationSync);
    // Item 2 is polarity 1, which is already stored. An empty step would give the user an undo
    // that does nothing.
    EXPECT_FALSE (undo.canUndo());
}

TEST_F (ModMatrixPage, TwoChangesBetweenFramesRebuildOnce)
{
    store (4, 23);
    settle();
    const auto before = page.getRebuildCount();
    root().getChild (0).setProperty (state::amountProperty, 0.1f, nullptr);
    root().getChild (0).setProperty (state::polarityProperty, 0, nullptr);
    store (5, 24);
    nextFrame();
    // Three tree changes, two properties and one added route, have to collapse into a single
    // rebuild at the frame.
    EXPECT_EQ (page.getRebuildCount(), before + 1);
    EXPECT_EQ (page.getRows().size(), 2u);
}

TEST_F (ModMatrixPage, ABusyEditWaitsForAFreeFrameUnlessItsRowWentStale)
{
    store (4, 23, 0.5f);
    store (5, 24, 0.5f);
    settle();
    {
        // While this object exists the page cannot write to the state. Its scope ends before the
        // frames that are expected to carry out the waiting edits.
        marlume::test::HostHoldsState host (*processor);
        row (0).polarityBox.setSelectedId (1, juce::sendNotificationSync);
        row (1).polarityBox.setSelectedId (1, juce::sendNotificationSync);
        EXPECT_EQ (editor->getPendingEditCount(), 2u);
        // A frame with the state still held must neither write nor drop the edits, so the polarity
        // stays 1.
        editor->advanceUiFrameForTesting();
        EXPECT_EQ (state::getPolarityIndex (root().getChild (0), 0), 1);
    }
    // Meanwhile the second row got another route: its edit is dropped.
    root().getChild (1).setProperty (state::targetProperty, 30, nullptr);
    editor->advanceUiFrameForTesting();
    editor->advanceUiFrameForTesting();
    EXPECT_EQ (editor->getPendingEditCount(), 0u);
    // Row 0 gets its edit and goes from 1 to 0. Row 1 keeps 1, because its edit was made for
    // target 24 and the route now points at 30.
    EXPECT_EQ (state::getPolarityIndex (root().getChild (0), 1), 0);
    EXPECT_EQ (state::getPolarityIndex (root().getChild (1), 0), 1);
    EXPECT_EQ (undo.getUndoDescription(), "Edit matrix row");
}

TEST_F (ModMatrixPage, DamagedStoredRowsShowAsUnavailableOrDefaults)
{
    auto tree = processor->getParameterState().state;
    auto r = state::getOrCreateRoot (tree, nullptr);
    juce::ValueTree bare (state::assignmentTreeType); // no properties at all
    r.appendChild (bare, nullptr);
    juce::ValueTree bad (state::assignmentTreeType);
    bad.setProperty (state::sourceProperty, -3, nullptr);
    bad.setProperty (state::targetProperty, -7, nullptr);
    // A NaN amount must appear as depth 0 and never reach the slider's value.
    bad.setProperty (state::amountProperty, std::numeric_limits<double>::quiet_NaN(), nullptr);
    bad.setProperty (state::enabledProperty, true, nullptr);
    r.appendChild (bad, nullptr);
    r.appendChild (juce::ValueTree ("something_else"), nullptr);
    juce::ValueTree far (state::assignmentTreeType);
    far.setProperty (state::sourceProperty, 44, nullptr);
    far.setProperty (state::targetProperty, 1726, nullptr);
    far.setProperty (state::enabledProperty, true, nullptr);
    r.appendChild (far, nullptr);
    settle();

    // Each child of the root takes up a row, even the foreign one, so row and child indices stay
    // equal.
    ASSERT_EQ (page.getRows().size(), 4u);
    EXPECT_EQ (row (0).depthSlider.getValue(), 0.0);
    EXPECT_FALSE (row (0).enableToggle.getToggleState());
    EXPECT_EQ (row (1).depthSlider.getValue(), 0.0);
    // Id 0 means that no item is selected, as no entry of the box matches target -7.
    EXPECT_EQ (row (1).targetBox.getSelectedId(), 0);

    for (const auto& [index, source, target] : { std::tuple { 1, "Unavailable source", "Unavailable target" },
                                                std::tuple { 3, "Unavailable source", "Unavailable target" } })
    {
        // Index 1 has negative indices and index 3 has ones past the tables; both must end in the
        // same names instead of a lookup outside the table.
        page.selectRow (index, false);
        EXPECT_EQ (page.getInspector().getSourceName(), source);
        EXPECT_EQ (page.getInspector().getTargetName(), target);
        EXPECT_FALSE (page.getInspector().isPitchAvailable());
    }
    // The request is refused and the selection stays at 3, where the loop above left it.
    page.selectRow (2, false);
    EXPECT_EQ (selectedIndex(), 3) << "a foreign child is never selected";

    page.getTargetFilter().setSelectedId (8, juce::sendNotificationSync);
    EXPECT_EQ (visible(), std::vector<int> ({ 0, 1, 2, 3 })) << "targets outside the table are \"Other\"";
    page.getStatusFilter().setSelectedId (2, juce::sendNotificationSync);
    // Rows 0 and 2 have no enabled property, which counts as bypassed, so only 1 and 3 remain.
    EXPECT_EQ (visible(), std::vector<int> ({ 1, 3 }));
}

TEST_F (ModMatrixPage, TheLayoutPlacesRowsToolbarAndInspector)
{
    for (int i = 0; i < 4; ++i)
        store (4 + i, 23 + i);
    settle();
    editor->selectMainPage (3);
    EXPECT_EQ (page.getBounds(), juce::Rectangle<int> (0, 63, 1160, 632));
    // Rows are 41 high at a pitch of 43, which leaves a gap of 2: row 3 starts at 129.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ (row (i).getBounds(), juce::Rectangle<int> (0, i * 43, 1102, 41)) << i;
    // The height of 129 is 3 * 43, so three rows fit and the fourth has to be scrolled to. The
    // inspector starts 8 pixels below, at 94 + 129 + 8 = 231.
    EXPECT_EQ (page.getRowViewport().getBounds(), juce::Rectangle<int> (24, 94, 1112, 129));
    EXPECT_EQ (page.getInspector().getBounds(), juce::Rectangle<int> (24, 231, 1112, 380));
    EXPECT_EQ (page.getAddRouteButton().getBounds(), juce::Rectangle<int> (1000, 20, 135, 30));
    EXPECT_EQ (row (0).targetBox.getBounds(), juce::Rectangle<int> (229, 6, 325, 29));
    EXPECT_EQ (row (0).depthSlider.getBounds(), juce::Rectangle<int> (890, 6, 169, 29));
}

TEST_F (ModMatrixPage, AShortDepthDragMovesAPitchRouteBySemitonesNotOctaves)
{
    store (4, 5, 0.0f); // "VCO I Coarse"
    settle();
    editor->selectMainPage (3);
    auto& depth = row (0).depthSlider;
    // Reads the stored amount and not the slider, and lets the editor's formatter turn it into the
    // number shown for target 5.
    const auto semitones = [this] {
        return editor->getDepthFormatter().depthText (5, true, state::getAmount (root().getChild (0), 0.0f)).getDoubleValue();
    };
    const auto drag = [&depth] (float distance, juce::ModifierKeys mods) {
        // Presses exactly on the handle, at the position of the current value, so the press itself
        // does not move the value and only the travel counts.
        const juce::Point<float> from ((float) depth.getPositionOfValue (depth.getValue()), depth.getHeight() * 0.5f);
        depth.mouseDown (marlume::test::mouseOn (depth, from, mods));
        // One event per pixel: a distance of 20 gives 20 moves, each 1/20 of the way from the
        // starting point.
        const auto steps = (int) std::abs (distance);
        for (int i = 1; i <= steps; ++i)
            depth.mouseDrag (marlume::test::mouseOn (depth, from + juce::Point<float> (distance * (float) i / (float) steps, 0.0f), mods, from));
        depth.mouseUp (marlume::test::mouseOn (depth, from + juce::Point<float> (distance, 0.0f), mods, from));
    };

    // Twenty pixels to the right, a pixel at a time, as a hand drags.
    drag (20.0f, marlume::test::leftButton);
    const auto up = semitones();
    EXPECT_GT (up, 0.5) << depth.getTextFromValue (depth.getValue());
    EXPECT_LT (up, 6.0) << depth.getTextFromValue (depth.getValue());
    EXPECT_EQ (undo.getUndoDescription(), "Edit matrix depth");

    drag (-20.0f, marlume::test::leftButton);
    // The second press finds the handle at its new position, so the same distance back has to
    // cancel the first drag to within half a semitone.
    EXPECT_NEAR (semitones(), 0.0, 0.5) << "back where it started";

    // The command key swaps to jumping where the mouse points.
    drag (20.0f, juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::commandModifier));
    // The same 20 pixels now go by position on the track and give more than 10 semitones, where
    // the normal drag stays below 6.
    EXPECT_GT (semitones(), 10.0);
}

TEST_F (ModMatrixPage, InspectorEditsWriteTheSelectedRouteAsOneStepAndAStaleSelectionWritesNothing)
{
    store (4, 23);
    settle();
    auto& inspector = page.getInspector();
    // Sets the state first and then calls the handler, the order a real click has, because the
    // handler works from the toggle's new state.
    inspector.getRemapToggle().setToggleState (true, juce::dontSendNotification);
    inspector.getRemapToggle().onClick();
    EXPECT_TRUE (marlume::modulation::RouteExpression::fromState (root().getChild (0), 30).remapEnabled);
    EXPECT_EQ (undo.getUndoDescription(), "Edit route expression");

    // A slider drag is one step.
    undo.clearUndoHistory();
    auto& curve = inspector.getSlider (4);
    curve.onDragStart();
    for (const auto v : { 0.1, 0.2, 0.3 })
        curve.setValue (v, juce::sendNotificationSync);
    curve.onDragEnd();
    EXPECT_NEAR (marlume::modulation::RouteExpression::fromState (root().getChild (0), 30).remapCurve, 0.3f, 1e-4f);
    undo.undo();
    EXPECT_EQ (marlume::modulation::RouteExpression::fromState (root().getChild (0), 30).remapCurve, 0.0f);
    // Nothing is left after one undo, so the three slider values shared a single step.
    EXPECT_FALSE (undo.canUndo());
    // Lets the page catch up with the undo, so that the mismatch below comes from the changed
    // target alone.
    nextFrame();

    // The route changes its target elsewhere before the page refreshed.
    root().getChild (0).setProperty (state::targetProperty, 24, nullptr);
    EXPECT_FALSE (page.selectedRouteIsCurrent());
    inspector.getInvertViaToggle().setEnabled (true);
    // Writing an empty expression would replace the stored one. Remap is still on afterwards, so
    // the page dropped the edit for its outdated selection.
    page.applyExpression ({});
    EXPECT_TRUE (marlume::modulation::RouteExpression::fromState (root().getChild (0), 30).remapEnabled);
    nextFrame();
    EXPECT_TRUE (page.selectedRouteIsCurrent()) << "the rebuild reloads the inspector";
    EXPECT_EQ (inspector.getTargetName(), marlume::ui::ModulationChoices::targetLabel (24));
}

TEST_F (ModMatrixPage, TheEditorOpensARouteOrATargetOnTheMatrixPage)
{
    store (4, 23);
    store (5, 24);
    store (6, 25);
    settle();
    // Status 3 lists bypassed routes, and all three are enabled, so the list is empty. Opening a
    // route must lift the filter or the route could not be shown.
    page.getStatusFilter().setSelectedId (3, juce::sendNotificationSync);
    editor->selectMainPage (0);
    editor->openMatrixRoute (root().getChild (2), -1);
    EXPECT_EQ (editor->getCurrentPage(), 3);
    EXPECT_EQ (page.getStatusFilter().getSelectedId(), 1);
    EXPECT_EQ (selectedIndex(), 2);

    // A route of a tree no longer in the state leaves the selection alone.
    juce::ValueTree stale (state::rootTreeType);
    // This route has the right type but hangs under a root that is not part of the state, so it
    // must not be found.
    stale.appendChild (juce::ValueTree (state::assignmentTreeType), nullptr);
    editor->openMatrixRoute (stale.getChild (0), -1);
    EXPECT_EQ (selectedIndex(), 2);

    // Without a valid route the target decides: the list is narrowed to target 24 and its only
    // route becomes the selection.
    editor->openMatrixRoute ({}, 24);
    EXPECT_EQ (visible(), std::vector<int> ({ 1 }));
    EXPECT_EQ (selectedIndex(), 1);
}

TEST_F (ModMatrixPage, TheInspectorShowsPitchRowsOnlyForPitchTargets)
{
    store (4, 5);  // "VCO I Coarse"
    store (4, 2);  // "Master Fine"
    auto quantized = store (4, 2);
    // Shares its target with the route before it and differs only in this flag, so the quantizer
    // rows must depend on the stored property and not on the target alone.
    quantized.setProperty ("pitch_quantize", true, nullptr);
    store (4, 23); // "Filter Cutoff"
    settle();

    struct Case
    {
        int row;
        bool semitone, quantizer;
    };
    auto& inspector = page.getInspector();
    for (const auto c : { Case { 0, true, false }, Case { 1, false, false }, Case { 2, false, true }, Case { 3, false, false } })
    {
        page.selectRow (c.row, false);
        EXPECT_EQ (inspector.getSemitoneLabel().isVisible(), c.semitone) << c.row;
        EXPECT_EQ (inspector.getSemitoneOnButton().isVisible(), c.semitone) << c.row;
        EXPECT_EQ (inspector.getPitchQuantizeToggle().isVisible(), c.quantizer) << c.row;
        EXPECT_EQ (inspector.getScaleKey (11).isVisible(), c.quantizer) << c.row;
        EXPECT_EQ (inspector.getPitchScaleBox().isVisible(), c.quantizer) << c.row;
    }
    page.selectRow (0, false);
    EXPECT_EQ (inspector.getTargetName(), "VCO I Coarse");
    EXPECT_EQ (inspector.getSourceColour(), marlume::ui::ExpansionLookAndFeel::blue);

    // The semitone step writes through the page as one step.
    inspector.getSemitoneOnButton().setToggleState (true, juce::dontSendNotification);
    inspector.getSemitoneOnButton().onClick();
    EXPECT_TRUE (marlume::modulation::RouteExpression::fromState (root().getChild (0), 30).semitoneStep);
    EXPECT_EQ (undo.getUndoDescription(), "Edit route expression");
}

TEST_F (ModMatrixPage, ViewConnectionsOfThePerformanceEditorListsItsSourceOnTheMatrix)
{
    store (28, 23);
    store (4, 24);
    store (28, 25);
    settle();
    // Leaves a search text behind that could hide routes of the requested source; the jump to the
    // matrix has to clear it.
    page.getSearchEditor().setText ("Filter", juce::dontSendNotification);
    editor->showPerformanceSourceEditor();
    auto* performance = editor->getPerformanceSourceEditor();
    ASSERT_NE (performance, nullptr);
    performance->setSourceContext ({ 28, -1 });
    ASSERT_TRUE (performance->onOpenMatrix);
    performance->onOpenMatrix();

    EXPECT_FALSE (editor->getExpansionEditorHost()->isVisible());
    EXPECT_EQ (editor->getCurrentPage(), 3);
    EXPECT_TRUE (page.getSearchEditor().getText().isEmpty());
    // Source filter ids are the source plus two, so source 28 is item 30.
    EXPECT_EQ (page.getSourceFilter().getSelectedId(), 30);
    EXPECT_EQ (visible(), std::vector<int> ({ 0, 2 }));
}

TEST_F (ModMatrixPage, ATypedDepthIsOneStepAndTextThatIsNoNumberWritesNothing)
{
    store (4, 2, 0.5f); // "Master Fine": a linear range in cents
    settle();
    auto& slider = row (0).depthSlider;
    juce::Label* box = nullptr;
    // Finds the label that JUCE uses as the slider's text box, since a synchronous setText on it
    // acts like confirmed typing.
    for (auto* child : slider.getChildren())
        if (auto* label = dynamic_cast<juce::Label*> (child))
            box = label;
    ASSERT_NE (box, nullptr);

    // JUCE wraps a typed value in a drag start and end: the depth's own step.
    box->setText (editor->getDepthFormatter().depthText (2, true, 0.25f), juce::sendNotificationSync);
    // The text holds a limited number of digits, so the value parsed back may differ slightly from
    // 0.25.
    EXPECT_NEAR (state::getAmount (root().getChild (0), 0.0f), 0.25f, 0.01f);
    EXPECT_EQ (undo.getUndoDescription(), "Edit matrix depth");
    undo.undo();
    EXPECT_FALSE (undo.canUndo()) << "one step for the typed value";
    EXPECT_EQ (state::getAmount (root().getChild (0), 0.0f), 0.5f);
    nextFrame();

    // Each text looks partly like a number or not at all. The amount is checked after each one to
    // be finite and within -1 to 1, and in the end it must still be the 0.5 from before.
    for (const auto* text : { "nan", "letters", "-nan kHz", "inf" })
    {
        box->setText (text, juce::sendNotificationSync);
        const auto amount = state::getAmount (root().getChild (0), 0.0f);
        EXPECT_TRUE (std::isfinite (amount)) << text;
        EXPECT_LE (std::abs (amount), 1.0f) << text;
    }
    EXPECT_EQ (state::getAmount (root().getChild (0), 0.0f), 0.5f);
}

TEST_F (ModMatrixPage, ThePageGoesWithAnUpdateStillPending)
{
    store (4, 23);
    settle();
    root().getChild (0).setProperty (state::amountProperty, 0.2f, nullptr);
    editor.reset(); // the page's update was waiting for a frame
    // Runs whatever the destroyed page had posted; none of it may reach the page any more.
    marlume::test::dispatchPendingMessages();
    // A second change shows that the page no longer listens to the tree, which belongs to the
    // processor and outlives the editor.
    root().getChild (0).setProperty (state::amountProperty, 0.3f, nullptr);
    marlume::test::dispatchPendingMessages();
    // There is no value to compare: the test passes when both changes and both message runs finish
    // without touching the deleted page.
    SUCCEED();
}
