#pragma once

#include "ui/look/EditorPalette.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace marlume::ui
{
/**
    Base of the editor's components whose drawing and behaviour are still to
    come: transparent, passing every click through to what lies below, and
    marked so that the snapshot tool can list them. A component leaves this
    base once it draws and behaves on its own.
*/
class PendingComponent : public juce::Component
{
public:
    explicit PendingComponent (const juce::String& name) : juce::Component (name)
    {
        setOpaque (false);
        setInterceptsMouseClicks (false, false);
        getProperties().set (pendingComponentProperty, true);
    }
};
} // namespace marlume::ui
