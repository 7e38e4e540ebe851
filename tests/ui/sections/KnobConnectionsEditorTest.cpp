/*
 * Tests an editor that lists the modulation routes of one target and turns edits into commit
 * calls. Routes are written straight into the processor's state tree; setTarget and refresh then
 * bring the rows in line with it. The fixture records commits without applying them, so a route
 * changes only when a test writes to it. The cases cover which routes are listed, when a gesture
 * opens a new step, and how rows behave when the tree changes under a drag, a text edit or a stale
 * display.
 */
#include "modulation/AssignmentState.h"
#include "modulation/ModulationTargets.h"
#include "support/ProcessorFixture.h"
#include "ui/sections/KnobConnectionsEditor.h"
#include "ui/sections/SectionTestSupport.h"

namespace
{
namespace state = marlume::modulation::assignment_state;
using marlume::ui::ExpansionLookAndFeel;
using marlume::ui::KnobConnectionsEditor;

// One recorded onCommit call, its fields in the order of the callback's arguments. `begin` is set
// on the first commit of a gesture and clear on those that continue it.
struct Commit
{
    juce::ValueTree route;
    float amount;
    bool enabled, remove, begin;
};

// The editor is built from the processor's parameter state in a member initialiser, so the base
// class must already have made the processor when this part is constructed.
class KnobConnectionsEditorTest : public marlume::test::ProcessorFixture
{
protected:
    KnobConnectionsEditor editor { processor->getParameterState(), juce::Font (12.5f), juce::Font (12.5f) };
    std::vector<Commit> commits;
    int relayouts = 0;

    void SetUp() override
    {
        editor.onCommit = [this] (juce::ValueTree r, float a, bool e, bool rm, bool b) { commits.push_back ({ r, a, e, rm, b }); };
        editor.onRelayout = [this] { ++relayouts; };
        editor.setSize (KnobConnectionsEditor::popupWidth, KnobConnectionsEditor::popupHeightFor (2));
    }

    // Using the child count as the index appends a new row. The returned ValueTree is a handle to
    // the same data, so a later setProperty on it changes the processor's state directly.
    juce::ValueTree addRoute (int source, int target, float amount)
    {
        auto tree = processor->getParameterState().state;
        auto root = state::getOrCreateRoot (tree, nullptr);
        auto row = state::ensureRow (root, root.getNumChildren(), nullptr);
        state::setRowProperties (row, source, target, amount, 1, true, nullptr);
        return row;
    }

    // The reference is to a row owned by the editor. Ask for it again after a refresh that changes
    // the list.
    KnobConnectionsEditor::Row& row (int i)
    {
        auto* r = editor.getRow (i);
        EXPECT_NE (r, nullptr);
        return *r;
    }
};
} // namespace

