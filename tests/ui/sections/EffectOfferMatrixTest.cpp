/*
 * Compares the assignment tree in the processor's state with what the matrix page and the knob
 * menu show and write. Tests that need stored routes add them with store, which leaves no undo
 * step, then run settle so that the page builds its rows. After acting on the controls they check
 * the tree and the undo manager. Item ids are an index plus an offset: 1 for a row's sources and
 * targets, 2 for source lists with an extra first entry, and 100 in the knob menu.
 */
#include "editions/effect/EffectParameterRules.h"
#include "modulation/AssignmentState.h"
#include "modulation/ModulationMatrix.h"
#include "ui/PluginEditor.h"
#include "ui/controls/KnobControl.h"
#include "ui/sections/SectionTestSupport.h"

// The MATRIX page and the knob menu under the effect edition's modulation
// offer: the shared editor classes, given a processor whose description
// carries that offer, list only the offered sources and targets and write
// nothing for a stored route they do not offer.
namespace
{
namespace state = marlume::modulation::assignment_state;
using marlume::ui::ModMatrixControl;

// Finds the index by a linear search through the target table and gives -1 for an unknown id, so a
// caller that needs the route should check the result.
int targetOf (const char* parameterId)
{
    const auto* targets = marlume::modulation::ModulationMatrix::getTargets();
    for (int t = 0; t < marlume::modulation::numTargets; ++t)
        if (juce::String (targets[t].parameterId) == parameterId)
            return t;
    return -1;
}

// Starts from the synthesiser's description and replaces the offer alone, so parameters outside
// the offer still exist and can be the target of a stored route.
marlume::product::EditionDescription withEffectOffer()
{
    auto description = marlume::product::makeSynthEditionDescription();
    description.modulationOffer = { marlume::product::offersEffectSource, marlume::product::offersEffectTarget };
    return description;
}

std::vector<int> ids (const juce::ComboBox& box)
{
    std::vector<int> out;
    for (int i = 0; i < box.getNumItems(); ++i)
        out.push_back (box.getItemId (i));
    return out;
}

// Builds the expected ids in list order: sources 4 to 15, then 22 to 29, twenty in all. With
// offset 1 that is 5 to 16 and 23 to 30. The head holds ids that come before the sources, such as
// 1 for "All sources".
std::vector<int> offeredSourceIds (int offset, std::vector<int> head = {})
{
    for (int s = 4; s <= 15; ++s)
        head.push_back (s + offset);
    for (int s = 22; s <= 29; ++s)
        head.push_back (s + offset);
    return head;
}

class EffectOfferMatrix : public ::testing::Test
{
protected:
    // Comes first so that JUCE is running before the processor and editor are made, and stops only
    // after both are gone.
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    std::unique_ptr<MARLUMEAudioProcessor> processor = std::make_unique<MARLUMEAudioProcessor> (withEffectOffer());
    // Declared after the processor so that the editor is destroyed first.
    std::unique_ptr<MARLUMEAudioProcessorEditor> editor { dynamic_cast<MARLUMEAudioProcessorEditor*> (processor->createEditor()) };
    ModMatrixControl& page = *editor->getModMatrix();
    juce::UndoManager& undo = processor->getUndoManager();

    juce::ValueTree root() { return state::getRoot (processor->getParameterState().state); }

    void store (int source, int target, float amount = 0.5f)
    {
        // A ValueTree is a handle to shared data, so adding a row through this copy changes the
        // processor's own state.
        auto tree = processor->getParameterState().state;
        auto r = state::getOrCreateRoot (tree, nullptr);
        juce::ValueTree row (state::assignmentTreeType);
        state::setRowProperties (row, source, target, amount, 1, true, nullptr);
        r.appendChild (row, nullptr);
    }

    /** What the editor's next frame does for the page: the messages
        already posted, then the page's own frame update. */
    void nextFrame()
    {
        marlume::test::dispatchPendingMessages();
        page.refreshUiFrame (1.0 / 24.0);
    }

