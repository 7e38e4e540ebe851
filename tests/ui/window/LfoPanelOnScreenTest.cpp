/*
 * Drives the LFO tabs in two settings: inside the full editor, where the test advances UI frames
 * by hand before it reads the controls, and alone in a bare drag container with a recording host,
 * where mouse handlers get hand-built events. The editor tests show the window and select the
 * synth page first, because they check what is really showing. The idle test compares repaint,
 * path and allocation counts around repeated refreshes instead of looking at the controls' values.
 */
#include "support/AllocationCounter.h"
#include "support/ProcessorFixture.h"
#include "ui/PluginEditor.h"
#include "ui/controls/RecordingControlHost.h"
#include "ui/sections/LfoTabsControl.h"

// The LFO panel on a display (run through with_display.sh): the frame shows
// an undone custom toggle, a tab drags its LFO once per press, and the
// playback switch's menu opens without stepping the mode.
namespace
{
using marlume::ui::LfoTabsControl;

// JUCE looks for a DragAndDropContainer among the parents of a component that starts a drag, so
// the tabs need one above them when no editor is there.
struct DragHost final : public juce::Component, public juce::DragAndDropContainer
{
};

class LfoPanelOnScreen : public marlume::test::ProcessorFixture
{
protected:
    // A fatal failure here makes GoogleTest skip the test body, so no window is created without a
    // display.
    void SetUp() override { ASSERT_NE (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay(), nullptr) << "no display"; }

    // The press position is fixed at (10, 10) whatever `at` is, so drag distances are measured
    // from there: an event at x = 14 is 4 pixels away. A test that checks a threshold must press
    // at that same point.
    static juce::MouseEvent eventOn (juce::Component& component, juce::Point<float> at, juce::ModifierKeys mods)
    {
        const auto now = juce::Time::getCurrentTime();
        return { juce::Desktop::getInstance().getMainMouseSource(), at, mods, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, &component, &component,
                 now, { 10.0f, 10.0f }, now, 1, false };
    }
};
} // namespace

TEST_F (LfoPanelOnScreen, AnUndoneCustomToggleShowsAtTheNextFrame)
{
    std::unique_ptr<MARLUMEAudioProcessorEditor> editor (dynamic_cast<MARLUMEAudioProcessorEditor*> (processor->createEditor()));
    editor->setVisible (true);
    editor->addToDesktop (juce::ComponentPeer::windowHasTitleBar);
    editor->selectMainPage (MARLUMEAudioProcessorEditor::MainPage::synth);
    ASSERT_TRUE (editor->isShowing());
    auto& tabs = *editor->getLfoTabs();

    tabs.selectTab (3);
    // Calls the handler directly, so no mouse event is involved and the edit to be undone is made
    // before the next line.
    tabs.getModeButton().onClick();
    ASSERT_TRUE (tabs.getPreview().isShowing());
    editor->performUndoRedo (true);
    // The undo changes the stored state; the controls are read only after a frame has had the
    // chance to pick it up.
    editor->advanceUiFrameForTesting();
    EXPECT_FALSE (tabs.getModeButton().getToggleState());
    EXPECT_FALSE (tabs.getPreview().isVisible());
    EXPECT_FALSE (tabs.getEditButton().isVisible());
}

TEST_F (LfoPanelOnScreen, ATabDragsItsLfoFromFivePixelsAndTheSwitchMenuNeverSteps)
{
    marlume::test::RecordingControlHost host;
    DragHost window;
    window.setSize (420, 330);
    window.addToDesktop (0);
    window.setVisible (true);
    // Declared after the window and the host, so it is destroyed before both of them.
    LfoTabsControl tabs (processor->getParameterState(), host);
    window.addAndMakeVisible (tabs);
    tabs.setBounds (0, 0, 404, 320);
    auto& tab = tabs.getTab (2);

    tab.mouseDown (eventOn (tab, { 10.0f, 10.0f }, juce::ModifierKeys::leftButtonModifier));
    tab.mouseDrag (eventOn (tab, { 14.0f, 10.0f }, juce::ModifierKeys::leftButtonModifier));
    EXPECT_FALSE (tab.hasStartedDrag()) << "4 pixels";
    // 15 - 10 reaches the 5 pixel threshold exactly. The next move, to x = 40, arrives with the
    // drag already under way, and the flag must stay set until the button is released.
    tab.mouseDrag (eventOn (tab, { 15.0f, 10.0f }, juce::ModifierKeys::leftButtonModifier));
    tab.mouseDrag (eventOn (tab, { 40.0f, 12.0f }, juce::ModifierKeys::leftButtonModifier));
    EXPECT_TRUE (tab.hasStartedDrag()) << "5 pixels";
    tab.mouseUp (eventOn (tab, { 40.0f, 12.0f }, {}));
    EXPECT_FALSE (tab.hasStartedDrag());

    auto& button = tabs.getPage (0).getPlaybackModeButton();
    button.mouseDown (eventOn (button, { 5.0f, 5.0f }, juce::ModifierKeys::rightButtonModifier));
    // Component declares mouseUp public, so the call through the base compiles whatever access the
    // button gives its override, and virtual dispatch still runs the button's own version.
    static_cast<juce::Component&> (button).mouseUp (eventOn (button, { 5.0f, 5.0f }, juce::ModifierKeys::rightButtonModifier));
    // An open popup menu counts as a modal component. It is dismissed before the checks below,
    // which show that opening it neither changed the mode's text nor recorded an edit.
    EXPECT_GT (juce::ModalComponentManager::getInstance()->getNumModalComponents(), 0) << "the menu is open";
    juce::PopupMenu::dismissAllActiveMenus();
    EXPECT_EQ (button.getButtonText(), "Free Run");
    EXPECT_TRUE (host.compoundEdits.isEmpty());
}

