#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace marlume::ui
{
/** A viewport that reports every change of its visible area (the rack's and
    the browser's: their own scroll bars follow it). Message thread. */
class TrackingViewport final : public juce::Viewport
{
public:
    std::function<void (const juce::Rectangle<int>&)> onVisibleAreaChanged;

    void visibleAreaChanged (const juce::Rectangle<int>& newVisibleArea) override
    {
        if (onVisibleAreaChanged)
            onVisibleAreaChanged (newVisibleArea);
    }
};
} // namespace marlume::ui
