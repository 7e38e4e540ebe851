/*
 * Checks a list that shows the stored routes of one macro, together with a slider for the macro's
 * own value. Depth, enable and remove edits leave the list through a commit callback, which the
 * fixture logs as text and hands to the route operations that write the tree with undo. Routes
 * that a test adds go straight into the tree without undo and appear once refresh has run. The
 * macro value takes a separate path, from slider to parameter inside host gestures.
 */
#include "modulation/AssignmentState.h"
#include "plugin/ModulationRouteOperations.h"
#include "support/ProcessorFixture.h"
#include "ui/sections/MacroConnectionsEditor.h"
#include "ui/sections/SectionTestSupport.h"

#include <limits>

namespace
{
namespace state = marlume::modulation::assignment_state;
using marlume::ui::ExpansionLookAndFeel;
using marlume::ui::MacroConnectionsEditor;
using Operations = marlume::product::ModulationRouteOperations;

/** Types text into a slider's text box as a user confirming it would. */
void typeInto (juce::Slider& slider, const juce::String& text)
{
    // A JUCE slider keeps its text box as a child label. The synchronous notification makes the
    // slider parse the text before this returns; with NoTextBox there is no label and nothing
    // happens.
    for (auto* child : slider.getChildren())
        if (auto* label = dynamic_cast<juce::Label*> (child))
            label->setText (text, juce::sendNotificationSync);
}

juce::String textBoxText (juce::Slider& slider)
{
    for (auto* child : slider.getChildren())
        if (auto* label = dynamic_cast<juce::Label*> (child))
            return label->getText();
    // Without a text box the result is empty, so a comparison with real text fails instead of
    // crashing.
    return {};
}

class MacroConnectionsEditorTest : public marlume::test::ProcessorFixture
{
protected:
    Operations operations { *processor };
    ExpansionLookAndFeel look { juce::Font (12.5f), juce::Font (12.5f) };
    std::vector<juce::String> commits;
    // Declared last because makeEditor uses look and captures this for commits and operations.
    // Those members must be built before the editor and outlive it.
    std::unique_ptr<MacroConnectionsEditor> editor = makeEditor();

    std::unique_ptr<MacroConnectionsEditor> makeEditor()
    {
        // The binding the preset authoring editor gets from the shell.
        auto list = std::make_unique<MacroConnectionsEditor> (
            processor->getParameterState(), look,
            [this] (juce::ValueTree route, float amount, bool enabled, bool remove, bool newTransaction)
            {
                // An entry reads like "0.3500 new" when the edit opens an undo step and "0.3500
                // join" when it continues the one already open.
                commits.push_back (juce::String (amount, 4) + (newTransaction ? " new" : " join"));
                operations.editMacroConnection (route, { amount, enabled, remove, newTransaction });
            });
        list->setBounds (0, 0, 640, 300);
        // A hidden list ignores refresh, so it has to be made visible even though no window
        // exists.
        list->setVisible (true);
        return list;
    }

    juce::ValueTree root()
    {
        // The copied handle still refers to the live tree, so a root created here becomes part of
        // the state. The null undo manager keeps it out of the history.
        auto tree = processor->getParameterState().state;
        return state::getOrCreateRoot (tree, nullptr);
    }

    juce::ValueTree addRoute (int source, int target, float amount)
    {
        auto r = root();
        // Asking for the row one past the last child appends a new one. The returned handle shares
        // the stored node, so tests can read later edits through it.
        auto row = state::ensureRow (r, r.getNumChildren(), nullptr);
        state::setRowProperties (row, source, target, amount, 1, true, nullptr);
        return row;
    }

    MacroConnectionsEditor::Row& row (int index)
    {
        // The index must be below getNumRows. A failed expectation does not stop the function, so
        // tests check the count first.
        auto* r = editor->getRow (index);
        EXPECT_NE (r, nullptr);
        return *r;
    }
};
} // namespace