TEST_F (LfoPanelOnScreen, IdleFramesOfThePanelWithItsShapeAndRoutesAllocateAndRepaintNothing)
{
    std::unique_ptr<MARLUMEAudioProcessorEditor> editor (dynamic_cast<MARLUMEAudioProcessorEditor*> (processor->createEditor()));
    editor->setVisible (true);
    editor->addToDesktop (juce::ComponentPeer::windowHasTitleBar);
    editor->selectMainPage (MARLUMEAudioProcessorEditor::MainPage::synth);
    auto& tabs = *editor->getLfoTabs();
    tabs.selectTab (1);
    tabs.getModeButton().onClick();
    marlume::ui::RateControlCore::ModulationBadge badge;
    // One route at half depth gives the rate control a badge to keep up to date, so the idle
    // frames are measured with modulation present.
    badge.source = 8;
    badge.amount = 0.5f;
    auto& rate = tabs.getPage (1).getRateControl();
    rate.setModulationBadges ({ badge });
    // These frames let first-time work such as building the path finish before the baselines are
    // taken; otherwise it would count as idle cost.
    for (int i = 0; i < 6; ++i)
        editor->advanceUiFrameForTesting();
    ASSERT_TRUE (tabs.getPreview().isShowing());

    // The panel's share of a frame: the custom mirror and its frame clients
    // (rate control, knobs). The window system's own queries are the shell's.
    const auto repaints = rate.getFrameRepaintCount();
    const auto builds = tabs.getPreview().getPathBuilds();
    std::size_t allocations = 0;
    {
        // Only the refresh loop runs while the counter is alive. The total is copied out before
        // the scope ends, and the expectations stay outside so that their own allocations are not
        // counted.
        marlume::test::ScopedAllocationCounter counter;
        for (int i = 0; i < 24; ++i)
        {
            tabs.refreshCustomMode();
            // 24 passes of 1/24 second each stand for one second of frames.
            marlume::ui::refreshVisibleUiChildren (tabs, 1.0 / 24.0);
        }
        allocations = counter.getCount();
    }
    EXPECT_EQ (allocations, 0u);
    EXPECT_EQ (rate.getFrameRepaintCount(), repaints) << "nothing moved";
    EXPECT_EQ (tabs.getPreview().getPathBuilds(), builds);
}

TEST_F (LfoPanelOnScreen, TheCustomEditorIsBuiltOnFirstOpeningWithTheShapeStoredThen)
{
    std::unique_ptr<MARLUMEAudioProcessorEditor> editor (dynamic_cast<MARLUMEAudioProcessorEditor*> (processor->createEditor()));
    editor->setVisible (true);
    editor->addToDesktop (juce::ComponentPeer::windowHasTitleBar);
    editor->selectMainPage (MARLUMEAudioProcessorEditor::MainPage::synth);
    editor->advanceUiFrameForTesting();
    EXPECT_EQ (editor->getCustomLfoEditor(), nullptr) << "not built with the window";

    // A shape stored (a preset, an undo, the host) before the popup exists.
    auto shape = processor->getCustomLfoShape (2);
    // Starting from the current shape keeps the fields not set here. The three points run from x =
    // 0 to x = 1, and the first and last share the height -0.5.
    shape.enabled = true;
    shape.pointCount = 3;
    shape.points[0] = { 0.0f, -0.5f, 0.0f };
    shape.points[1] = { 0.3f, 0.9f, 0.2f };
    shape.points[2] = { 1.0f, -0.5f, 0.0f };
    ASSERT_TRUE (processor->setCustomLfoShape (2, shape).wasOk());
    auto& tabs = *editor->getLfoTabs();
    tabs.selectTab (2);
    // The edit button is expected only once a frame has shown the newly enabled shape.
    editor->advanceUiFrameForTesting();
    ASSERT_TRUE (tabs.getEditButton().isShowing());

    auto& pencil = static_cast<juce::Component&> (tabs.getEditButton());
    pencil.mouseDown (eventOn (pencil, { 3.0f, 3.0f }, juce::ModifierKeys::leftButtonModifier));
    pencil.mouseUp (eventOn (pencil, { 3.0f, 3.0f }, juce::ModifierKeys::leftButtonModifier));
    editor->advanceUiFrameForTesting();

    auto* popup = editor->getCustomLfoEditor();
    ASSERT_NE (popup, nullptr);
    EXPECT_TRUE (popup->isShowing());
    // The popup covers the editor's whole 1160 by 742 area from its top left corner.
    EXPECT_EQ (popup->getBounds(), juce::Rectangle<int> (0, 0, 1160, 742));
    EXPECT_EQ (popup->lfoIndex, 2);
    // Compared with the shape read back from the processor, so the popup must match what is
    // stored, not the local copy.
    EXPECT_TRUE (popup->shape.hasSameShapeAs (processor->getCustomLfoShape (2)));
}
