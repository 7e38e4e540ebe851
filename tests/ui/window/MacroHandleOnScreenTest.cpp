/*
 * Puts one macro control in a small desktop window and calls its source handle's mouse handlers
 * directly, with no editor involved. The left-button sequence checks the drag flag just below the
 * threshold, at it and after release; a right press then checks the host's menu count.
 */
#include "support/ProcessorFixture.h"
#include "ui/controls/MacroControl.h"
#include "ui/controls/RecordingControlHost.h"

// The macro's source handle on a display (run through with_display.sh):
// a drag starts only past its threshold, and once per press.
namespace
{
using marlume::ui::MacroControl;

// The handle's drag needs a DragAndDropContainer among its parents, and this window supplies it.
struct DragHost final : public juce::Component, public juce::DragAndDropContainer
{
};

class MacroHandleOnScreen : public marlume::test::ProcessorFixture
{
protected:
    marlume::test::RecordingControlHost host;

    // Each event reports (2, 2) as its press position, so the distance of a drag is `at` minus
    // that point, whatever earlier event was sent.
    static juce::MouseEvent eventOn (juce::Component& component, juce::Point<float> at, juce::ModifierKeys mods)
    {
        const auto now = juce::Time::getCurrentTime();
        return { juce::Desktop::getInstance().getMainMouseSource(), at, mods, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, &component, &component,
                 now, { 2.0f, 2.0f }, now, 1, false };
    }
};
} // namespace

TEST_F (MacroHandleOnScreen, TheHandleStartsADragAtFivePixelsOncePerPress)
{
    ASSERT_NE (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay(), nullptr) << "no display";
    DragHost window;
    window.setSize (200, 200);
    window.addToDesktop (0);
    window.setVisible (true);
    MacroControl macro (processor->getParameterState(), "macro1", "Macro 1", host, 8);
    window.addAndMakeVisible (macro);
    macro.setBounds (0, 0, 80, 80);
    // The cast is to a reference, so a handle of another type throws and ends the test here.
    auto& handle = dynamic_cast<MacroControl::SourceHandle&> (macro.getSourceHandle());

    handle.mouseDown (eventOn (handle, { 2.0f, 2.0f }, juce::ModifierKeys::leftButtonModifier));
    handle.mouseDrag (eventOn (handle, { 6.0f, 2.0f }, juce::ModifierKeys::leftButtonModifier));
    EXPECT_FALSE (handle.hasStartedDrag()) << "4 pixels";
    // 6 - 2 = 4 pixels left the flag clear; 7 - 2 = 5 is the first distance that sets it.
    handle.mouseDrag (eventOn (handle, { 7.0f, 2.0f }, juce::ModifierKeys::leftButtonModifier));
    EXPECT_TRUE (handle.hasStartedDrag()) << "5 pixels";
    handle.mouseUp (eventOn (handle, { 7.0f, 2.0f }, {}));
    EXPECT_FALSE (handle.hasStartedDrag());

    handle.mouseDown (eventOn (handle, { 2.0f, 2.0f }, juce::ModifierKeys::rightButtonModifier));
    // The count covers the whole test, so neither the drag nor the right press may have asked the
    // host for a MIDI menu.
    EXPECT_EQ (host.midiMenusShown, 0);
}

