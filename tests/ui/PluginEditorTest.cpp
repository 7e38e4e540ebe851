/*
 * Drives the editor through its public methods and simulated mouse and key events, then compares
 * three things: the processor's stored values, the modulation rows in the state tree and what the
 * controls show. The editor tests open their window with openEditor, and several first write
 * routes straight into the tree with addRoute. Menu actions are checked by passing item ids to the
 * result handlers, so no popup has to open. While a HostHoldsState object lives, edits must wait
 * or leave things as they are, and a UI frame advanced after its scope runs the queued ones.
 * Source, target, row and menu numbers are written out here, so a changed table or id range needs
 * matching changes.
 */
#include "modulation/AssignmentState.h"
#include "support/HostHoldsState.h"
#include "modulation/ModulationMatrix.h"
#include "support/ProcessorFixture.h"
#include "ui/PluginEditor.h"

#include <atomic>
#include <limits>
#include <future>
#include <thread>

namespace state = marlume::modulation::assignment_state;

namespace
{
// createEditor hands back a raw base-class pointer that the caller must delete. Wrapping it here
// ties the editor to the test's scope, so it is gone before the fixture gives up the processor,
// the order JUCE requires.
std::unique_ptr<MARLUMEAudioProcessorEditor> openEditor (MARLUMEAudioProcessor& processor)
{
    return std::unique_ptr<MARLUMEAudioProcessorEditor> (dynamic_cast<MARLUMEAudioProcessorEditor*> (processor.createEditor()));
}

using marlume::test::HostHoldsState;

// Writes a route directly into the live state, with amount 0.5, polarity 0 and the row enabled.
// Each call gets a null undo manager, so the setup leaves no undo step that a later check could
// mistake for the action being tested.
void addRoute (MARLUMEAudioProcessor& processor, int row, int source, int target)
{
    // A ValueTree is a handle to shared data, so this local copy still edits the processor's own
    // state.
    auto tree = processor.getParameterState().state;
    auto root = state::getOrCreateRoot (tree, nullptr);
    auto entry = state::ensureRow (root, row, nullptr);
    state::setRowProperties (entry, source, target, 0.5f, 0, true, nullptr);
}

bool rowEnabled (MARLUMEAudioProcessor& processor, int row)
{
    // getChild gives an invalid tree for a row that does not exist, and false is passed as the
    // fallback, so EXPECT_TRUE on this helper needs a real, enabled row.
    return state::isEnabled (state::getRoot (processor.getParameterState().state).getChild (row), false);
}
} // namespace

// Gives these tests their own suite name on the shared fixture. GoogleTest builds a new fixture
// object for each test, so stored sizes, routes and undo steps are set up again in every test that
// needs them.
class EditorWindow : public marlume::test::ProcessorFixture {};

TEST_F (EditorWindow, OpensAtTheStoredSizeAndStoresNothingWhileBuilding)
{
    struct Case { int storedWidth, storedHeight, width, height; };
    // The stored width decides and the height follows from the 1160 by 742 design: 1000 * 742 /
    // 1160 is 639.7, so the stored 5 becomes 640. A width of 3000 is cut to 2320, twice the design
    // width, with 1484 as its height. A stored 0 by 0 means the default size.
    for (const auto& c : { Case { 1000, 5, 1000, 640 }, Case { 3000, 3000, 2320, 1484 }, Case { 0, 0, 1160, 742 } })
    {
        processor->editorWidth = c.storedWidth;
        processor->editorHeight = c.storedHeight;
        auto editor = openEditor (*processor);
        EXPECT_EQ (editor->getWidth(), c.width);
        EXPECT_EQ (editor->getHeight(), c.height);
        // Only the size the window opened at is stored, never one set on the way.
        EXPECT_EQ (processor->editorWidth.load(), c.width);
        EXPECT_EQ (processor->editorHeight.load(), c.height);
    }

    // The last case left 1160 by 742 stored, so this editor starts at scale 1 before the explicit
    // resizes.
    auto editor = openEditor (*processor);
    // Unlike opening, an explicit resize keeps a shape that does not match the design ratio. The
    // content takes the smaller scale, min (1160 / 1160, 371 / 742) = 0.5, which makes it 580 wide
    // and leaves (1160 - 580) / 2 = 290 at each side and nothing above.
    editor->setSize (1160, 371);
    EXPECT_EQ (processor->editorWidth.load(), 1160);
    EXPECT_EQ (processor->editorHeight.load(), 371);
    const auto transform = editor->getContent().getTransform();
    EXPECT_FLOAT_EQ (transform.mat00, 0.5f);
    EXPECT_FLOAT_EQ (transform.mat02, 290.0f);
    EXPECT_FLOAT_EQ (transform.mat12, 0.0f);
    // The content keeps its design bounds at every window size; scaling and centring live in the
    // transform alone. Child layout can therefore use fixed design coordinates.
    EXPECT_EQ (editor->getContent().getBounds(), juce::Rectangle<int> (0, 0, 1160, 742));

    // The scale stops at 2 although 2400 / 1160 and 1600 / 742 are both larger. The content is
    // then 2320 by 1484, so the margins are (2400 - 2320) / 2 = 40 and (1600 - 1484) / 2 = 58.
    editor->setSize (2400, 1600);
    EXPECT_FLOAT_EQ (editor->getContent().getTransform().mat00, 2.0f);
    EXPECT_FLOAT_EQ (editor->getContent().getTransform().mat02, 40.0f);
    EXPECT_FLOAT_EQ (editor->getContent().getTransform().mat12, 58.0f);
}