TEST_F (MacroConnectionsEditorTest, ListsTheSelectedMacrosRoutesAndNamesUnknownTargetsUnavailable)
{
    // Macro n is stored as source n + 7, so macro 1 is source 8 and macro 2 is source 9.
    addRoute (8, 23, 0.35f);  // macro 1
    addRoute (9, 24, 0.5f);   // macro 2
    addRoute (8, -1, 0.2f);
    addRoute (8, 1726, 0.2f);
    addRoute (4, 23, 0.2f);   // an LFO
    root().appendChild (juce::ValueTree ("foreign"), nullptr);
    root().appendChild (juce::ValueTree (state::assignmentTreeType), nullptr); // no properties: source 0

    editor->refresh();
    // Three of the seven children belong to macro 1. List rows are therefore not child indices:
    // row 1 here is child 2.
    ASSERT_EQ (editor->getNumRows(), 3);
    EXPECT_EQ (row (0).getTargetLabel().getText(), marlume::modulation::getTargetTable()[23].label);
    EXPECT_EQ (row (1).getTargetLabel().getText(), "Unavailable target");
    EXPECT_EQ (row (2).getTargetLabel().getText(), "Unavailable target");
    EXPECT_EQ (row (0).getBounds(), juce::Rectangle<int> (0, 0, 640, 38));
    // Rows are 38 high and stacked without a gap, so row 2 starts at 2 * 38 = 76.
    EXPECT_EQ (row (2).getY(), 76);
    EXPECT_EQ (editor->getValueSlider().getBounds(), juce::Rectangle<int> (98, 260, 540, 28));

    editor->setMacro (2);
    editor->refresh();
    ASSERT_EQ (editor->getNumRows(), 1);
    // Comparing two ValueTrees asks whether they share the same node, so this proves that the row
    // holds the stored route and not a copy.
    EXPECT_EQ (row (0).getRoute(), root().getChild (1));

    // A macro without routes lists nothing; its value still follows.
    editor->setMacro (5);
    processor->getParameterState().getParameter ("macro5")->setValueNotifyingHost (0.25f);
    editor->refresh();
    EXPECT_EQ (editor->getNumRows(), 0);
    // The parameter is normalised and the slider runs in percent, so 0.25 shows as 25.
    EXPECT_DOUBLE_EQ (editor->getValueSlider().getValue(), 25.0);
    EXPECT_TRUE (editor->getValueSlider().isEnabled());

    // Hidden, the list does nothing.
    editor->setMacro (1);
    // Macro 1 has three routes, so a refresh that ran while hidden would raise the count from the
    // 0 that macro 5 left.
    editor->setVisible (false);
    editor->refresh();
    EXPECT_EQ (editor->getNumRows(), 0);
}

TEST_F (MacroConnectionsEditorTest, DepthTextInPercentOrTheOwnersUnitsAndTypedDepths)
{
    auto route = addRoute (8, 23, 0.35f);
    editor->refresh();
    auto& slider = row (0).getDepthSlider();
    EXPECT_EQ (textBoxText (slider), "35.00%");
    EXPECT_EQ (slider.getTextBoxWidth(), 65);

    struct Case
    {
        const char* typed;
        float amount;
    };
    // The order matters, because rejected text must keep the amount of the case before it: "abc"
    // and "-" leave -0.405, "nan" leaves 1. "+12,5" stops at the comma and gives 12 %, the stray
    // plus signs and spaces are dropped, and 250 is limited to 100 %.
    for (const auto c : { Case { "+12,5", 0.12f }, Case { "  + +-40.5%", -0.405f }, Case { "abc", -0.405f },
                          Case { "-", -0.405f }, Case { "250", 1.0f }, Case { "nan", 1.0f } })
    {
        typeInto (slider, c.typed);
        EXPECT_NEAR (state::getAmount (route, 0.0f), c.amount, 1.0e-6f) << c.typed;
    }

    // The owner's units: a wider box, its text, its parse.
    editor->formatDepth = [] (juce::ValueTree, float amount) { return juce::String (amount * 12.0f, 1) + " st"; };
    editor->parseDepth = [] (juce::ValueTree, const juce::String& text)
    {
        // Undoes formatDepth: 12 st is a depth of 1, so "6" becomes 0.5. NaN stands for text that
        // the owner cannot parse.
        return text == "?" ? std::numeric_limits<float>::quiet_NaN() : text.getFloatValue() / 12.0f;
    };
    // The rows already exist, so they must pick up the new callbacks here. The stored 1.0 then
    // reads "12.0 st".
    editor->refreshRowTexts (true);
    EXPECT_EQ (slider.getTextBoxWidth(), 88);
    EXPECT_EQ (textBoxText (slider), "12.0 st");
    typeInto (slider, "6");
    EXPECT_FLOAT_EQ (state::getAmount (route, 0.0f), 0.5f);
    typeInto (slider, "?");
    EXPECT_FLOAT_EQ (state::getAmount (route, 0.0f), 0.5f);
    EXPECT_TRUE (std::isfinite (slider.getValue()));
}

