#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace marlume::ui
{
/**
    Keeps the keyboard focus where a click inside the window put it when the
    window's own focus from the windowing system arrives after the click.

    A window remembers which of its components had the keyboard focus when
    it last lost the system's focus, and hands the focus back to that
    component when the system's focus returns. An editor embedded in a
    host's window on X11 gets the system's focus only by taking it itself
    while it handles a press: the host's window manager focuses the host's
    window, not the editor's, and the host moves the focus on to its own
    focus window. So the editor's window sees its focus arrive after the
    press has already focused the field under the pointer, and the window
    gives the focus back to whatever had it before (the editor, a button or
    another field): the field shows its caret, and the keys go elsewhere.
    In a host whose window manager refocuses the host's window on every
    press, that happens on every click.

    windowFocusEntered(), called when the focus moves into the window from
    outside it (the window's focusOfChildComponentChanged with a child now
    focused), finds a component the window would give the focus back to
    that is not the one now focused, and holds its wish for the keyboard
    focus until the window's pending focus events are handled: the window
    then keeps the focus where it is. The wish is given back on the next
    message-loop turn, after the events that arrived with the press.

    Message thread only.
*/
class WindowFocusReturn final : private juce::AsyncUpdater
{
public:
    WindowFocusReturn() = default;
    ~WindowFocusReturn() override;

    void windowFocusEntered (juce::Component& window);

    /** The component whose wish for the focus is held, if any. */
    juce::Component* getHeldComponent() const noexcept { return held.getComponent(); }

private:
    void handleAsyncUpdate() override;
    void release();

    juce::Component::SafePointer<juce::Component> held;

    JUCE_DECLARE_NON_COPYABLE (WindowFocusReturn)
};
} // namespace marlume::ui
