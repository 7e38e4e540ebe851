#include "ui/shell/WindowFocusReturn.h"

#include <utility>

namespace marlume::ui
{
WindowFocusReturn::~WindowFocusReturn()
{
    cancelPendingUpdate();
    release();
}

void WindowFocusReturn::windowFocusChanged (juce::Component& window)
{
    auto* focused = juce::Component::getCurrentlyFocusedComponent();
    if (! window.hasKeyboardFocus (true))
    {
        // No component of the process has it: the window lost the system's focus.
        if (focused == nullptr)
            focusLeftWindow = true;
        return;
    }
    if (! std::exchange (focusLeftWindow, false))
        return;

    auto* peer = window.getPeer();
    if (peer == nullptr)
        return;

    // The peer answers its own component when it has no earlier focus to
    // give back.
    auto* previous = peer->getLastFocusedSubcomponent();
    if (previous == nullptr || previous == focused || previous == &peer->getComponent() || ! previous->getWantsKeyboardFocus())
        return;

    release();
    held = previous;
    previous->setWantsKeyboardFocus (false);
    triggerAsyncUpdate();
}

void WindowFocusReturn::handleAsyncUpdate()
{
    release();
}

void WindowFocusReturn::release()
{
    if (auto* component = held.getComponent())
        component->setWantsKeyboardFocus (true);
    held = nullptr;
}
} // namespace marlume::ui