    // Clearing the history makes canUndo answer only for what the test does afterwards.
    void settle()
    {
        nextFrame();
        undo.clearUndoHistory();
    }

    // The row exists only once a frame has run after the route was stored.
    ModMatrixControl::RowComponent& row (int i) { return *page.getRows()[(size_t) i]; }
};
} // namespace

TEST_F (EffectOfferMatrix, CombosListTheOfferedSourcesAndTargetsUnderTheSynthesisersIds)
{
    EXPECT_EQ (ids (page.getSourceFilter()), offeredSourceIds (2, { 1 }));
    EXPECT_EQ (page.getSourceFilter().getItemText (0), "All sources");
    EXPECT_EQ (ids (page.getInspector().getViaSourceBox()), offeredSourceIds (2, { 1 }));

    store (4, 48);
    settle();
    ASSERT_EQ (page.getRows().size(), 1u);
    auto& r = row (0);
    EXPECT_EQ (ids (r.sourceBox), offeredSourceIds (1));
    EXPECT_EQ (ids (r.viaBox), offeredSourceIds (2, { 1 }));

    // Has to come before the count and the index loop, so that they see the complete list.
    r.targetBox.ensureAllItems();
    ASSERT_EQ (r.targetBox.getNumItems(), 1610);
    const auto& offered = page.getChoices().getTargets();
    juce::StringArray texts;
    for (int i = 0; i < r.targetBox.getNumItems(); ++i)
    {
        // The page's list of choices and the box must have the same order, and each id is the
        // target's index in the full table plus 1, not its place in the shortened list.
        EXPECT_EQ (r.targetBox.getItemId (i), offered[(size_t) i].targetIndex + 1);
        texts.add (r.targetBox.getItemText (i));
    }
    EXPECT_FALSE (texts.contains ("FX Slot 1 Filter Key Track"));
    EXPECT_FALSE (texts.contains ("LFO 1 LR Phase"));
    EXPECT_EQ (r.targetBox.getSelectedId(), 49);
}

TEST_F (EffectOfferMatrix, AddRouteMakesLfo1ToLfo1RateInOneStep)
{
    undo.clearUndoHistory();
    // Calls the handler directly, so the new row is in the tree without dispatching messages.
    page.getAddRouteButton().onClick();
    ASSERT_EQ (root().getNumChildren(), 1);
    const auto added = root().getChild (0);
    // The fallback passed to each getter differs from the value expected, so a property missing
    // from the row fails the check instead of passing by default.
    EXPECT_EQ (state::getSourceIndex (added, -1), 4);
    EXPECT_EQ (state::getTargetIndex (added, -1), 48);
    EXPECT_EQ (state::getPolarityIndex (added, 0), 1);
    EXPECT_TRUE (state::isEnabled (added, false));
    EXPECT_EQ (state::getAmount (added, 1.0f), 0.0f);
    EXPECT_EQ (undo.getUndoDescription(), "Add modulation route");
    // One undo removes the row with all its properties and leaves nothing more to undo.
    undo.undo();
    EXPECT_EQ (root().getNumChildren(), 0);
    EXPECT_FALSE (undo.canUndo());
}