TEST_F (KnobConnectionsEditorTest, ListsTheRoutesOfItsTargetAndShowsTheirSources)
{
    addRoute (1, 23, 0.5f);   // ENV 2
    addRoute (5, 24, 0.5f);   // another target
    addRoute (9, 23, 0.25f);  // a macro
    addRoute (99, 23, std::numeric_limits<float>::quiet_NaN()); // damaged
    state::getRoot (processor->getParameterState().state).appendChild (juce::ValueTree ("foreign"), nullptr);
    editor.sourceName = [] (int s) { return "S" + juce::String (s); };

    editor.setTarget (23, "F1 CUTOFF");
    editor.refresh();
    // Four routes were added and three point at target 23; the route to 24 and the child of a
    // foreign type are left out.
    ASSERT_EQ (editor.getNumRows(), 3);
    EXPECT_EQ (relayouts, 1);
    EXPECT_EQ (row (0).getSourceLabel().getText(), "S1");
    EXPECT_EQ (row (0).getSourceLabel().findColour (juce::Label::textColourId), ExpansionLookAndFeel::orange);
    EXPECT_EQ (row (1).getSourceLabel().findColour (juce::Label::textColourId), ExpansionLookAndFeel::blue);
    EXPECT_DOUBLE_EQ (row (1).getDepthSlider().getValue(), 0.25);
    // The damaged route stays listed, but its NaN amount is shown as 0.
    EXPECT_DOUBLE_EQ (row (2).getDepthSlider().getValue(), 0.0);
    EXPECT_TRUE (row (0).getEnableToggle().getToggleState());
    EXPECT_NE (editor.getValueText(), "--");
    // Rows are 28 high at a pitch of 38, so the second starts at y = 38.
    EXPECT_EQ (row (1).getBounds(), juce::Rectangle<int> (0, 38, KnobConnectionsEditor::popupWidth - 33, 28));

    // An unrelated property change keeps the rows (same trees, no relayout).
    state::getRoot (processor->getParameterState().state).getChild (0).setProperty (state::amountProperty, 0.75f, nullptr);
    editor.refresh();
    EXPECT_EQ (relayouts, 1);
    EXPECT_DOUBLE_EQ (row (0).getDepthSlider().getValue(), 0.75);

    // A target without a parameter reads "--"; with no routes the list is empty.
    editor.setTarget (-5, "?");
    editor.refresh();
    EXPECT_EQ (editor.getNumRows(), 0);
    EXPECT_EQ (editor.getValueText(), "--");

    // The heights fit 132 + 38 per row with the row count held between 2 and 8: 132 + 76 = 208 for
    // none, 132 + 114 = 246 for three, 132 + 304 = 436 for twelve.
    EXPECT_EQ (KnobConnectionsEditor::popupHeightFor (0), 208);
    EXPECT_EQ (KnobConnectionsEditor::popupHeightFor (3), 246);
    EXPECT_EQ (KnobConnectionsEditor::popupHeightFor (12), 436);
}

TEST_F (KnobConnectionsEditorTest, EditsGoToTheCommitAndADragOpensOneStep)
{
    auto route = addRoute (4, 23, 0.5f);
    editor.setTarget (23, "F1 CUTOFF");
    editor.refresh();
    auto& slider = row (0).getDepthSlider();
    // Without the text box the 200 px are left to the track, so the horizontal mouse positions
    // below act on the slider itself.
    slider.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    slider.setBounds (0, 0, 200, 26);

    using namespace marlume::test;
    slider.mouseDown (mouseOn (slider, { 100.0f, 10.0f }, leftButton));
    slider.mouseDrag (mouseOn (slider, { 150.0f, 10.0f }, leftButton, { 100.0f, 10.0f }));
    addRoute (6, 23, 0.1f); // added elsewhere mid-drag: the list waits
    // A rebuild here would destroy the slider being dragged, so the row count stays at 1 until a
    // refresh after the release.
    editor.refresh();
    EXPECT_EQ (editor.getNumRows(), 1);
    slider.mouseDrag (mouseOn (slider, { 170.0f, 10.0f }, leftButton, { 100.0f, 10.0f }));
    slider.mouseUp (mouseOn (slider, { 170.0f, 10.0f }, leftButton, { 100.0f, 10.0f }));
    ASSERT_GE (commits.size(), 2u);
    EXPECT_TRUE (commits.front().begin);
    // A drag may commit any number of times, but only its first commit opens a step; the rest
    // belong to the same one.
    for (size_t i = 1; i < commits.size(); ++i)
        EXPECT_FALSE (commits[i].begin);
    EXPECT_GT (commits.back().amount, 0.5f);
    editor.refresh();
    EXPECT_EQ (editor.getNumRows(), 2);

    commits.clear();
    row (0).getEnableToggle().triggerClick();
    row (0).getDeleteButton().triggerClick();
    // Both clicks were posted, so the commits arrive here, in click order. Each is a gesture of
    // its own and therefore has `begin` set.
    dispatchPendingMessages();
    ASSERT_EQ (commits.size(), 2u);
    EXPECT_TRUE (commits[0].begin && ! commits[0].remove && ! commits[0].enabled);
    EXPECT_TRUE (commits[1].begin && commits[1].remove);

    // A right-click on the slider writes nothing.
    commits.clear();
    // The refresh after the drag rebuilt the list, so the slider is fetched and set up once more.
    auto& rebuilt = row (0).getDepthSlider();
    rebuilt.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    rebuilt.setBounds (0, 0, 200, 26);
    rebuilt.mouseDown (mouseOn (rebuilt, { 20.0f, 10.0f }, rightButton));
    rebuilt.mouseDrag (mouseOn (rebuilt, { 60.0f, 10.0f }, rightButton, { 20.0f, 10.0f }));
    rebuilt.mouseUp (mouseOn (rebuilt, { 60.0f, 10.0f }, rightButton, { 20.0f, 10.0f }));
    EXPECT_TRUE (commits.empty());

    int opened = 0;
    juce::ValueTree openedAt;
    editor.onOpenInMatrix = [&] (juce::ValueTree r) { ++opened, openedAt = r; };
    editor.getOpenInMatrixButton().triggerClick();
    dispatchPendingMessages();
    EXPECT_EQ (opened, 1);
    // The editor's general button names no route, which it expresses with an invalid tree.
    EXPECT_FALSE (openedAt.isValid());

    // Given another source, retargeted or removed elsewhere: the row writes
    // and opens nothing until it shows what it holds.
    route.setProperty (state::sourceProperty, 12, nullptr);
    // No refresh has run, so the row still shows source 4 while its route now holds 12. Committing
    // would change a route the user isn't looking at.
    row (0).getEnableToggle().triggerClick();
    dispatchPendingMessages();
    EXPECT_TRUE (commits.empty());
    route.setProperty (state::targetProperty, 24, nullptr);
    row (0).getDepthSlider().setValue (-0.3, juce::sendNotificationSync);
    row (0).getOpenButton().triggerClick();
    // The handle outlives the removal: the row still holds this route, but it no longer belongs to
    // the tree, so the delete must not be committed.
    auto second = row (1).getRoute();
    state::getRoot (processor->getParameterState().state).removeChild (second, nullptr);
    row (1).getDeleteButton().triggerClick();
    dispatchPendingMessages();
    EXPECT_TRUE (commits.empty());
    EXPECT_EQ (opened, 1);
}

