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

    windowFocusChanged() is called whenever the focus enters or leaves the
    window as a whole (the window's focusOfChildComponentChanged). When the
    focus enters it again after it had left for another window, it finds
    the component the window would give the focus back to, if that is not
    the one now focused, and holds its wish for the keyboard focus until
    the window's pending focus events are handled: the window then keeps
    the focus where it is. The wish is given back on the next turn of the
    message loop, after the events that came with the press.

    Message thread only.
*/
class WindowFocusReturn final : private juce::AsyncUpdater
{
public:
    WindowFocusReturn() = default;
    ~WindowFocusReturn() override;

    void windowFocusChanged (juce::Component& window);

private:
    void handleAsyncUpdate() override;
    void release();

    juce::Component::SafePointer<juce::Component> held;
    bool focusLeftWindow = false;

    JUCE_DECLARE_NON_COPYABLE (WindowFocusReturn)
};
} // namespace marlume::ui
