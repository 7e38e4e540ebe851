#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace marlume::test
{
/** A left press and release at a point of a component, delivered through
    its window's peer as the windowing system delivers them: the components
    under the point get the events, as they would from a user. */
inline bool clickThroughPeer (juce::Component& window, juce::Component& target, juce::Point<int> local)
{
    auto* peer = window.getPeer();
    if (peer == nullptr)
        return false;
    const auto inPeer = peer->getComponent().getLocalPoint (&target, local).toFloat();
    const auto time = juce::Time::currentTimeMillis();
    const auto source = juce::MouseInputSource::InputSourceType::mouse;
    peer->handleMouseEvent (source, inPeer, juce::ModifierKeys().withFlags (juce::ModifierKeys::leftButtonModifier),
                            juce::MouseInputSource::defaultPressure, 0.0f, time);
    peer->handleMouseEvent (source, inPeer, juce::ModifierKeys(), juce::MouseInputSource::defaultPressure, 0.0f, time + 20);
    return true;
}
} // namespace marlume::test
