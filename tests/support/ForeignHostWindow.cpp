/*
 * Plays a plug-in host for tests, with plain Xlib windows and synthetic input from XTest. The
 * constructor builds the windows and enters the object in a process-wide list; waitFor pumps the X
 * events of the listed windows and lets JUCE dispatch messages in turn until its condition holds.
 * The input methods send fake events and settle in between, so that the window manager, the host
 * windows and JUCE can react before the next step. Callers check isReady first, because the input
 * methods use the display without testing it.
 */
#include "support/ForeignHostWindow.h"

#include <algorithm>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

namespace juce
{
// Defined inside JUCE and declared here by hand for waitFor; name, namespace and parameter type
// must match that definition or linking fails.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace marlume::test
{
namespace
{
/** Every host window of the process: waiting on one answers them all. */
std::vector<ForeignHostWindow*>& openWindows()
{
    // Non-owning pointers: the constructor adds an object once its windows exist, and the
    // destructor takes it out.
    static std::vector<ForeignHostWindow*> windows;
    return windows;
}
} // namespace

struct ForeignHostWindow::Impl
{
    // Null marks a window that could not be set up; pump and the destructor then leave X alone.
    Display* display = nullptr;
    Window topLevel = 0, focusWindow = 0, embedding = 0;
    Atom protocols = 0, takeFocus = 0, deleteWindow = 0;
};

ForeignHostWindow::ForeignHostWindow (juce::Rectangle<int> area, const juce::String& title) : impl (std::make_unique<Impl>())
{
    auto& d = *impl;
    d.display = XOpenDisplay (nullptr);
    if (d.display == nullptr)
        return;
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    // Without XTest no input could be faked, so the connection is given up and isReady stays
    // false.
    if (! XTestQueryExtension (d.display, &eventBase, &errorBase, &major, &minor))
    {
        XCloseDisplay (d.display);
        d.display = nullptr;
        return;
    }

    const auto screen = DefaultScreen (d.display);
    const auto root = RootWindow (d.display, screen);
    XSetWindowAttributes attributes {};
    attributes.background_pixel = BlackPixel (d.display, screen);
    attributes.event_mask = StructureNotifyMask | FocusChangeMask | KeyPressMask | KeyReleaseMask;
    d.topLevel = XCreateWindow (d.display, root, area.getX(), area.getY(), (unsigned) area.getWidth(), (unsigned) area.getHeight(), 0,
                                CopyFromParent, InputOutput, CopyFromParent, CWBackPixel | CWEventMask, &attributes);

    XSizeHints sizeHints {};
    // The US flags mark position and size as chosen by the user, which window managers usually
    // respect instead of placing the window themselves.
    sizeHints.flags = USPosition | USSize;
    sizeHints.x = area.getX();
    sizeHints.y = area.getY();
    sizeHints.width = area.getWidth();
    sizeHints.height = area.getHeight();
    XSetWMNormalHints (d.display, d.topLevel, &sizeHints);

    XWMHints wmHints {};
    wmHints.flags = InputHint | StateHint;
    // Input True together with WM_TAKE_FOCUS is the locally active focus model: the client moves
    // the focus to one of its own subwindows, which pump does.
    wmHints.input = True;
    wmHints.initial_state = NormalState;
    XSetWMHints (d.display, d.topLevel, &wmHints);
    XStoreName (d.display, d.topLevel, title.toRawUTF8());

    d.protocols = XInternAtom (d.display, "WM_PROTOCOLS", False);
    d.takeFocus = XInternAtom (d.display, "WM_TAKE_FOCUS", False);
    d.deleteWindow = XInternAtom (d.display, "WM_DELETE_WINDOW", False);
    Atom offered[] = { d.deleteWindow, d.takeFocus };
    XSetWMProtocols (d.display, d.topLevel, offered, 2);

    // The focus window the host's toolkit keeps its keyboard focus on.
    XSetWindowAttributes focusAttributes {};
    focusAttributes.event_mask = KeyPressMask | KeyReleaseMask | FocusChangeMask;
    // At -1, -1 the single pixel lies outside the parent's visible area. An InputOnly window must
    // have depth 0 and no border. It is mapped because X refuses the focus to a window that is not
    // viewable.
    d.focusWindow = XCreateWindow (d.display, d.topLevel, -1, -1, 1, 1, 0, 0, InputOnly, CopyFromParent, CWEventMask, &focusAttributes);
    XMapWindow (d.display, d.focusWindow);

    XSetWindowAttributes embeddingAttributes {};
    embeddingAttributes.background_pixel = BlackPixel (d.display, screen);
    embeddingAttributes.event_mask = StructureNotifyMask;
    d.embedding = XCreateWindow (d.display, d.topLevel, 0, 0, (unsigned) area.getWidth(), (unsigned) area.getHeight(), 0, CopyFromParent,
                                 InputOutput, CopyFromParent, CWBackPixel | CWEventMask, &embeddingAttributes);
    XMapWindow (d.display, d.embedding);
    XMapWindow (d.display, d.topLevel);
    XSync (d.display, False);
    openWindows().push_back (this);

    // Until the window manager has mapped it.
    for (int i = 0; i < 500; ++i)
    {
        // At most 500 rounds of 5 ms sleep, about 2.5 seconds; after that the constructor returns
        // even if the window is still not viewable.
        XWindowAttributes state {};
        XGetWindowAttributes (d.display, d.topLevel, &state);
        pump();
        if (state.map_state == IsViewable)
            break;
        juce::Thread::sleep (5);
    }
}

ForeignHostWindow::~ForeignHostWindow()
{
    auto& windows = openWindows();
    // Runs even when the set-up failed; the object is then not in the list and nothing is erased.
    windows.erase (std::remove (windows.begin(), windows.end(), this), windows.end());
    if (impl->display == nullptr)
        return;
    // X destroys the subwindows along with it, so the focus and embedding windows need no calls of
    // their own.
    XDestroyWindow (impl->display, impl->topLevel);
    XCloseDisplay (impl->display);
}

bool ForeignHostWindow::isReady() const noexcept
{
    return impl->display != nullptr && impl->embedding != 0;
}

void* ForeignHostWindow::getEmbeddingWindow() const noexcept
{
    // An X window id carried in a pointer type, never an address to dereference.
    return reinterpret_cast<void*> (impl->embedding);
}

void ForeignHostWindow::pump()
{
    auto& d = *impl;
    if (d.display == nullptr)
        return;
    while (XPending (d.display) > 0)
    {
        XEvent event;
        XNextEvent (d.display, &event);
        // Other events are read and dropped, a WM_DELETE_WINDOW request included, so the window
        // stays open. The focus request carries the message's own timestamp, as the window manager
        // protocol asks, so that a late answer cannot take the focus back from a newer change.
        if (event.type == ClientMessage && event.xclient.message_type == d.protocols
            && (Atom) event.xclient.data.l[0] == d.takeFocus)
            XSetInputFocus (d.display, d.focusWindow, RevertToParent, (Time) event.xclient.data.l[1]);
    }
    XFlush (d.display);
}

juce::Point<int> ForeignHostWindow::screenPointOf (juce::Component& component, juce::Point<int> local) const
{
    auto* peer = component.getPeer();
    if (peer == nullptr || impl->display == nullptr)
        return {};
    // Peer coordinates are logical, X wants physical pixels: a point at 30, 40 in the peer's
    // component with a scale factor of 2 becomes 60, 80 before it is translated to the root
    // window.
    const auto inWindow = peer->getComponent().getLocalPoint (&component, local.toFloat()) * (float) peer->getPlatformScaleFactor();
    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates (impl->display, (Window) peer->getNativeHandle(), DefaultRootWindow (impl->display), juce::roundToInt (inWindow.x),
                           juce::roundToInt (inWindow.y), &x, &y, &child);
    return { x, y };
}

juce::Point<int> ForeignHostWindow::screenCentreOf (juce::Component& component) const
{
    return screenPointOf (component, component.getLocalBounds().getCentre());
}

juce::Point<int> ForeignHostWindow::getScreenCentre() const
{
    XWindowAttributes state {};
    XGetWindowAttributes (impl->display, impl->topLevel, &state);
    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates (impl->display, impl->topLevel, DefaultRootWindow (impl->display), state.width / 2, state.height / 2, &x, &y,
                           &child);
    return { x, y };
}

void ForeignHostWindow::click (juce::Point<int> screenPoint, int times, unsigned long heldKeysym)
{
    auto* display = impl->display;
    // Stays 0 both when no key is asked for and when the keyboard has no such key; the click then
    // goes ahead without one.
    const auto held = heldKeysym != 0 ? XKeysymToKeycode (display, (KeySym) heldKeysym) : 0;
    XTestFakeMotionEvent (display, DefaultScreen (display), screenPoint.x, screenPoint.y, CurrentTime);
    XSync (display, False);
    // Gives the pointer's arrival time to be handled before a button goes down.
    settle (60);
    if (held != 0)
    {
        XTestFakeKeyEvent (display, held, True, CurrentTime);
        XSync (display, False);
        settle (20);
    }
    for (int i = 0; i < times; ++i)
    {
        XTestFakeButtonEvent (display, 1, True, CurrentTime);
        XSync (display, False);
        // Each press is held for 20 ms and followed by a 40 ms pause, so two clicks start roughly
        // 60 ms apart, close enough for a double click.
        settle (20);
        XTestFakeButtonEvent (display, 1, False, CurrentTime);
        XSync (display, False);
        settle (40);
    }
    if (held != 0)
    {
        XTestFakeKeyEvent (display, held, False, CurrentTime);
        XSync (display, False);
        settle (20);
    }
}

void ForeignHostWindow::pressKey (unsigned long keysym, bool withControl)
{
    auto* display = impl->display;
    const auto code = XKeysymToKeycode (display, (KeySym) keysym);
    const auto control = XKeysymToKeycode (display, XK_Control_L);
    if (code == 0)
        return;
    // Control goes down before the key and up after it, so both key events carry the modifier.
    if (withControl)
        XTestFakeKeyEvent (display, control, True, CurrentTime);
    XTestFakeKeyEvent (display, code, True, CurrentTime);
    XSync (display, False);
    settle (15);
    XTestFakeKeyEvent (display, code, False, CurrentTime);
    if (withControl)
        XTestFakeKeyEvent (display, control, False, CurrentTime);
    XSync (display, False);
    settle (15);
}

void ForeignHostWindow::type (const juce::String& text)
{
    auto* display = impl->display;
    const auto shift = XKeysymToKeycode (display, XK_Shift_L);
    for (auto character : text)
    {
        const auto upper = juce::CharacterFunctions::isUpperCase (character);
        if (upper)
        {
            XTestFakeKeyEvent (display, shift, True, CurrentTime);
            XSync (display, False);
        }
        // A keycode names a key, not its shifted symbol, so the lower-case letter finds the key
        // and Shift is held around it: "Ab" gives Shift down, A key, Shift up, B key. Latin-1
        // characters can be passed directly because their keysyms equal their character codes.
        pressKey ((unsigned long) juce::CharacterFunctions::toLowerCase (character));
        if (upper)
        {
            XTestFakeKeyEvent (display, shift, False, CurrentTime);
            XSync (display, False);
        }
    }
    settle (60);
}

unsigned long ForeignHostWindow::getFocusWindow() const
{
    Window focus = 0;
    int revert = 0;
    XGetInputFocus (impl->display, &focus, &revert);
    return (unsigned long) focus;
}

bool ForeignHostWindow::waitFor (std::function<bool()> condition, int milliseconds)
{
    const auto giveUpAt = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;
    for (;;)
    {
        // Pumps every host window, since a focus change may involve two of them.
        for (auto* window : openWindows())
            window->pump();
        // Tested before the clock, so even a wait of 0 ms pumps and checks once.
        if (condition())
            return true;
        if (juce::Time::getMillisecondCounter() >= giveUpAt)
            return false;
        // Sleeps only when JUCE has nothing pending, so queued messages are worked off without
        // delay.
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (2);
    }
}

void ForeignHostWindow::settle (int milliseconds)
{
    // The condition never holds, so the loop runs for the full time and the result is of no
    // interest.
    waitFor ([] { return false; }, milliseconds);
}
} // namespace marlume::test
