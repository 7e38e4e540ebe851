/*
 * Paints a command button whose icon comes from a table of path strings and is shared between
 * buttons. The constructor turns the icon's index into a drawable through a cache of weak
 * pointers, and paintButton() draws it, dimmed while the button is disabled. The cache does not
 * keep a drawing alive: that lasts as long as some button holds it.
 */
#include "ui/modulation/UsabilityIconButton.h"

#include "ui/modulation/ExpansionLookAndFeel.h"
#include "ui/modulation/SvgIcon.h"

#include <array>

namespace marlume::ui
{
juce::String UsabilityIconButton::iconPathData (int icon)
{
    // The order must match UsabilityIcon, as the enum value is the index. Neighbouring strings
    // without a comma between them join into one entry, as in the connection and copy icons, so a
    // comma added there would shift the icons after it.
    static const char* const paths[iconCount] {
        "M6 6l12 12M18 6L6 18",
        "M7 17L17 7M9 7h8v8",
        "M4 7h16M10 7V4h4v3M6 7l1 13h10l1-13M10 11v6M14 11v6",
        "M19 12H5M11 6l-6 6 6 6",
        "M17 10.5a6.5 6.5 0 1 1-13 0a6.5 6.5 0 1 1 13 0zM15.2 15.2L20 20",
        "M4 6h4M12 6h8M10 4v4M4 12h10M18 12h2M16 10v4M4 18h2M10 18h10M8 16v4",
        "M5 3h4a2 2 0 0 1 2 2v4a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2V5a2 2 0 0 1 2-2z"
        "M15 13h4a2 2 0 0 1 2 2v4a2 2 0 0 1-2 2h-4a2 2 0 0 1-2-2v-4a2 2 0 0 1 2-2z"
        "M7 11v4a2 2 0 0 0 2 2h4",
        "M12 3v8M7.5 6.3a7 7 0 1 0 9 0",
        "M9 14L4 9l5-5M4 9h10a5.5 5.5 0 0 1 0 11h-3",
        "M15 14l5-5-5-5M20 9H10a5.5 5.5 0 0 0 0 11h3",
        "M12 5v14M5 12h14",
        "M10 9h9a1 1 0 0 1 1 1v9a1 1 0 0 1-1 1h-9a1 1 0 0 1-1-1v-9a1 1 0 0 1 1-1z"
        "M6 15H5a1 1 0 0 1-1-1V5a1 1 0 0 1 1-1h9a1 1 0 0 1 1 1v1",
        "M16 3l4 4-4 4M20 7H9a4 4 0 0 0-4 4M8 21l-4-4 4-4M4 17h11a4 4 0 0 0 4-4",
    };
    return icon >= 0 && icon < iconCount ? juce::String (paths[icon]) : juce::String();
}

UsabilityIconButton::UsabilityIconButton (const juce::String& tooltip, UsabilityIcon icon) : juce::Button (tooltip)
{
    setTooltip (tooltip);
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
    // Pages with many rows make many of these buttons: an icon is parsed
    // once and its (unchanging) drawing shared while any button shows it.
    // Message thread.
    static std::array<std::weak_ptr<const juce::Drawable>, iconCount> parsed;
    const auto index = (int) icon;
    if (index < 0 || index >= iconCount)
        return;
    auto& slot = parsed[(size_t) index];
    // This gives null on the first use and also after the last button with this icon has gone;
    // both cases parse the icon anew.
    drawable = slot.lock();
    if (drawable == nullptr)
    {
        drawable = parseLineIcon (iconPathData (index), "#252726", 1.6f);
        slot = drawable;
    }
}

void UsabilityIconButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    if (isEnabled() && (highlighted || down))
    {
        g.setColour (ExpansionLookAndFeel::line.withAlpha (0.45f));
        g.fillRoundedRectangle (getLocalBounds().toFloat(), 3.0f);
    }
    if (drawable != nullptr)
        drawLineIcon (g, *drawable, getLocalBounds().toFloat().withSizeKeepingCentre (15.0f, 15.0f), isEnabled() ? 1.0f : 0.3f);
}

void UsabilityIconButton::mouseDown (const juce::MouseEvent& event)
{
    // The same test stands in the drag and up handlers, so the base class sees either the whole
    // gesture or none of it.
    if (! event.mods.isPopupMenu())
        juce::Button::mouseDown (event);
}

void UsabilityIconButton::mouseDrag (const juce::MouseEvent& event)
{
    if (! event.mods.isPopupMenu())
        juce::Button::mouseDrag (event);
}

void UsabilityIconButton::mouseUp (const juce::MouseEvent& event)
{
    if (! event.mods.isPopupMenu())
        juce::Button::mouseUp (event);
}
} // namespace marlume::ui
