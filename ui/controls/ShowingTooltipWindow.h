#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace marlume::ui
{
/**
    A tooltip window for a panel that exists only while the panel is on
    screen. JUCE's tooltip window polls the mouse several times a second for
    as long as it lives (and keeps the desktop's own mouse poll running), so
    a panel that is hidden, or whose host is, keeps none: the window is made
    when the panel starts showing and deleted when it stops.
*/
class ShowingTooltipWindow final : private juce::ComponentMovementWatcher
{
public:
    ShowingTooltipWindow (juce::Component& panel, int millisecondsBeforeTipAppears);
    ~ShowingTooltipWindow() override;

    /** The live window, or nullptr while the panel is not showing. */
    juce::TooltipWindow* getWindow() const noexcept { return window.get(); }

private:
    void componentMovedOrResized (bool, bool) override {}
    void componentPeerChanged() override { update(); }
    void componentVisibilityChanged() override { update(); }
    using juce::ComponentMovementWatcher::componentVisibilityChanged;
    void update();

    juce::Component& panel;
    const int delayMs;
    std::unique_ptr<juce::TooltipWindow> window;
};
} // namespace marlume::ui
