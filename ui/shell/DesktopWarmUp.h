#pragma once

namespace marlume::ui
{
/**
    Makes the plug-in's desktop (juce::Desktop: the display list with its
    scale and the dark-mode setting) while the plug-in loads, so that the
    first editor does not wait for it.

    Where no settings daemon answers on the X display, JUCE 7 asks
    gsettings for the theme and the scale factor through two child
    processes, each a fork of the host, and waits up to 200 ms for every
    answer: a third of a second or more on the first editor's opening.
    Nothing of what it finds changes when it is asked earlier, so the
    editor uses the same scale either way.

    schedule() posts the making of the desktop to the plug-in's message
    thread: before a host attaches its run loop, that is JUCE's own thread
    in the plug-in, so the host's thread does not wait. The editor's
    creation calls takeOver() first, on the thread that builds the editor:
    it cancels a making that has not started (the editor makes the desktop
    itself, as it would have) and waits for one that has, so the desktop is
    never made twice nor used half-made.

    Once per process, and only where there is a display to ask. Any thread.
*/
class DesktopWarmUp
{
public:
    static void schedule();
    static void takeOver();

    /** Where nothing scheduled it, or it ran or was taken over. */
    static bool isSettled() noexcept;

    DesktopWarmUp() = delete;
};
} // namespace marlume::ui
