/*
 * Runs the LFO controls inside a complete plug-in editor, where an edit passes from the control
 * through the editor to the processor and its undo manager. The undo tests clear the history, make
 * one edit and undo it once; an empty history afterwards shows the edit was a single step. UI
 * frames are advanced by hand, which makes the moment a postponed edit is applied predictable. The
 * remaining tests check hit testing between overlapping components and the modulation badges of
 * the rate controls.
 */
#include "modulation/AssignmentState.h"
#include "support/ProcessorFixture.h"
#include "ui/PluginEditor.h"
#include "ui/sections/SectionTestSupport.h"

// The LFO panel and the rate controls inside the real editor: their edits
// are the processor's undo steps, and the shell feeds and places them.
namespace
{
namespace state = marlume::modulation::assignment_state;

class LfoPanelInEditor : public marlume::test::ProcessorFixture
{
protected:
    // The editor is declared before `tabs`, which refers into it. Both depend on the processor
    // held by the base class, which is destroyed after them.
    std::unique_ptr<MARLUMEAudioProcessorEditor> editor { dynamic_cast<MARLUMEAudioProcessorEditor*> (processor->createEditor()) };
    marlume::ui::LfoTabsControl& tabs = *editor->getLfoTabs();
    juce::UndoManager& undo = processor->getUndoManager();
};
} // namespace

TEST_F (LfoPanelInEditor, TheCustomToggleIsOneUndoStep)
{
    tabs.selectTab (2);
    undo.clearUndoHistory();
    // Calling the handler directly runs the toggle at once; triggerClick would only post it.
    tabs.getModeButton().onClick();
    EXPECT_TRUE (processor->getCustomLfoShape (2).enabled);
    EXPECT_EQ (undo.getUndoDescription(), "Toggle custom LFO");
    EXPECT_TRUE (tabs.getPreview().isVisible());

    editor->performUndoRedo (true);
    EXPECT_FALSE (processor->getCustomLfoShape (2).enabled);
    EXPECT_FALSE (undo.canUndo()) << "the whole toggle was one step";
    tabs.refreshCustomMode(); // what the next frame does (on screen: see the window tests)
    EXPECT_FALSE (tabs.getModeButton().getToggleState());
    EXPECT_FALSE (tabs.getPreview().isVisible());
    EXPECT_FALSE (tabs.getEditButton().isVisible());
}

TEST_F (LfoPanelInEditor, ABusyToggleCompletesAtTheFirstFreeFrame)
{
    undo.clearUndoHistory();
    {
        // While this object lives, the edit can't reach the processor: it is queued, and a frame
        // leaves it pending with the button still off.
        marlume::test::HostHoldsState host (*processor);
        tabs.getModeButton().onClick();
        EXPECT_EQ (editor->getPendingEditCount(), 1u);
        editor->advanceUiFrameForTesting();
        EXPECT_FALSE (processor->getCustomLfoShape (0).enabled);
        EXPECT_FALSE (tabs.getModeButton().getToggleState());
    }
    // The hold ended with the block, so this frame applies the queued edit and empties the queue.
    editor->advanceUiFrameForTesting();
    EXPECT_EQ (editor->getPendingEditCount(), 0u);
    EXPECT_TRUE (processor->getCustomLfoShape (0).enabled);
    EXPECT_TRUE (tabs.getModeButton().getToggleState());
    EXPECT_EQ (undo.getUndoDescription(), "Toggle custom LFO");
    editor->performUndoRedo (true);
    EXPECT_FALSE (processor->getCustomLfoShape (0).enabled);
    EXPECT_FALSE (undo.canUndo());
}

TEST_F (LfoPanelInEditor, APlaybackStepWritingTwoParametersIsOneUndoStep)
{
    auto& parameters = processor->getParameterState();
    auto& button = tabs.getPage (1).getPlaybackModeButton();
    // Done before the history is cleared, so the step under test starts from Retrig, where
    // retrigger is 1 and one-shot 0.
    button.cycle(); // Free Run -> Retrig
    undo.clearUndoHistory();
    button.cycle(); // Retrig -> One Shot: one-shot on, retrigger off
    EXPECT_EQ (button.getButtonText(), "One Shot");
    EXPECT_EQ (undo.getUndoDescription(), "LFO playback mode");
    editor->performUndoRedo (true);
    EXPECT_EQ (parameters.getRawParameterValue ("lfo2_retrigger")->load(), 1.0f);
    EXPECT_EQ (parameters.getRawParameterValue ("lfo2_one_shot")->load(), 0.0f);
    EXPECT_FALSE (undo.canUndo()) << "both writes in one step";
    EXPECT_EQ (button.getButtonText(), "Retrig");
}

TEST_F (LfoPanelInEditor, ThePreviewsCornersReachTheWaveKnobBelow)
{
    editor->selectMainPage (MARLUMEAudioProcessorEditor::MainPage::synth);
    tabs.selectTab (1);
    tabs.getModeButton().onClick();
    ASSERT_TRUE (tabs.getPreview().isVisible());
    auto& content = editor->getContent();
    // The preview's bounds are relative to the tabs; adding the tabs' position gives the
    // coordinates of the content, in which the hit tests below are made.
    const auto preview = tabs.getPreview().getBounds() + tabs.getPosition();
    auto* knob = editor->getLfoWaveKnob (1);
    ASSERT_TRUE (knob->isVisible());

    const auto owner = [&content] (juce::Point<int> p) { return content.getComponentAt (p); };
    EXPECT_EQ (owner (preview.getCentre()), &tabs.getPreview());
    // Three pixels in from the corner is still inside the preview's rectangle, so finding the knob
    // there means the preview lets go of its corners.
    auto* corner = owner (preview.getTopLeft() + juce::Point<int> (3, 3));
    ASSERT_NE (corner, nullptr);
    // The hit may land on a child of the knob, so the knob or anything inside it counts.
    EXPECT_TRUE (corner == knob || knob->isParentOf (corner)) << corner->getName();
}

TEST_F (LfoPanelInEditor, RateControlsGetTheirRoutesAndTakeDrops)
{
    auto tree = processor->getParameterState().state;
    auto root = state::getOrCreateRoot (tree, nullptr);
    auto first = state::ensureRow (root, 0, nullptr), second = state::ensureRow (root, 1, nullptr);
    state::setRowProperties (first, 8, 62, 0.5f, 0, true, nullptr);   // Macro 1 -> LFO 3 rate
    state::setRowProperties (second, 0, 90, 0.25f, 0, true, nullptr); // ENV 1 -> arp rate
    // The routes were written straight into the tree, so the badges are rebuilt by an explicit
    // call. The drop further down needs none.
    editor->updateKnobModulationBadges();
    EXPECT_EQ (tabs.getPage (2).getRateControl().getModulationBadges().size(), 1u);
    EXPECT_TRUE (tabs.getPage (0).getRateControl().getModulationBadges().empty());
    EXPECT_EQ (editor->getArpRateControl (false)->getModulationBadges().size(), 1u);

    auto& rate = tabs.getPage (3).getRateControl();
    static juce::Component dragSource;
    // Simulates dropping envelope source 2 on the fourth page's rate control; the new route must
    // then be found with source 2 and target 69.
    rate.itemDropped ({ "marlume_env:2", &dragSource, {} });
    EXPECT_GE (state::findAssignmentRow (state::getRoot (processor->getParameterState().state), 2, 69), 0);
    EXPECT_EQ (rate.getModulationBadges().size(), 1u) << "the shell rebuilt the badges";
}
