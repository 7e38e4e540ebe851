/*
 * Makes or deletes the tooltip window whenever the panel's showing state and the window's
 * existence disagree.
 */
#include "ui/controls/ShowingTooltipWindow.h"

namespace marlume::ui
{
ShowingTooltipWindow::ShowingTooltipWindow (juce::Component& owner, int millisecondsBeforeTipAppears)
    : juce::ComponentMovementWatcher (&owner), panel (owner), delayMs (millisecondsBeforeTipAppears)
{
    // The watcher reports changes only, so a panel already on screen gets its window here.
    update();
}

ShowingTooltipWindow::~ShowingTooltipWindow() = default;

void ShowingTooltipWindow::update()
{
    if (panel.isShowing() == (window != nullptr))
        return;

    if (window != nullptr)
        window.reset();
    else
        window = std::make_unique<juce::TooltipWindow> (&panel, delayMs);
}
} // namespace marlume::ui