TEST_F (MacroConnectionsEditorTest, ADragIsOneStepAndPostponesTheRebuild)
{
    auto route = addRoute (8, 23, 0.2f);
    editor->refresh();
    auto& undo = processor->getUndoManager();
    // Starts from an empty history so that one undo, followed by canUndo being false, proves a
    // single step.
    undo.clearUndoHistory();
    auto& slider = row (0).getDepthSlider();
    slider.setBounds (0, 0, 200, 29);
    // Without the text box the whole 200 pixels are track, which keeps the mouse positions below
    // meaningful.
    slider.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);

    using namespace marlume::test;
    slider.mouseDown (mouseOn (slider, { 100.0f, 10.0f }, leftButton));
    slider.mouseDrag (mouseOn (slider, { 150.0f, 10.0f }, leftButton, { 100.0f, 10.0f }));
    addRoute (8, 24, 0.1f); // added elsewhere mid-drag
    // Rebuilding now would replace the slider under the mouse, so the new route has to wait until
    // the drag has ended.
    editor->refresh();
    EXPECT_EQ (editor->getNumRows(), 1);
    slider.mouseDrag (mouseOn (slider, { 180.0f, 10.0f }, leftButton, { 100.0f, 10.0f }));
    slider.mouseUp (mouseOn (slider, { 180.0f, 10.0f }, leftButton, { 100.0f, 10.0f }));

    ASSERT_GE (commits.size(), 3u);
    EXPECT_TRUE (commits.front().endsWith ("new"));
    // Only the first commit may open a step; another "new" would split the drag in the undo
    // history.
    for (size_t i = 1; i < commits.size(); ++i)
        EXPECT_TRUE (commits[i].endsWith ("join")) << commits[i];
    EXPECT_GT (state::getAmount (route, 0.0f), 0.2f);
    EXPECT_EQ (undo.getUndoDescription(), "Edit Macro connection");
    ASSERT_TRUE (undo.undo());
    EXPECT_FLOAT_EQ (state::getAmount (route, 0.0f), 0.2f);
    EXPECT_FALSE (undo.canUndo());

    editor->refresh();
    EXPECT_EQ (editor->getNumRows(), 2);

    // The remove button deletes as its own step.
    row (1).getRemoveButton().triggerClick();
    // triggerClick posts its click as a message, so nothing is deleted until the queue has been
    // run.
    dispatchPendingMessages();
    EXPECT_EQ (undo.getUndoDescription(), "Delete Macro connection");
    EXPECT_EQ (root().getNumChildren(), 1);
}