TEST_F (EditorWindow, PagesTabsAndTheStoredNavigation)
{
    {
        auto editor = openEditor (*processor);
        // The values checked here fit page * 2 + filter tab, with the page capped at 3 in the
        // stored number. Page 5 on tab 0 is thus stored as 3 * 2 + 0 = 6, while the editor itself
        // still reports page 5 and none of the four page buttons is lit.
        editor->selectMainPage (5);
        EXPECT_EQ (editor->getCurrentPage(), 5);
        EXPECT_EQ (processor->editorNavigation.load(), 6);
        for (int i = 0; i < 4; ++i)
            EXPECT_FALSE (editor->getPageButton (i).getToggleState());

        // An index past the end is clamped to the last tab, 1, which raises the stored value from
        // 6 to 7.
        editor->selectFilterTab (7);
        EXPECT_EQ (editor->getSelectedFilterTab(), 1);
        EXPECT_EQ (processor->editorNavigation.load(), 7);
        // Overwriting the stored value with 0 makes a stray write visible: selecting the tab that
        // is already shown would otherwise put the same number back unnoticed.
        processor->editorNavigation = 0;
        editor->selectFilterTab (1);
        EXPECT_EQ (processor->editorNavigation.load(), 0) << "an unchanged tab writes nothing";

        // The stored value is still 0 at this point, so the page change has to write page and tab
        // together. If it updated the page part alone, the reopened editor below would come up on
        // tab 0 instead of 1.
        editor->selectMainPage (MARLUMEAudioProcessorEditor::MainPage::fx);
        EXPECT_TRUE (editor->getPageButton (2).getToggleState());
        EXPECT_TRUE (editor->getFxRackPage()->isVisible());
    }

    auto reopened = openEditor (*processor);
    EXPECT_EQ (reopened->getCurrentPage(), 2);
    EXPECT_EQ (reopened->getSelectedFilterTab(), 1);
    EXPECT_TRUE (reopened->getPageButton (2).getToggleState());

    // A restored navigation of 7 while page 3 shows tab 0.
    reopened->selectMainPage (3);
    reopened->selectFilterTab (0);
    // The value 7 stands for page 3 with tab 1, so the page already matches and the tab alone
    // differs. Restoring must not stop early because the page is unchanged.
    processor->editorNavigation = 7;
    reopened->restoreEditorNavigation();
    EXPECT_EQ (reopened->getCurrentPage(), 3);
    EXPECT_EQ (reopened->getSelectedFilterTab(), 1);
}

TEST_F (EditorWindow, FilterTabsShowOneFilterAtATime)
{
    auto editor = openEditor (*processor);
    editor->selectMainPage (0);
    editor->selectFilterTab (0);
    EXPECT_TRUE (editor->findKnobControl ("filter_cutoff")->isVisible());
    EXPECT_FALSE (editor->findKnobControl ("filter2_cutoff")->isVisible());
    editor->selectFilterTab (1);
    EXPECT_FALSE (editor->findKnobControl ("filter_cutoff")->isVisible());
    EXPECT_TRUE (editor->findKnobControl ("filter2_cutoff")->isVisible());
    // The oscillator knob shares the page but belongs to neither filter tab, so switching tabs
    // must leave it visible.
    EXPECT_TRUE (editor->findKnobControl ("osc1_coarse")->isVisible());
}

TEST_F (EditorWindow, ShowsTheControlOfAModulationTarget)
{
    using marlume::modulation::ModulationMatrix;
    // Finds a target's index by its parameter id. The bound 1726 is the size of the target table,
    // so valid indices run from 0 to 1725, and an unknown id gives -1, which showModulationTarget
    // ignores.
    const auto targetOf = [] (const char* id) {
        for (int i = 0; i < 1726; ++i)
            if (juce::String (ModulationMatrix::getTargets()[i].parameterId) == id)
                return i;
        return -1;
    };

    auto editor = openEditor (*processor);
    // Starting on page 3 means the jump to page 0 has to come from the call below and cannot be
    // left over from opening.
    editor->selectMainPage (3);
    editor->showModulationTarget (targetOf ("lfo3_rate"));
    EXPECT_EQ (editor->getCurrentPage(), 0);
    EXPECT_EQ (editor->getLfoTabs()->getSelectedTab(), 2);

    const auto fxTarget = targetOf ("fx_slot_01_shimmer_mix");
    // Stops here on a renamed id; otherwise -1 would be passed on and the page check would fail
    // with a misleading message.
    ASSERT_GE (fxTarget, 0);
    editor->showModulationTarget (fxTarget);
    EXPECT_EQ (editor->getCurrentPage(), 2);
    EXPECT_TRUE (editor->getFxRackPage()->isVisible());

    // The last valid index, called while page 2 is showing, so the return to page 0 is a real
    // change.
    editor->showModulationTarget (1725);
    EXPECT_EQ (editor->getCurrentPage(), 0);

    editor->showModulationTarget (targetOf ("filter2_cutoff"));
    EXPECT_EQ (editor->getSelectedFilterTab(), 1);
    // Repeating the same target must select its tab again and not flip to the other one. The
    // navigation value stays at 0 * 2 + 1 = 1.
    editor->showModulationTarget (targetOf ("filter2_cutoff"));
    EXPECT_EQ (editor->getSelectedFilterTab(), 1);
    EXPECT_EQ (processor->editorNavigation.load(), 1);
    editor->showModulationTarget (targetOf ("filter_cutoff"));
    EXPECT_EQ (editor->getSelectedFilterTab(), 0);
    EXPECT_EQ (processor->editorNavigation.load(), 0);

    editor->selectMainPage (3);
    // The first value past the table, two negatives and the smallest int check that the range test
    // comes before any indexing or arithmetic on the number.
    for (const int outside : { 1726, -1, -100000, std::numeric_limits<int>::min() })
    {
        editor->showModulationTarget (outside);
        EXPECT_EQ (editor->getCurrentPage(), 3) << outside;
    }
}

TEST_F (EditorWindow, EditsAModulationSourceInItsEditor)
{
    auto editor = openEditor (*processor);
    // Macros start at source 8 and selectedMacro counts from 1, so source 10 gives 10 - 8 + 1 = 3.
    editor->editModulationSource (10);
    auto* authoring = editor->getPresetAuthoringEditor();
    ASSERT_NE (authoring, nullptr);
    EXPECT_EQ (authoring->selectedMacro, 3);
    EXPECT_EQ (authoring->mode, marlume::ui::PresetAuthoringEditor::macroEndpoints);
    EXPECT_FALSE (authoring->captureView);
    EXPECT_TRUE (authoring->isVisible());

    // LFO sources start at 4, so source 5 opens tab 5 - 4 = 1. The expansion host opened for the
    // macro has to be hidden again, or it would stay in front of the page.
    editor->editModulationSource (5);
    EXPECT_EQ (editor->getCurrentPage(), 0);
    EXPECT_EQ (editor->getLfoTabs()->getSelectedTab(), 1);
    EXPECT_FALSE (editor->getExpansionEditorHost()->isVisible());

    // Envelope sources start at 0, so the source number is also the tab index.
    editor->editModulationSource (2);
    EXPECT_EQ (editor->getEnvelopeTabs()->getSelectedTab(), 2);

    editor->editModulationSource (27);
    EXPECT_EQ (editor->getPerformanceSourceEditor()->getSourceContext().source, 27);
    EXPECT_EQ (editor->getPerformanceSourceEditor()->getPage(), 3) << "the Audio Follower page";
    EXPECT_EQ (editor->getPerformanceSourceEditor()->getConnectionCount(), 0);
    // Follows source 27 on purpose: a source without settings shows the host but must not replace
    // the context that the performance editor already holds.
    editor->editModulationSource (20);
    EXPECT_TRUE (editor->getExpansionEditorHost()->isVisible()) << "shown for the sources without settings too";
    EXPECT_EQ (editor->getPerformanceSourceEditor()->getSourceContext().source, 27) << "which keep the shown one";

    editor->editModulationSource (-1);
    EXPECT_TRUE (editor->getExpansionEditorHost()->isVisible()) << "a negative source does nothing";
}

