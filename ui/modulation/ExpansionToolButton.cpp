/*
 * Paints a compact button and keeps right clicks from activating it. The constructor turns the
 * chosen icon's path text into a drawable once, and paintButton then works in layers: background,
 * icon, caption, chevron. The pencil leaves that path early, and the routing icon is drawn by a
 * helper on each paint because its look depends on the current state. The mouse overrides filter
 * events before the base class tracks them.
 */
#include "ui/modulation/ExpansionToolButton.h"

#include "ui/modulation/ExpansionLookAndFeel.h"
#include "ui/modulation/PopupDrawing.h"
#include "ui/modulation/SvgIcon.h"

namespace marlume::ui
{
juce::String ExpansionToolButton::iconPathData (Icon which)
{
    switch (which)
    {
        case sliders: return "M21 4h-7M10 4H3M21 12h-9M8 12H3M21 20h-5M12 20H3M14 2v4M8 10v4M16 18v4";
        case loop: return "m17 2 4 4-4 4M3 11V9a3 3 0 0 1 3-3h15M7 22l-4-4 4-4M21 13v2a3 3 0 0 1-3 3H3";
        case shuffle: return "m18 14 4 4-4 4M18 2l4 4-4 4M2 18h2.5a6 6 0 0 0 5-3l5-6a6 6 0 0 1 5-3H22M2 6h2.5a6 6 0 0 1 5 3l5 6a6 6 0 0 0 5 3H22";
        case close: return "m6 6 12 12M18 6 6 18";
        case routing:
        case pencil: break;
    }
    return {};
}

ExpansionToolButton::ExpansionToolButton (const juce::String& tooltip, Icon iconToShow, bool isLight)
    : juce::Button (tooltip), icon (iconToShow), light (isLight)
{
    setTooltip (tooltip);
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
    // The stroke colour is fixed here from the light flag, so later state changes reach a parsed
    // icon through its opacity in paintButton.
    drawable = parseLineIcon (iconPathData (icon), light ? "#CACACA" : "#151517", 1.5f);
}

void ExpansionToolButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    const auto enabled = isEnabled();
    const auto width = (float) getWidth(), height = (float) getHeight();

    // The pencil shows its state through alpha alone: it gets no background, toggle look or
    // caption, even if those fields are set.
    if (icon == pencil)
    {
        const auto alpha = ! enabled ? 0.34f : down ? 0.72f : highlighted ? 0.85f : 1.0f;
        drawEditPencil (g, { width * 0.5f - 5.0f, height * 0.5f - 5.0f }, juce::Colour (0xff48729b).withAlpha (alpha));
        return;
    }

    const auto on = getToggleState();
    const auto backgroundColour = light ? juce::Colour (0xff484c4e) : on ? juce::Colour (0xffbfc8cb) : juce::Colour (0xffb9bec2);
    const auto paintsBackground = highlighted || down || (on && icon != loop);
    if (paintsBackground)
    {
        g.setColour (backgroundColour);
        g.fillRoundedRectangle (getLocalBounds().toFloat(), 3.0f);
    }

    const auto hasCaption = caption.isNotEmpty();
    const auto iconBox = hasCaption ? juce::Rectangle<float> (2.0f, height * 0.5f - 7.0f, 14.0f, 14.0f)
                                    : getLocalBounds().toFloat().withSizeKeepingCentre (16.0f, 16.0f);

    if (icon == routing)
    {
        const auto alpha = ! enabled ? 0.3f : down ? 0.72f : highlighted ? 0.98f : 0.92f;
        // The last argument matches what lies behind the icon: the state background if one was
        // filled above, otherwise a fixed grey.
        drawRoutingIcon (g, { 1.0f, height * 0.5f - 8.0f + (hasCaption ? 1.5f : 0.0f), 26.0f, 16.0f }, ! parallel,
                         ExpansionLookAndFeel::ink.withAlpha (alpha),
                         paintsBackground ? backgroundColour : juce::Colour (0xffcacaca));
    }
    else if (drawable != nullptr)
    {
        const auto opacity = ! enabled ? 0.3f : (icon == loop && ! on) ? 0.3f : 0.9f;
        drawLineIcon (g, *drawable, iconBox, opacity);
    }

    if (hasCaption)
    {
        // The routing icon ends at x = 27 and the others at x = 16, so these starts leave gaps of
        // 7 and 6 pixels.
        const auto left = icon == routing ? 34 : 22;
        // The 14 pixels keep text clear of the chevron, which spans width - 13 to width - 7. The
        // jmax below stops a narrow button from giving a negative text width.
        const auto right = getWidth() - (showsMenuArrow ? 14 : 3);
        g.setColour (ExpansionLookAndFeel::ink);
        g.setFont (captionFont);
        g.drawText (caption, left, 0, juce::jmax (0, right - left), getHeight(), juce::Justification::centredLeft, true);

        if (showsMenuArrow)
        {
            juce::Path chevron;
            chevron.startNewSubPath (width - 13.0f, height * 0.5f - 1.5f);
            chevron.lineTo (width - 10.0f, height * 0.5f + 1.5f);
            chevron.lineTo (width - 7.0f, height * 0.5f - 1.5f);
            g.strokePath (chevron, juce::PathStrokeType (1.2f));
        }
    }
}

void ExpansionToolButton::mouseDown (const juce::MouseEvent& event)
{
    // All three callbacks apply the same test, so the base class doesn't get a drag or release for
    // a press it was not given.
    if (! event.mods.isPopupMenu())
        juce::Button::mouseDown (event);
}

void ExpansionToolButton::mouseDrag (const juce::MouseEvent& event)
{
    if (! event.mods.isPopupMenu())
        juce::Button::mouseDrag (event);
}

void ExpansionToolButton::mouseUp (const juce::MouseEvent& event)
{
    if (! event.mods.isPopupMenu())
        juce::Button::mouseUp (event);
}
} // namespace marlume::ui
