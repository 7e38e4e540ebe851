/*
 * Checks the envelope tabs in two ways. The first test hands made-up mouse events straight to a
 * tab inside a small drag container and reads the drag flag, the selected tab and the calls noted
 * by the recording host. The second uses a whole editor, changes one shown and one hidden
 * envelope, and asks each graph whether it still has something to refresh.
 */
#include "support/ProcessorFixture.h"
#include "ui/PluginEditor.h"
#include "ui/controls/RecordingControlHost.h"
#include "ui/sections/EnvelopeTabsControl.h"

// The envelope panel on a display (run through with_display.sh): the tabs as
// buttons under a real pointer and as drag sources, and the graph of the
// shown page refreshed by the editor's frames.
namespace
{
using marlume::ui::EnvelopeTabsControl;

// A JUCE drag needs a DragAndDropContainer among the parents of the dragged component, so the tabs
// are placed in a window that is one.
struct DragHost final : public juce::Component, public juce::DragAndDropContainer
{
};

class EnvelopePanelOnScreen : public marlume::test::ProcessorFixture
{
protected:
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no window is opened without
    // a display.
    void SetUp() override { ASSERT_NE (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay(), nullptr) << "no display"; }

    marlume::test::RecordingControlHost host;

    // The press position is fixed at (4, 4), and drag distance is measured from there: an event at
    // x = 8 is 4 pixels away, one at x = 9 is 5.
    static juce::MouseEvent eventOn (juce::Component& component, juce::Point<float> at, juce::ModifierKeys mods)
    {
        const auto now = juce::Time::getCurrentTime();
        return { juce::Desktop::getInstance().getMainMouseSource(), at, mods, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, &component, &component,
                 now, { 4.0f, 4.0f }, now, 1, false };
    }
};
} // namespace

TEST_F (EnvelopePanelOnScreen, ATabDragsItsEnvelopeOncePerPressAndTheRightButtonNeverSwitches)
{
    DragHost window;
    window.setSize (460, 340);
    window.addToDesktop (0);
    window.setVisible (true);
    // Declared after the window, so the tabs are destroyed first and leave their parent while it
    // still exists.
    EnvelopeTabsControl tabs (processor->getParameterState(), host);
    window.addAndMakeVisible (tabs);
    tabs.setBounds (0, 0, 426, 320);

    auto& tab = tabs.getTab (2);
    const auto left = juce::ModifierKeys::leftButtonModifier;
    tab.mouseDown (eventOn (tab, { 4.0f, 4.0f }, left));
    tab.mouseDrag (eventOn (tab, { 8.0f, 4.0f }, left));
    EXPECT_FALSE (tab.hasStartedDrag()) << "4 pixels";
    tab.mouseDrag (eventOn (tab, { 9.0f, 4.0f }, left));
    EXPECT_TRUE (tab.hasStartedDrag()) << "5 pixels";
    tab.mouseUp (eventOn (tab, { 9.0f, 4.0f }, {}));
    EXPECT_FALSE (tab.hasStartedDrag());

    // The right button opens the source menu; a drag with it starts nothing.
    tab.mouseDown (eventOn (tab, { 4.0f, 4.0f }, juce::ModifierKeys::rightButtonModifier));
    tab.mouseDrag (eventOn (tab, { 40.0f, 4.0f }, juce::ModifierKeys::rightButtonModifier));
    EXPECT_FALSE (tab.hasStartedDrag());
    tab.mouseUp (eventOn (tab, { 40.0f, 4.0f }, {}));
    EXPECT_EQ (host.sourceMenus, (std::vector<int> { 2 }));

    // Under the pointer the button acts on a left click only.
    tabs.selectTab (0);
    // A juce::Button clicks on release only if it is also under the pointer, so the real pointer
    // is moved there first.
    juce::Desktop::getInstance().getMainMouseSource().setScreenPosition (tab.getScreenBounds().getCentre().toFloat());
    const auto centre = tab.getLocalBounds().getCentre().toFloat();
    tab.mouseDown (eventOn (tab, centre, juce::ModifierKeys::rightButtonModifier));
    tab.mouseUp (eventOn (tab, centre, {}));
    EXPECT_EQ (tabs.getSelectedTab(), 0) << "a right-click never switches";
    tab.mouseDown (eventOn (tab, centre, left));
    tab.mouseUp (eventOn (tab, centre, {}));
    EXPECT_EQ (tabs.getSelectedTab(), 2);
}

TEST_F (EnvelopePanelOnScreen, TheEditorsFramesRefreshTheShownGraphOnly)
{
    std::unique_ptr<MARLUMEAudioProcessorEditor> editor (dynamic_cast<MARLUMEAudioProcessorEditor*> (processor->createEditor()));
    editor->setVisible (true);
    editor->addToDesktop (0);
    auto* tabs = editor->getEnvelopeTabs();
    ASSERT_NE (tabs, nullptr);
    tabs->selectTab (2);
    for (int i = 0; i < 4; ++i)
        editor->advanceUiFrameForTesting();
    ASSERT_TRUE (editor->isShowing());

    // What a frame saw is drawn: nothing is left for the next one.
    EXPECT_FALSE (tabs->refreshShownGraph());
    auto& parameters = processor->getParameterState();
    // env3 belongs to the shown page 2 and env1 to the hidden page 0, since pages count from zero.
    for (const auto* id : { "env3_decay", "env1_decay" })
        parameters.getParameter (id)->setValueNotifyingHost (0.9f);
    editor->advanceUiFrameForTesting();
    // refreshForUiFrame returns true when it finds a change. False here means the editor's frame
    // had already taken it.
    EXPECT_FALSE (tabs->getPage (2).getGraph().refreshForUiFrame()) << "the shown graph took the change in the frame";
    EXPECT_TRUE (tabs->getPage (0).getGraph().refreshForUiFrame()) << "a hidden graph is left alone";
}