TEST_F (EditorWindow, MainMenuItemsEnablesAndTicks)
{
    auto editor = openEditor (*processor);

    struct Item { int id; juce::String text; bool enabled, ticked; };
    // Flattens the menu into plain records and drops separators, so the positions used below count
    // real items: index 3 is MPE Enable and index 4 is Reset Window Size.
    const auto itemsOf = [&] (bool mpe) {
        std::vector<Item> items;
        auto menu = editor->createMainMenu (mpe);
        for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
            if (! it.getItem().isSeparator)
                items.push_back ({ it.getItem().itemID, it.getItem().text, it.getItem().isEnabled, it.getItem().isTicked });
        return items;
    };

    // Nothing has been edited and the window has its default size, so undo, redo and the size
    // reset are all expected to be disabled.
    auto items = itemsOf (true);
    ASSERT_EQ (items.size(), 5u);
    const Item expected[] { { 101, "Undo", false, false }, { 102, "Redo", false, false }, { 99, "Init Preset", true, false },
                            { 100, "MPE Enable", true, true }, { 103, "Reset Window Size", false, false } };
    for (size_t i = 0; i < 5; ++i)
    {
        EXPECT_EQ (items[i].id, expected[i].id);
        EXPECT_EQ (items[i].text, expected[i].text);
        EXPECT_EQ (items[i].enabled, expected[i].enabled) << items[i].text;
        EXPECT_EQ (items[i].ticked, expected[i].ticked) << items[i].text;
    }
    EXPECT_FALSE (itemsOf (false)[3].ticked);

    // Any size other than the default should enable the reset item; this one is about three
    // quarters of 1160 by 742.
    editor->setSize (870, 556);
    EXPECT_TRUE (itemsOf (false)[4].enabled);
    editor->handleMainMenuResult (103, false);
    EXPECT_EQ (editor->getWidth(), 1160);
    EXPECT_EQ (editor->getHeight(), 742);
    // The reset leaves 0 by 0 stored, not 1160 by 742. That pair is the one that opens at the
    // default size, as the first test shows.
    EXPECT_EQ (processor->editorWidth.load(), 0);
    EXPECT_EQ (processor->editorHeight.load(), 0);

    auto* mpe = processor->getParameterState().getRawParameterValue ("mpe_enabled");
    ASSERT_NE (mpe, nullptr);
    // The second argument is the MPE state the menu was built with, and the result is its
    // opposite. Passing false twice therefore leaves MPE on both times, where a plain toggle would
    // switch it off again.
    editor->handleMainMenuResult (100, false);
    EXPECT_GE (mpe->load(), 0.5f);
    editor->handleMainMenuResult (100, false);
    EXPECT_GE (mpe->load(), 0.5f) << "the item reverses the state seen when the menu opened";
    editor->handleMainMenuResult (100, true);
    EXPECT_LT (mpe->load(), 0.5f);

    editor->getPresetBar().setCurrentPresetName ("Lead", "user:lead", true, {});
    // Nobody holds the state here, so the reset runs inside the call: the name changes at once and
    // no edit is left pending.
    editor->handleMainMenuResult (99, false);
    EXPECT_EQ (editor->getDisplayedPresetNameForTesting(), "Init");
    EXPECT_EQ (editor->getPendingEditCount(), 0u);
}

TEST_F (EditorWindow, UndoKeysReplayRealEditsAndAlwaysConsumeTheKey)
{
    auto editor = openEditor (*processor);
    auto* volume = processor->getParameterState().getRawParameterValue ("master_volume");
    const auto before = volume->load();
    auto* parameter = processor->getParameterState().getParameter ("master_volume");
    // Picks a value on the other side of the range, normalised 0.1 or 0.9, so the edit is at least
    // 0.4 away from the current value and cannot happen to equal it.
    const auto edited = parameter->convertFrom0to1 (parameter->getValue() > 0.5f ? 0.1f : 0.9f);
    editor->setParameterPlainValue ("master_volume", edited);
    // Commits the pending parameter changes before undo is pressed, so the edit is in place to be
    // undone.
    processor->commitPendingParameterSyncs();
    ASSERT_NE (volume->load(), before);

    const juce::KeyPress undo ('z', juce::ModifierKeys::commandModifier, 0);
    // The redo key is an upper-case Z with command and shift. JUCE maps commandModifier to Ctrl
    // outside macOS, so one definition serves each platform.
    const juce::KeyPress redo ('Z', juce::ModifierKeys::commandModifier | juce::ModifierKeys::shiftModifier, 0);
    EXPECT_TRUE (editor->keyPressed (undo));
    EXPECT_FLOAT_EQ (volume->load(), before);
    EXPECT_TRUE (editor->keyPressed (redo));
    EXPECT_FLOAT_EQ (volume->load(), edited);
    EXPECT_TRUE (editor->keyPressed (redo)) << "an empty redo still consumes the key";
    EXPECT_FLOAT_EQ (volume->load(), edited);
    // Without the command modifier the key is passed on, and so is command-Y, which is not a redo
    // shortcut in this editor.
    EXPECT_FALSE (editor->keyPressed (juce::KeyPress ('z', 0, 0)));
    EXPECT_FALSE (editor->keyPressed (juce::KeyPress ('y', juce::ModifierKeys::commandModifier, 0)));
}