TEST_F (MacroConnectionsEditorTest, ARowHoldingAnotherRouteWritesNothingAndOpensNothing)
{
    auto route = addRoute (8, 23, 0.2f);
    editor->refresh();
    int opened = 0;
    editor->openRoute = [&] (juce::ValueTree) { ++opened; };
    row (0).getOpenButton().triggerClick();
    marlume::test::dispatchPendingMessages();
    EXPECT_EQ (opened, 1);

    route.setProperty (state::targetProperty, 30, nullptr); // retargeted elsewhere
    commits.clear();
    // No refresh has run, so the row still stands for target 23 while the stored route says 30. It
    // has to notice the difference itself before each write or open.
    row (0).getDepthSlider().setValue (80.0, juce::sendNotificationSync);
    row (0).getEnableToggle().triggerClick();
    row (0).getOpenButton().triggerClick();
    marlume::test::dispatchPendingMessages();
    EXPECT_TRUE (commits.empty());
    EXPECT_EQ (opened, 1);
    EXPECT_FLOAT_EQ (state::getAmount (route, 0.0f), 0.2f);

    // Without a commit callback a row is read-only.
    MacroConnectionsEditor readOnly (processor->getParameterState(), look, {});
    readOnly.setSize (640, 300);
    readOnly.setVisible (true);
    readOnly.setMacro (1);
    route.setProperty (state::targetProperty, 23, nullptr);
    readOnly.refresh();
    ASSERT_EQ (readOnly.getNumRows(), 1);
    EXPECT_FALSE (readOnly.getRow (0)->getDepthSlider().isEnabled());
    EXPECT_FALSE (readOnly.getRow (0)->getEnableToggle().isEnabled());
    EXPECT_FALSE (readOnly.getRow (0)->getRemoveButton().isEnabled());
    // Opening a route writes nothing, so it stays available without a commit callback.
    EXPECT_TRUE (readOnly.getRow (0)->getOpenButton().isEnabled());
}

TEST_F (MacroConnectionsEditorTest, TheValueSliderWritesTheMacroAsGestures)
{
    editor->setMacro (3);
    editor->refresh();
    auto& slider = editor->getValueSlider();
    slider.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    slider.setBounds (0, 0, 200, 28);
    auto* parameter = processor->getParameterState().getParameter ("macro3");
    using namespace marlume::test;

    {
        // A new log in each block starts the counts at zero. Each begin needs exactly one matching
        // end, and no value may be written outside the pair.
        GestureLog log (parameter);
        slider.mouseDown (mouseOn (slider, { 40.0f, 10.0f }, leftButton));
        slider.mouseDrag (mouseOn (slider, { 100.0f, 10.0f }, leftButton, { 40.0f, 10.0f }));
        slider.mouseDrag (mouseOn (slider, { 160.0f, 10.0f }, leftButton, { 40.0f, 10.0f }));
        slider.mouseUp (mouseOn (slider, { 160.0f, 10.0f }, leftButton, { 40.0f, 10.0f }));
        EXPECT_EQ (log.begins, 1);
        EXPECT_EQ (log.ends, 1);
        EXPECT_EQ (log.writesOutsideGesture, 0);
        EXPECT_FALSE (log.values.empty());
    }
    {
        // typeInto needs the label, so the text box comes back for this block and is removed again
        // before the next drag.
        slider.setTextBoxStyle (juce::Slider::TextBoxRight, false, 65, 25);
        GestureLog log (parameter);
        typeInto (slider, "35");
        EXPECT_EQ (log.begins, 1);
        EXPECT_EQ (log.ends, 1);
        EXPECT_EQ (log.writesOutsideGesture, 0);
        EXPECT_FLOAT_EQ (parameter->getValue(), 0.35f);
        slider.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    }
    {
        GestureLog log (parameter);
        slider.mouseDown (mouseOn (slider, { 40.0f, 10.0f }, leftButton));
        slider.mouseDrag (mouseOn (slider, { 100.0f, 10.0f }, leftButton, { 40.0f, 10.0f }));
        // Hiding must close the gesture at once. The mouse-up that still follows must not end it a
        // second time.
        editor->setVisible (false); // hidden mid-drag
        EXPECT_EQ (log.begins, 1);
        EXPECT_EQ (log.ends, 1);
        slider.mouseUp (mouseOn (slider, { 100.0f, 10.0f }, leftButton, { 40.0f, 10.0f }));
        EXPECT_EQ (log.ends, 1);
    }
}
