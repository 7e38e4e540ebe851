#include "ui/shell/WindowFocusReturn.h"

namespace marlume::ui
{
WindowFocusReturn::~WindowFocusReturn()
{
    cancelPendingUpdate();
    release();
}

void WindowFocusReturn::windowFocusEntered (juce::Component& window)
{
    auto* focused = juce::Component::getCurrentlyFocusedComponent();
    if (focused == nullptr || ! window.hasKeyboardFocus (true))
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