TEST_F (EditorWindow, SourceMenuActionsWorkOnTheCapturedRoutes)
{
    // Rows 0 to 2 share source 9 and go to targets 23, 24 and 25. Row 3 has another source and
    // shows whether a bulk action reaches beyond the captured routes.
    for (int row = 0; row < 3; ++row)
        addRoute (*processor, row, 9, 23 + row);
    addRoute (*processor, 3, 4, 30);

    auto editor = openEditor (*processor);
    // The handlers work on this copy, taken as when the menu opens. It keeps row, source and
    // target, which lets them notice that a row has changed since.
    auto captured = editor->getAssignmentsForSource (9);
    ASSERT_EQ (captured.size(), 3u);
    EXPECT_EQ (captured[2].row, 2);

    auto& undo = processor->getUndoManager();
    undo.clearUndoHistory();
    // Id 90000 bypasses the whole captured list. The three writes have to share one transaction,
    // or the single undo below would bring back just one row.
    editor->getModulationAssignments().handleSourceMenuResult (90000, captured, "macro2");
    for (int row = 0; row < 3; ++row)
        EXPECT_FALSE (rowEnabled (*processor, row));
    EXPECT_TRUE (rowEnabled (*processor, 3));
    EXPECT_EQ (undo.getUndoDescription(), "Bypass modulators");
    editor->performUndoRedo (true);
    for (int row = 0; row < 3; ++row)
        EXPECT_TRUE (rowEnabled (*processor, row)) << "one step restores all three";

    // A row that changed while the menu was open is left alone.
    auto row1 = state::getRoot (processor->getParameterState().state).getChild (1);
    // Row 1 now goes to target 40 while the captured entry still says 24. Id 100001 must compare
    // the two and skip the row, or it would toggle a route that the user never picked.
    row1.setProperty (state::targetProperty, 40, nullptr);
    editor->getModulationAssignments().handleSourceMenuResult (100001, captured, {});
    EXPECT_TRUE (rowEnabled (*processor, 1));
    editor->getModulationAssignments().handleSourceMenuResult (100000, captured, {});
    EXPECT_FALSE (rowEnabled (*processor, 0));
    EXPECT_EQ (undo.getUndoDescription(), "Toggle modulation");

    // Per-route ids are a base plus the row number: 100000 toggles, 200000 removes, and 300000 and
    // 400000 set the polarity to 0 and 1. So 400002 gives row 2 polarity 1.
    editor->getModulationAssignments().handleSourceMenuResult (400002, captured, {});
    EXPECT_EQ (state::getPolarityIndex (state::getRoot (processor->getParameterState().state).getChild (2), 0), 1);
    EXPECT_EQ (undo.getUndoDescription(), "Modulation polarity");

    // Removing a route disables the row and sets its amount to 0 but keeps the child in place.
    // Later rows keep their numbers, so ids and captured entries that refer to them stay valid.
    editor->getModulationAssignments().handleSourceMenuResult (200002, captured, {});
    EXPECT_FALSE (rowEnabled (*processor, 2));
    EXPECT_EQ (state::getAmount (state::getRoot (processor->getParameterState().state).getChild (2), 1.0f), 0.0f);

    // Ids just inside the row ranges reach the row; 0 and 1 change nothing.
    const auto xml = stateXml (*processor);
    // An id such as 199999 decodes to row 99999, which the captured list does not hold, and the
    // handler has to cope with that. A dismissed popup returns 0, and 1 is the id of the disabled
    // "No destinations" line.
    for (const int result : { 0, 1, 199999, 299999, 499999, 500000, 89999 })
        editor->getModulationAssignments().handleSourceMenuResult (result, captured, {});
    EXPECT_EQ (stateXml (*processor), xml);

    // The learn ids depend on the parameter id alone, so they work with an empty route list.
    editor->getModulationAssignments().handleSourceMenuResult (20000, {}, "master_volume");
    EXPECT_TRUE (processor->getMidiLearn().isMidiLearning ("master_volume"));
    editor->getModulationAssignments().handleSourceMenuResult (20001, {}, "master_volume");
    EXPECT_FALSE (processor->getMidiLearn().isMidiLearning ("master_volume"));
}

TEST_F (EditorWindow, ASourceMenuListsOnlyTheRoutesThatSound)
{
    // Macro 1 has one live route, a bypassed one, a removed one and one too
    // small to hear; Macro 2 shares the cutoff.
    for (int row = 0; row < 4; ++row)
        addRoute (*processor, row, 8, 23 + row);
    addRoute (*processor, 4, 9, 23);
    auto root = state::getRoot (processor->getParameterState().state);
    // Polarity 1 on row 0 is what puts the tick on 400000 in the expected text; the other rows
    // keep polarity 0.
    root.getChild (0).setProperty (state::polarityProperty, 1, nullptr);
    root.getChild (1).setProperty (state::enabledProperty, false, nullptr);
    root.getChild (2).setProperty (state::enabledProperty, false, nullptr);
    root.getChild (2).setProperty (state::amountProperty, 0.0, nullptr);
    root.getChild (3).setProperty (state::amountProperty, 0.00005, nullptr);

    auto editor = openEditor (*processor);
    auto& assignments = editor->getModulationAssignments();
    // Renders a menu as one string for comparison. A submenu becomes its title in brackets
    // followed by its item ids, "*" marks a tick, "(off)" a disabled item and "|" separates the
    // top-level lines. The routes are read anew on each call, so the text reflects the current
    // state.
    const auto menuOf = [&] (int source, const juce::String& parameterId) {
        juce::StringArray lines;
        const auto menu = assignments.createSourceMenu (editor->getAssignmentsForSource (source), parameterId);
        for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        {
            const auto& item = it.getItem();
            if (item.isSeparator)
                continue;
            juce::String line = item.subMenu != nullptr ? "[" + item.text + "]" : juce::String (item.itemID) + " " + item.text;
            line << (item.isEnabled ? "" : " (off)");
            if (item.subMenu != nullptr)
                for (juce::PopupMenu::MenuItemIterator sub (*item.subMenu); sub.next();)
                    if (! sub.getItem().isSeparator)
                        line << " " << sub.getItem().itemID << (sub.getItem().isTicked ? "*" : "");
            lines.add (line);
        }
        return lines.joinIntoString ("|");
    };
    // The title is built with the editor's own depth formatter, so the test does not fix the
    // wording of a depth. The arguments mirror row 0: target 23, bipolar, amount 0.5.
    const auto cutoffTitle = "[" + juce::String (marlume::modulation::ModulationMatrix::getTargets()[23].label) + "  "
                           + editor->getDepthFormatter().depthText (23, true, 0.5f) + "]";

    EXPECT_EQ (menuOf (8, "macro1"), cutoffTitle + " 100000 200000 300000 400000*|90000 Bypass All Destinations"
                                     "|90001 Remove All Destinations|20000 MIDI Learn|20001 Clear MIDI Learn (off)");
    EXPECT_TRUE (editor->hasModulationDestinations (8));
    // Row 0 from source 8 and row 4 from source 9 are the two routes on target 23, listed in row
    // order.
    ASSERT_EQ (editor->getAssignmentsForTarget (marlume::modulation::TargetID (23)).size(), 2u);
    EXPECT_EQ (editor->getAssignmentsForTarget (marlume::modulation::TargetID (23))[1].source, 9);

    // Once its last route is removed the macro is back to no destinations,
    // in its menu and on its handle alike; a handle without a parameter
    // offers no learn items.
    assignments.handleSourceMenuResult (200000, editor->getAssignmentsForSource (8), "macro1");
    EXPECT_EQ (menuOf (8, "macro1"), "1 No destinations (off)|20000 MIDI Learn|20001 Clear MIDI Learn (off)");
    EXPECT_FALSE (editor->hasModulationDestinations (8));
    EXPECT_EQ (menuOf (20, {}), "1 No destinations (off)");

    // Bypassing a unipolar route from the menu takes it off the list too.
    EXPECT_TRUE (menuOf (9, {}).contains (" 300004* 400004|"));
    // The captured list has a single entry here, yet its id ends in 4. The offset is the row in
    // the state, not the position in the list.
    assignments.handleSourceMenuResult (100004, editor->getAssignmentsForSource (9), {});
    EXPECT_EQ (menuOf (9, {}), "1 No destinations (off)");
}