TEST_F (EffectOfferMatrix, StoredRoutesOutsideTheOfferShowEmptyBoxesAndWriteNothing)
{
    const auto keyTrack = targetOf ("fx_slot_01_filter_key_track");
    // An id that is not in the table would give -1, and the row would then test an invalid target
    // instead of one outside the offer.
    ASSERT_GE (keyTrack, 0);
    store (0, 48);            // ENV 1 -> LFO 1 Rate
    store (4, keyTrack);      // LFO 1 -> a key tracking
    store (8, targetOf ("lfo1_lr_phase"));
    settle();
    ASSERT_EQ (page.getRows().size(), 3u);
    // A deep copy, since root() hands out the live tree.
    const auto before = root().createCopy();

    // Id 0 is a combo box without a selection.
    EXPECT_EQ (row (0).sourceBox.getSelectedId(), 0);
    EXPECT_TRUE (row (0).sourceBox.getText().isEmpty());
    EXPECT_EQ (row (1).targetBox.getSelectedId(), 0);
    EXPECT_EQ (row (2).targetBox.getSelectedId(), 0);

    // Each value differs from the stored one, and a frame runs after each row so that a delayed
    // write would also be seen.
    for (int i = 0; i < 3; ++i)
    {
        row (i).depthSlider.setValue (-0.75, juce::sendNotificationSync);
        row (i).enableToggle.setToggleState (false, juce::sendNotificationSync);
        row (i).polarityBox.setSelectedId (1, juce::sendNotificationSync);
        nextFrame();
    }
    EXPECT_TRUE (root().isEquivalentTo (before));
    EXPECT_FALSE (undo.canUndo());

    // Choosing an offered source makes the ENV row editable again.
    row (0).sourceBox.setSelectedId (5 + 1, juce::sendNotificationSync);
    nextFrame();
    EXPECT_EQ (state::getSourceIndex (root().getChild (0), -1), 5);
    EXPECT_EQ (undo.getUndoDescription(), "Edit matrix row");
}

TEST_F (EffectOfferMatrix, TheFilter1TargetFilterHidesEveryOfferedRoute)
{
    store (4, 48);
    store (8, targetOf ("fx_slot_03_delay_mix"));
    store (22, targetOf ("master_volume"));
    settle();
    // Shows that all three routes are visible before the filter is set, so the empty list comes
    // from the filter.
    EXPECT_EQ (page.getVisibleRows().size(), 3u);
    page.getTargetFilter().setSelectedId (2, juce::sendNotificationSync);
    EXPECT_EQ (page.getTargetFilter().getText(), "Filter 1");
    EXPECT_TRUE (page.getVisibleRows().empty());
}

TEST_F (EffectOfferMatrix, TheKnobMenuOffersTwentySourcesAndItsItemsWriteOnlyThose)
{
    const auto menu = marlume::ui::KnobControl::buildAssignmentMenu (*editor, marlume::modulation::TargetID (48), {}, "lfo1_rate", true);
    std::vector<int> items;
    // Neither iterator searches submenus by itself, so the sources are read by a second loop over
    // the submenu.
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        if (it.getItem().text == "Add Mod Source" && it.getItem().subMenu != nullptr)
            for (juce::PopupMenu::MenuItemIterator sub (*it.getItem().subMenu); sub.next();)
                items.push_back (sub.getItem().itemID);
    EXPECT_EQ (items, offeredSourceIds (100));

    // Drops (and menu items) from outside the offer are refused without a step.
    undo.clearUndoHistory();
    const auto before = processor->getParameterState().state.createCopy();
    // 0 and 3 lie below the offered sources, 16 falls in the gap between 15 and 22, and 999 and -4
    // are no source the offer knows.
    for (const auto source : { 0, 3, 16, 999, -4 })
        editor->assignModulationFromDrag (source, marlume::modulation::TargetID (48));
    nextFrame();
    EXPECT_TRUE (processor->getParameterState().state.isEquivalentTo (before));
    EXPECT_FALSE (undo.canUndo());

    editor->assignModulationFromDrag (27, marlume::modulation::TargetID (48));
    nextFrame();
    // The result is used as a child index next, so a missing row has to stop the test here.
    ASSERT_GE (state::findAssignmentRow (root(), 27, 48), 0);
    // A route made by a drop starts at depth 0.35, unlike the Add Route button, which starts at 0.
    EXPECT_FLOAT_EQ (state::getAmount (root().getChild (state::findAssignmentRow (root(), 27, 48)), 0.0f), 0.35f);
    EXPECT_EQ (undo.getUndoDescription(), "Assign modulation");
}
