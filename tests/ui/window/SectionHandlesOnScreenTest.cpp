/*
 * Feeds hand-made mouse events straight to the handles and controls, and watches three results:
 * whether a drag has started, which source menus the recording host was asked for, and whether
 * parameters kept their values. The first test places the two controls alone in a plain drag
 * container with that host. The second uses the complete editor, so its right-clicks open real
 * menus.
 */
#include "support/ProcessorFixture.h"
#include "ui/PluginEditor.h"
#include "ui/controls/RecordingControlHost.h"
#include "ui/sections/PerformanceStripControl.h"
#include "ui/sections/XYPadControl.h"

// The source handles of the XY pad and the performance strip on a display
// (run through with_display.sh): a drag starts past the handle's threshold
// (5 px for X and Y, 4 px for MW), once per press; a right press starts none.
namespace
{
using marlume::ui::PerformanceStripControl;
using marlume::ui::XYPadControl;

// JUCE looks for the drag container among a component's parents, so the window that holds the
// controls has to be one.
struct DragHost final : public juce::Component, public juce::DragAndDropContainer
{
};

class SectionHandlesOnScreen : public marlume::test::ProcessorFixture
{
protected:
    marlume::test::RecordingControlHost host;
    DragHost window;

    void SetUp() override
    {
        ASSERT_NE (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay(), nullptr) << "no display";
        window.setSize (400, 300);
        window.addToDesktop (0);
        window.setVisible (true);
    }

    // The press position is fixed at (2, 2), whatever position the event itself has, and the
    // distance from the drag start is measured from there. The last two values say one click and
    // not yet dragged.
    static juce::MouseEvent eventOn (juce::Component& component, juce::Point<float> at, juce::ModifierKeys mods)
    {
        const auto now = juce::Time::getCurrentTime();
        return { juce::Desktop::getInstance().getMainMouseSource(), at, mods, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, &component, &component,
                 now, { 2.0f, 2.0f }, now, 1, false };
    }

    // Leaves the handle with no drag under way, and makes exactly one right press, on which the
    // list of menus checked by the caller depends.
    template <typename Handle>
    static void checkThreshold (Handle& handle, int threshold)
    {
        const auto left = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier);
        handle.mouseDown (eventOn (handle, { 2.0f, 2.0f }, left));
        // For a threshold of 5 this is x = 6, 4 pixels from the press; the next drag is at x = 7,
        // the full 5.
        handle.mouseDrag (eventOn (handle, { 1.0f + (float) threshold, 2.0f }, left));
        EXPECT_FALSE (handle.hasStartedDrag()) << threshold - 1 << " pixels";
        handle.mouseDrag (eventOn (handle, { 2.0f + (float) threshold, 2.0f }, left));
        EXPECT_TRUE (handle.hasStartedDrag()) << threshold << " pixels";
        // The release has to clear the flag, or the right press below would inherit a drag that
        // had already started.
        handle.mouseUp (eventOn (handle, { 2.0f + (float) threshold, 2.0f }, {}));
        EXPECT_FALSE (handle.hasStartedDrag());

        const auto right = juce::ModifierKeys (juce::ModifierKeys::rightButtonModifier);
        handle.mouseDown (eventOn (handle, { 2.0f, 2.0f }, right));
        // Ten pixels is well past both thresholds, so only the button can be what prevents the
        // drag.
        handle.mouseDrag (eventOn (handle, { 12.0f, 2.0f }, right));
        EXPECT_FALSE (handle.hasStartedDrag()) << "a right press drags nothing";
    }
};
} // namespace

TEST_F (SectionHandlesOnScreen, PadHandlesStartAtFivePixelsAndTheModWheelHandleAtFour)
{
    XYPadControl pad (processor->getParameterState(), host);
    window.addAndMakeVisible (pad);
    pad.setCompact (true);
    pad.setBounds (0, 0, 155, 137);
    checkThreshold (pad.getSourceHandle (0), XYPadControl::SourceHandle::dragThreshold);
    checkThreshold (pad.getSourceHandle (1), XYPadControl::SourceHandle::dragThreshold);
    // The checks above take the threshold from the control's own constant and would follow any
    // change to it; this pins the number.
    EXPECT_EQ (XYPadControl::SourceHandle::dragThreshold, 5);

    PerformanceStripControl strip (*processor, host);
    window.addAndMakeVisible (strip);
    strip.setCompact (true);
    strip.setBounds (0, 150, 132, 47);
    checkThreshold (strip.getModHandle(), PerformanceStripControl::ModSourceHandle::dragThreshold);
    EXPECT_EQ (PerformanceStripControl::ModSourceHandle::dragThreshold, 4);
    // One entry for each right press, in the order of the checks: the pad's two handles, then the
    // mod wheel's. The left presses add none.
    EXPECT_EQ (host.sourceMenus, (std::vector<int> { 22, 23, 18 }));
}

// In the editor: a right-click on the pad or the routing glyph opens a real
// menu and moves nothing.
TEST_F (SectionHandlesOnScreen, RightClicksInTheEditorOpenMenusAndWriteNothing)
{
    std::unique_ptr<MARLUMEAudioProcessorEditor> editor (dynamic_cast<MARLUMEAudioProcessorEditor*> (processor->createEditor()));
    editor->setVisible (true);
    editor->addToDesktop (juce::ComponentPeer::windowHasTitleBar);
    auto& state = processor->getParameterState();
    const auto before = std::make_pair (state.getParameter ("xy_pad_x")->getValue(), state.getParameter ("filter_routing")->getValue());

    auto* pad = editor->getXYPad();
    const auto right = juce::ModifierKeys (juce::ModifierKeys::rightButtonModifier);
    // Away from the centre on both axes, since a press at the exact centre could leave a centred
    // pad's value unchanged even if it did move it.
    const auto centre = pad->getPadArea().getCentre().toFloat() + juce::Point<float> (20.0f, 10.0f);
    pad->mouseDown (eventOn (*pad, centre, right));
    pad->mouseUp (eventOn (*pad, centre, right));
    // True only if a menu was open, so this both proves that one appeared and closes it before the
    // next press.
    EXPECT_TRUE (juce::PopupMenu::dismissAllActiveMenus()) << "the axis menu";

    juce::Component* routing = nullptr;
    for (auto* child : editor->getContent().getChildren())
        if (dynamic_cast<marlume::ui::FilterRoutingButton*> (child) != nullptr)
            routing = child;
    ASSERT_NE (routing, nullptr);
    routing->mouseDown (eventOn (*routing, { 5.0f, 5.0f }, right));
    routing->mouseUp (eventOn (*routing, { 5.0f, 5.0f }, right));
    EXPECT_TRUE (juce::PopupMenu::dismissAllActiveMenus()) << "the learn menu of filter_routing";

    EXPECT_EQ (std::make_pair (state.getParameter ("xy_pad_x")->getValue(), state.getParameter ("filter_routing")->getValue()), before);
}