// These lookups are static and need no processor or editor, so this is a plain TEST. Name lookups
// clamp a bad index to the nearest end, giving "ENV 1" for -3 and the last source for 99.
TEST (ModulationAssignmentNames, SourcesAndTargetsByIndexAndId)
{
    using Assignments = marlume::ui::ModulationAssignments;
    using marlume::modulation::TargetID;
    const auto* targets = marlume::modulation::ModulationMatrix::getTargets();
    EXPECT_EQ (Assignments::getSourceDisplayName (-3), "ENV 1");
    EXPECT_EQ (Assignments::getSourceDisplayName (12), "Macro 5");
    EXPECT_EQ (Assignments::getSourceDisplayName (99), "Velocity Map");
    EXPECT_EQ (Assignments::getTargetDisplayName (23), juce::String (targets[23].label));
    EXPECT_EQ (Assignments::getTargetDisplayName (5000), juce::String (targets[1725].label));
    EXPECT_EQ (Assignments::getTargetDisplayName (TargetID (-7)), juce::String (targets[0].label));
    EXPECT_EQ (Assignments::getTargetChoiceIndex (TargetID (1725)), 1725);
    // The choice index treats a bad value differently from the names: 1726 falls back to 0, while
    // the name lookup clamps 5000 to entry 1725.
    EXPECT_EQ (Assignments::getTargetChoiceIndex (TargetID (1726)), 0);
    // The LFO sources 4 to 7 default to polarity 1 and the others to 0. The loop also covers one
    // index beyond each end of the sources 0 to 29.
    for (int source = -1; source <= 30; ++source)
        EXPECT_EQ (Assignments::getSourceDefaultPolarityIndex (source), source >= 4 && source <= 7 ? 1 : 0) << source;
}

TEST_F (EditorWindow, EditsWhileTheHostHoldsTheStateWaitAndCompleteLater)
{
    addRoute (*processor, 0, 8, 23);
    auto editor = openEditor (*processor);
    editor->getPresetBar().setCurrentPresetName ("Lead", "user:lead", true, {});
    // Captured before the host takes the state, because the queued toggle below needs the routes
    // as they were when the menu opened.
    const auto captured = editor->getAssignmentsForSource (8);

    {
        // Three different kinds of edit are made inside this scope: a route toggle, a preset reset
        // and an undo. Each has to return promptly and leave one pending entry, which gives the
        // count of 3.
        HostHoldsState host (*processor);
        const auto start = juce::Time::getMillisecondCounterHiRes();
        editor->getModulationAssignments().handleSourceMenuResult (100000, captured, {});
        editor->handleMainMenuResult (99, false);
        editor->performUndoRedo (true);
        EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - start, 500.0) << "the message thread never waits";
        EXPECT_EQ (editor->getPendingEditCount(), 3u);
        EXPECT_TRUE (rowEnabled (*processor, 0));
        EXPECT_EQ (editor->getDisplayedPresetNameForTesting(), "Lead *") << "views change only after the edit";
        // A frame that finds the state still held must keep the queue whole, neither dropping an
        // edit nor applying part of it.
        editor->advanceUiFrameForTesting();
        EXPECT_EQ (editor->getPendingEditCount(), 3u);
    }

    // The host's hold ended with the scope above, so one frame is enough to run the queue and
    // update the preset name.
    editor->advanceUiFrameForTesting();
    EXPECT_EQ (editor->getPendingEditCount(), 0u);
    EXPECT_EQ (editor->getDisplayedPresetNameForTesting(), "Init");
}

TEST_F (EditorWindow, TheBarFollowsTheStateAndARestoreOnTheHostThread)
{
    auto editor = openEditor (*processor);
    EXPECT_EQ (editor->getDisplayedPresetNameForTesting(), "Init");
    // The last argument marks the preset as unmodified, so the " *" seen afterwards has to come
    // from the parameter edit.
    editor->setCurrentPresetName ("Warm Keys", "user:warm", false);
    editor->setParameterPlainValue ("master_volume", 0.25f);
    processor->commitPendingParameterSyncs();
    EXPECT_EQ (editor->getDisplayedPresetNameForTesting(), "Warm Keys *");

    editor->setCurrentPresetName ("Warm Keys", "user:warm", false);
    const auto saved = saveState (*processor);
    // Restores the state from a second thread, as a host may do. Joining it first means the
    // restore has finished before the frame runs, so the check does not depend on timing.
    std::thread host ([&] { processor->setStateInformation (saved.getData(), (int) saved.getSize()); });
    host.join();
    editor->advanceUiFrameForTesting();
    EXPECT_TRUE (editor->getDisplayedPresetNameForTesting().startsWith ("Warm Keys"))
        << "a hidden editor reads no state; it resynchronises when shown (the window tests)";

    // Forty repeats make a name of 600 characters. The prefix check leaves the bar free to shorten
    // what it displays.
    editor->setCurrentPresetName (juce::String::repeatedString ("Very long name ", 40), "user:long", false);
    EXPECT_TRUE (editor->getDisplayedPresetNameForTesting().startsWith ("Very long name"));
}

