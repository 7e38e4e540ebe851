#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace juce
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace marlume::test
{
/** Waits until the window manager has given the component's window the
    keyboard focus, running the message loop meanwhile. JUCE hands a component
    the focus only while its window has it, and the window manager grants that
    in its own time: on a busy machine it can take seconds. Returns whether
    the window has it. */
inline bool waitForWindowFocus (juce::Component& component, int milliseconds = 10000)
{
    const auto giveUpAt = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;
    for (;;)
    {
        auto* peer = component.getPeer();
        if (peer != nullptr && peer->isFocused())
            return true;
        if (juce::Time::getMillisecondCounter() >= giveUpAt)
            return false;
        if (peer != nullptr)
            peer->grabFocus();
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (5);
    }
}
} // namespace marlume::test