TEST_F (KnobConnectionsEditorTest, TypingADepthDefersTheRebuildAndReadsTheTargetsUnits)
{
    auto route = addRoute (4, 23, 0.0f);
    editor.setTarget (23, "F1 CUTOFF");
    editor.setSize (KnobConnectionsEditor::popupWidth, KnobConnectionsEditor::popupHeightFor (2));
    editor.refresh();
    auto& slider = row (0).getDepthSlider();
    juce::Label* box = nullptr;
    // The slider keeps its text box as a child label, found here by type.
    for (auto* child : slider.getChildren())
        if (auto* label = dynamic_cast<juce::Label*> (child))
            box = label;
    ASSERT_NE (box, nullptr);
    EXPECT_EQ (box->getText(), editor.getDepthFormatter().depthText (23, true, 0.0f));

    box->showEditor();
    ASSERT_TRUE (box->isBeingEdited());
    addRoute (5, 23, 0.2f);
    editor.refresh();
    EXPECT_EQ (editor.getNumRows(), 1);

    // Unreadable text leaves the depth; a number in the target's units moves it.
    for (const auto* typed : { "nan", "letters", "" })
    {
        box->getCurrentTextEditor()->setText (typed, false);
        box->hideEditor (false);
        EXPECT_TRUE (commits.empty()) << typed;
        box->showEditor();
    }
    // The text comes from the editor's own formatter, so typing it back checks that reading
    // matches writing. The result is compared within 0.01 because the text may be rounded.
    const auto typed = editor.getDepthFormatter().depthText (23, true, -0.5f);
    // If both texts were equal, accepting would change nothing and no commit could be expected.
    ASSERT_NE (typed, box->getText());
    box->getCurrentTextEditor()->setText (typed, false);
    box->hideEditor (false);
    ASSERT_FALSE (commits.empty()) << typed;
    EXPECT_TRUE (commits.front().begin);
    EXPECT_NEAR (commits.back().amount, -0.5f, 0.01f);
    // ValueTree equality compares the underlying object, so this is the very route added above,
    // not a copy with equal properties.
    EXPECT_EQ (commits.back().route, route);

    editor.refresh();
    EXPECT_EQ (editor.getNumRows(), 2);
}