TEST_F (EditorWindow, ContentsAreBoundToExistingParametersAndTargets)
{
    auto editor = openEditor (*processor);
    auto& parameters = processor->getParameterState();

    int modulatable = 0;
    for (const auto& knob : editor->getKnobs())
    {
        EXPECT_NE (parameters.getParameter (knob->getParameterId()), nullptr) << knob->getParameterId();
        EXPECT_TRUE (knob->getSlider().isBound()) << knob->getParameterId();
        if (knob->isModulatable())
        {
            ++modulatable;
            EXPECT_TRUE (marlume::modulation::ModulationMatrix::isUserAssignableTarget (knob->getTarget())) << knob->getParameterId();
        }
    }
    // An exact count catches a knob that silently loses its modulation target, which the checks in
    // the loop would pass over. Update it when a modulatable knob is added or removed.
    EXPECT_EQ (modulatable, 58);
    for (const auto& choice : editor->getChoiceControls())
        EXPECT_TRUE (choice->getComboBox().isEnabled()) << choice->getParameterId();
    for (const auto& toggle : editor->getToggleControls())
        EXPECT_TRUE (toggle->getButton().isEnabled()) << toggle->getParameterId();
    for (const auto& macro : editor->getMacroControls())
        EXPECT_TRUE (macro->getSlider().isBound()) << macro->getParameterId();

    EXPECT_EQ (editor->getSections().size(), 16u);
    EXPECT_EQ (editor->getTopSectionReadouts().size(), 40u);
    EXPECT_EQ (editor->findKnobControl ("lfo1_waveform"), editor->getLfoWaveKnob (0));
    EXPECT_EQ (editor->findKnobControl ("no_such_parameter"), nullptr);
    // Unknown ids must be harmless: reading returns the caller's fallback of 0.25, and the write
    // below has no check because returning normally is the whole requirement.
    EXPECT_FLOAT_EQ (editor->getParameterPlainValue ("no_such_parameter", 0.25f), 0.25f);
    editor->setParameterPlainValue ("no_such_parameter", 1.0f);

    // The readout and the knob have to share one label object. With two labels, the text that the
    // knob updates would not be the one on screen.
    auto* readout = editor->getTopSectionReadouts()[1].label.get();
    EXPECT_EQ (readout->getText(), "Coarse");
    EXPECT_EQ (editor->findKnobControl ("osc1_coarse")->getExternalValueLabel(), readout);
}

TEST_F (EditorWindow, KnobDragsAreHostGesturesAndAutomationMovesTheKnob)
{
    auto editor = openEditor (*processor);
    auto* knob = editor->findKnobControl ("filter_resonance");
    ASSERT_NE (knob, nullptr);
    auto& slider = knob->getSlider();
    // Confirms that the knob has been laid out, since the drag below starts from the centre of its
    // bounds.
    ASSERT_GT (slider.getHeight(), 20);

    // Counts the notifications a host would receive. A drag has to be one begin and one end around
    // its value changes, because hosts use that pair to delimit automation recording.
    struct GestureCounter final : juce::AudioProcessorParameter::Listener
    {
        int begun = 0, ended = 0, changes = 0;
        void parameterValueChanged (int, float) override { ++changes; }
        void parameterGestureChanged (int, bool starting) override { ++(starting ? begun : ended); }
    } counter;
    auto* parameter = processor->getParameterState().getParameter ("filter_resonance");
    parameter->addListener (&counter);

    // Builds a left-button event aimed at the slider from the current position, the position of
    // the press and the flag that tells a drag from a click.
    const auto mouse = [&slider] (juce::Point<float> at, juce::Point<float> down, bool dragged) {
        return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), at, juce::ModifierKeys::leftButtonModifier,
                                 juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                                 juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX,
                                 juce::MouseInputSource::defaultTiltY, &slider, &slider, juce::Time::getCurrentTime(), down,
                                 juce::Time::getCurrentTime(), 1, dragged);
    };
    const auto start = slider.getLocalBounds().getCentre().toFloat();
    const auto before = slider.getValue();
    // Drags towards the half with more room. From a value near the maximum an upward drag could
    // change nothing, and the test would then depend on the parameter's default.
    const auto upwards = parameter->getValue() < 0.5f;
    const auto end = start.translated (0.0f, upwards ? -60.0f : 60.0f);
    slider.mouseDown (mouse (start, start, false));
    slider.mouseDrag (mouse (end, start, true));
    slider.mouseUp (mouse (end, start, true));
    // The counter lives on the stack while the parameter belongs to the processor, so it must be
    // removed before it goes out of scope. Doing it here also keeps the automation step below out
    // of the counts.
    parameter->removeListener (&counter);

    EXPECT_EQ (slider.getValue() > before, upwards);
    EXPECT_NE (slider.getValue(), before);
    EXPECT_EQ (counter.begun, 1);
    EXPECT_EQ (counter.ended, 1);
    EXPECT_GT (counter.changes, 0);
    EXPECT_FLOAT_EQ (processor->getParameterState().getRawParameterValue ("filter_resonance")->load(), (float) slider.getValue());

    // Stands in for automation: normalised 0 has to move the slider to its minimum without a UI
    // frame in between.
    parameter->setValueNotifyingHost (0.0f);
    EXPECT_FLOAT_EQ ((float) slider.getValue(), (float) slider.getMinimum());
}

TEST_F (EditorWindow, CreditsOpenFromTheLogo)
{
    auto editor = openEditor (*processor);
    EXPECT_FALSE (editor->getCreditsOverlay().isVisible());
    editor->getLogoHotZone().onClick();
    EXPECT_TRUE (editor->getCreditsOverlay().isVisible());
    // The panel is centred in the 1160 by 742 design area: (1160 - 960) / 2 = 100 and (742 - 350)
    // / 2 = 196.
    EXPECT_EQ (editor->getCreditsOverlay().getPanel(), juce::Rectangle<int> (100, 196, 960, 350));
    EXPECT_EQ (editor->getLogoHotZone().getBounds(), juce::Rectangle<int> (12, 2, 150, 40));
}

