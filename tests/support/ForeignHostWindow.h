#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace marlume::test
{
/**
    A host's window on the X display, made the way a GTK host (Ardour) makes
    the window it embeds a plug-in's editor in: a top-level window that the
    window manager manages and focuses, a 1 x 1 focus window inside it that
    takes the focus whenever the window manager offers it (WM_TAKE_FOCUS),
    and a child window the editor's own window is put into. Only keys that
    reach the editor's own window are the editor's.

    Real input goes through the XTest extension: a press lands on whatever
    window is under the pointer, with the window manager's click-to-focus
    on the way, and keys go to the window that has the system's focus.

    Its own X connection; pump() answers the window manager and must run
    between steps (waitFor does). Message thread only.
*/
class ForeignHostWindow
{
public:
    ForeignHostWindow (juce::Rectangle<int> screenArea, const juce::String& title);
    ~ForeignHostWindow();

    bool isReady() const noexcept;

    /** The window a plug-in's view is attached to (the editor's parent). */
    void* getEmbeddingWindow() const noexcept;

    /** Handles the window manager's messages to this window. */
    void pump();

    /** The screen position of a point of a component inside an embedded editor's window. */
    juce::Point<int> screenPointOf (juce::Component& component, juce::Point<int> local) const;
    juce::Point<int> screenCentreOf (juce::Component& component) const;
    /** The middle of this host window on the screen. */
    juce::Point<int> getScreenCentre() const;

    /** A left click at a screen point, as a mouse gives it, with a key (an
        X keysym, 0 for none) held down through it. */
    void click (juce::Point<int> screenPoint, int times = 1, unsigned long heldKeysym = 0);
    /** Each character as a key press and release on the keyboard. */
    void type (const juce::String& text);
    /** One key (an X keysym: XK_Return is 0xff0d, XK_Escape 0xff1b), with
        Control held when asked. */
    void pressKey (unsigned long keysym, bool withControl = false);

    /** The window that has the system's keyboard focus. */
    unsigned long getFocusWindow() const;

    /** Runs JUCE's message loop and pump() until the condition holds or the time is up. */
    bool waitFor (std::function<bool()> condition, int milliseconds = 3000);
    /** Runs both for a while. */
    void settle (int milliseconds = 250);

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};
} // namespace marlume::test
