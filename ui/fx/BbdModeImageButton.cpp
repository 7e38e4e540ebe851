/*
 * Draws a toggle from two images, choosing by toggle state and hinting at hover and press through
 * opacity.
 */
#include "ui/fx/BbdModeImageButton.h"

namespace marlume::ui
{
BbdModeImageButton::BbdModeImageButton (juce::Image off, juce::Image on)
    : PopupMenuClickButton<juce::Button> (juce::String()), offImage (std::move (off)), onImage (std::move (on))
{
    setClickingTogglesState (true);
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
    setWantsKeyboardFocus (false);
}

void BbdModeImageButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    // A press takes precedence over hover, and the idle image is slightly dimmed so that hovering
    // brightens it.
    g.setOpacity (down ? 0.82f : (highlighted ? 1.0f : 0.96f));
    g.drawImage (getToggleState() ? onImage : offImage, getLocalBounds().toFloat(), juce::RectanglePlacement::stretchToFit);
}
} // namespace marlume::ui