TEST_F (EditorWindow, ADroppedSourceBecomesOneUndoableRouteWithItsBadgeAndTab)
{
    auto tree = processor->getParameterState().state;
    // Removing the modulation root makes the first drop start from nothing, so it has to create
    // the root as well as the row.
    tree.removeChild (state::getRoot (tree), nullptr);
    auto editor = openEditor (*processor);
    auto* knob = editor->findKnobControl ("filter_cutoff");
    ASSERT_NE (knob, nullptr);
    ASSERT_TRUE (knob->isModulatable());
    auto& undo = processor->getUndoManager();
    undo.clearUndoHistory();

    // The drag description carries the source number after the colon. Source 5 is an LFO, so the
    // new route gets the default polarity 1 along with amount 0.35, and the LFO tabs move to 5 - 4
    // = 1.
    knob->itemDropped ({ "marlume_source:5", knob, {} });
    const auto root = state::getRoot (tree);
    ASSERT_EQ (root.getNumChildren(), 1);
    EXPECT_EQ (state::getPolarityIndex (root.getChild (0), 0), 1);
    EXPECT_FLOAT_EQ (state::getAmount (root.getChild (0), 0.0f), 0.35f);
    EXPECT_EQ (undo.getUndoDescription(), "Assign modulation");
    EXPECT_EQ (editor->getLfoTabs()->getSelectedTab(), 1);
    ASSERT_EQ (knob->getModulationBadges().size(), 1u);
    EXPECT_EQ (knob->getModulationBadges()[0].source, 5);
    EXPECT_EQ (knob->getModulationBadges()[0].row, 0);

    editor->performUndoRedo (true);
    // The root is looked up again instead of using the handle from above, since the undo may have
    // changed which node is attached to the tree.
    EXPECT_EQ (state::getRoot (tree).getNumChildren(), 0) << "no empty row is left behind";
    EXPECT_TRUE (knob->getModulationBadges().empty());
    editor->performUndoRedo (false);
    EXPECT_EQ (knob->getModulationBadges().size(), 1u);

    // The LFO waveform targets take no routes and open no step.
    undo.clearUndoHistory();
    for (int target = 80; target <= 83; ++target)
        editor->assignModulationFromDrag (4, marlume::modulation::TargetID (target));
    EXPECT_FALSE (undo.canUndo());
}

TEST_F (EditorWindow, BadgesFollowTheStoredRowsAndStayWhileTheStateIsBusy)
{
    const auto cutoff = marlume::modulation::TargetID (23);
    auto editor = openEditor (*processor);
    auto* cutoffKnob = editor->findKnobControl ("filter_cutoff");
    auto* coarseKnob = editor->findKnobControl ("osc1_coarse");
    ASSERT_NE (cutoffKnob, nullptr);
    ASSERT_NE (coarseKnob, nullptr);
    ASSERT_EQ (cutoffKnob->getTarget().value, cutoff.value);

    // These rows bypass the editor's own edit path, so the badges are refreshed by an explicit
    // call further down.
    addRoute (*processor, 0, 4, cutoff.value);
    addRoute (*processor, 1, 8, cutoff.value);
    addRoute (*processor, 2, 9, coarseKnob->getTarget().value);
    addRoute (*processor, 3, 10, coarseKnob->getTarget().value);
    auto root = state::getRoot (processor->getParameterState().state);
    root.getChild (1).setProperty (state::amountProperty, 0.00005, nullptr);
    root.getChild (2).setProperty (state::amountProperty, 0.00005, nullptr);
    root.getChild (3).setProperty (state::amountProperty, 0.00005, nullptr);
    // Rows 2 and 3 have the same target and the same tiny amount. The semitone step on row 2 is
    // the one difference that matters, so it must be what earns the badge.
    marlume::modulation::RouteExpression stepped;
    stepped.semitoneStep = true;
    stepped.writeState (root.getChild (2), nullptr);
    editor->updateKnobModulationBadges();

    ASSERT_EQ (cutoffKnob->getModulationBadges().size(), 1u) << "0.00005 shows no badge";
    EXPECT_EQ (cutoffKnob->getModulationBadges()[0].source, 4);
    ASSERT_EQ (coarseKnob->getModulationBadges().size(), 1u) << "except on a coarse knob landing on semitones";
    EXPECT_EQ (coarseKnob->getModulationBadges()[0].source, 9);

    // Damaged rows are clamped, never shown out of range.
    root.getChild (0).setProperty (state::sourceProperty, 77, nullptr);
    // Infinity is read as 0, which hides the badge along with the bad source 77. Once the amount
    // is 0.5 again, the badge comes back with the source clamped to 29, the last one.
    root.getChild (0).setProperty (state::amountProperty, std::numeric_limits<double>::infinity(), nullptr);
    editor->updateKnobModulationBadges();
    EXPECT_TRUE (cutoffKnob->getModulationBadges().empty()) << "a non-finite amount reads as 0";

    root.getChild (0).setProperty (state::amountProperty, 0.5, nullptr);
    {
        // The row has its valid amount again before the hold begins, so a refresh that read the
        // state anyway would show a badge here and fail the check.
        HostHoldsState host (*processor);
        editor->updateKnobModulationBadges();
        EXPECT_TRUE (cutoffKnob->getModulationBadges().empty()) << "busy: what is shown stays";
    }
    editor->advanceUiFrameForTesting();
    editor->updateKnobModulationBadges();
    ASSERT_EQ (cutoffKnob->getModulationBadges().size(), 1u);
    EXPECT_EQ (cutoffKnob->getModulationBadges()[0].source, 29);
}

TEST_F (EditorWindow, RenamingAMacroIsOneUndoStep)
{
    auto editor = openEditor (*processor);
    auto& macro = *editor->getMacroControls()[2];
    auto& undo = processor->getUndoManager();
    undo.clearUndoHistory();
    // The synchronous notification runs the label's change handler inside setText, so the stored
    // name can be checked on the next line.
    macro.getNameLabel().setText ("Bass", juce::sendNotificationSync);
    EXPECT_EQ (processor->getMacroName (2), "Bass");
    EXPECT_EQ (undo.getUndoDescription(), "Rename Macro 3");
    editor->performUndoRedo (true);
    EXPECT_EQ (processor->getMacroName (2), "");
    // Pulls the restored name into the label before its text is checked. Index 2 is the macro
    // labelled 3 in the undo text and the tooltip.
    macro.refreshMacroName();
    EXPECT_EQ (macro.getNameLabel().getText(), "");

    // A name of spaces counts as no name, and the tooltip falls back to the default "Macro 3".
    macro.getNameLabel().setText ("   ", juce::sendNotificationSync);
    EXPECT_FALSE (undo.canRedo() && processor->getMacroName (2).isNotEmpty());
    EXPECT_EQ (macro.getNameLabel().getTooltip(), "Macro 3\nDouble-click to rename");
}

