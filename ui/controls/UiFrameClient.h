#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace marlume::ui
{
/**
    A component that animates with the editor's frames: the frame timer walks
    the visible component tree and calls refreshUiFrame on every showing
    component that also derives from this interface. dt is the frame time in
    seconds, 0 to 0.1. Message thread only.
*/
class UiFrameClient
{
public:
    virtual ~UiFrameClient() = default;
    virtual void refreshUiFrame (double dt) = 0;
};

/** Calls refreshUiFrame (dt) on every visible child of `component` that is a
    UiFrameClient, depth first in child order; an invisible child and
    everything inside it are skipped. Allocates nothing. */
inline void refreshVisibleUiChildren (juce::Component& component, double dt)
{
    for (auto* child : component.getChildren())
    {
        if (! child->isVisible())
            continue;
        if (auto* client = dynamic_cast<UiFrameClient*> (child))
            client->refreshUiFrame (dt);
        refreshVisibleUiChildren (*child, dt);
    }
}
} // namespace marlume::ui