TEST_F (EditorWindow, LearnItemsShowTheBindingAndTheArmedState)
{
    auto editor = openEditor (*processor);
    auto& learn = processor->getMidiLearn();
    const auto itemsOf = [] (const juce::PopupMenu& menu) {
        // The iterator descends into submenus, so items are found at any depth; the entries that
        // merely open a submenu are skipped.
        juce::StringArray texts;
        for (juce::PopupMenu::MenuItemIterator it (menu, true); it.next();)
            if (! it.getItem().isSeparator && it.getItem().subMenu == nullptr)
                texts.add (juce::String (it.getItem().itemID) + " " + it.getItem().text + (it.getItem().isEnabled ? "" : " (off)")
                           + (it.getItem().isTicked ? " (ticked)" : ""));
        return texts.joinIntoString ("|");
    };
    const auto itemsFor = [&] (const juce::String& id) {
        juce::PopupMenu menu;
        editor->addMidiLearnMenuItems (menu, id, 20000, 20001);
        return itemsOf (menu);
    };

    EXPECT_EQ (itemsFor ("filter_cutoff"), "20000 MIDI Learn|20001 Clear MIDI Learn (off)");
    ASSERT_TRUE (learn.beginMidiLearn ("filter_cutoff"));
    EXPECT_EQ (itemsFor ("filter_cutoff"), "20000 MIDI Learn: move a controller (ticked)|20001 Clear MIDI Learn");
    // Controller 74 arrives while learning is armed, but the binding is completed by the apply
    // call that follows. Leaving that out would keep the parameter in its armed state.
    learn.handleMidiLearnController (1, 74, 64);
    learn.applyPendingMidiLearnBindings();
    EXPECT_EQ (itemsFor ("filter_cutoff"), "20000 MIDI Learn (CC 74)|20001 Clear MIDI Learn");
    // An unknown parameter gets the unbound texts, with nothing to clear.
    EXPECT_EQ (itemsFor ("no_such_parameter"), "20000 MIDI Learn|20001 Clear MIDI Learn (off)");

    EXPECT_TRUE (editor->handleMidiLearnMenuResult (20001, "filter_cutoff", 20000, 20001));
    EXPECT_EQ (learn.getMidiLearnCC ("filter_cutoff"), -1);
    // Returning false tells the caller that the id was not a learn item, so it can try its other
    // handlers; 0 is a dismissed menu.
    EXPECT_FALSE (editor->handleMidiLearnMenuResult (0, "filter_cutoff", 20000, 20001));

    // The XY pad's axes.
    learn.beginMidiLearn ("xy_pad_y");
    // The x axis uses ids 21000 and 21001 and the y axis 21002 and 21003. Arming y first shows
    // that each pair reflects its own parameter.
    EXPECT_EQ (itemsOf (editor->createXyPadMidiMenu()),
               "21000 MIDI Learn|21001 Clear MIDI Learn (off)|21002 MIDI Learn: move a controller (ticked)|21003 Clear MIDI Learn");
    EXPECT_TRUE (editor->handleXyPadMidiMenuResult (21000));
    EXPECT_TRUE (learn.isMidiLearning ("xy_pad_x"));
    EXPECT_TRUE (editor->handleXyPadMidiMenuResult (21001));
    EXPECT_FALSE (learn.isMidiLearning ("xy_pad_x"));
    EXPECT_FALSE (editor->handleXyPadMidiMenuResult (20000));
}

TEST_F (EditorWindow, ABadgeDragIsOneUndoStepThatWaitsForABusyState)
{
    auto editor = openEditor (*processor);
    auto* knob = editor->findKnobControl ("filter_cutoff");
    ASSERT_NE (knob, nullptr);
    addRoute (*processor, 0, 8, knob->getTarget().value);
    editor->updateKnobModulationBadges();
    ASSERT_EQ (knob->getModulationBadges().size(), 1u);
    auto& undo = processor->getUndoManager();
    undo.clearUndoHistory();
    // The fallback -2 matches none of the amounts expected below, so a missing row or property
    // fails the check instead of passing as a real value.
    const auto amountOfRow = [this] {
        return state::getAmount (state::getRoot (processor->getParameterState().state).getChild (0), -2.0f);
    };

    // The reference is used through several badge refreshes, so the handle must survive them.
    // Recreating it during a drag would also lose the press that the drag is measured from.
    auto& handle = knob->getBadgeHandle (0);
    const auto now = juce::Time::getCurrentTime();
    // Builds an event dy pixels from the press point, negative being upwards. The press point
    // stays fixed, as it does in a real drag.
    const auto at = [&] (float dy) {
        return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), { 4.0f, 4.0f + dy },
                                 juce::ModifierKeys::leftButtonModifier, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, &handle, &handle, now,
                                 { 4.0f, 4.0f }, now, 1, dy != 0.0f);
    };

    {
        // The host holds the state from the press: no transaction, no write.
        HostHoldsState host (*processor);
        handle.mouseDown (at (0.0f));
        handle.mouseDrag (at (-10.0f));
        EXPECT_FLOAT_EQ (amountOfRow(), 0.5f);
    }
    // Each drag is measured from the press, at 0.005 per pixel: 0.5 + 20 * 0.005 = 0.6. The move
    // that was missed while the state was held costs nothing, because the next one carries the
    // full distance.
    handle.mouseDrag (at (-20.0f));
    EXPECT_FLOAT_EQ (amountOfRow(), 0.6f);
    ASSERT_EQ (knob->getModulationBadges().size(), 1u) << "the badges follow the write";
    EXPECT_FLOAT_EQ (knob->getModulationBadges()[0].amount, 0.6f);
    // Fifty pixels from the press give 0.5 + 50 * 0.005 = 0.75. Adding to the 0.6 already written
    // would give 0.85 instead.
    handle.mouseDrag (at (-50.0f));
    handle.mouseUp (at (-50.0f));
    EXPECT_FLOAT_EQ (amountOfRow(), 0.75f);
    EXPECT_EQ (undo.getUndoDescription(), "Modulation amount");

    editor->performUndoRedo (true);
    EXPECT_FLOAT_EQ (amountOfRow(), 0.5f);
    EXPECT_FLOAT_EQ (knob->getModulationBadges()[0].amount, 0.5f);
    EXPECT_FALSE (undo.canUndo()) << "the whole drag was one step";
}
