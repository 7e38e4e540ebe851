/*
 * Draws a text button with an optional line icon and handles its mouse input. The constructor
 * parses the icon once, and each paint picks one colour for the current state and gives it to both
 * icon and text. Width and painting share one font, so a caller can size the button from its text.
 */
#include "ui/fx/RackActionButton.h"

#include "ui/look/MarlumeFonts.h"
#include "ui/modulation/SvgIcon.h"

#include <cmath>

namespace marlume::ui
{
RackActionButton::RackActionButton (const juce::String& text, Icon kind, bool isFilled, bool isDestructive)
    : juce::Button (text), filled (isFilled), destructive (isDestructive)
{
    setButtonText (text);
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
    if (kind == power)
        icon = parseLineIcon ("M12 2v10M18.4 6.6a9 9 0 1 1-12.77.04", "#242625", 1.7f);
    else if (kind != none)
        icon = parseLineIcon ("M3 6h18M10 11v6M14 11v6M5 6l1 14h12l1-14M9 6V3h6v3", "#242625", 1.7f);
}

juce::Font RackActionButton::getTextFont() const
{
    return MarlumeFonts::makeFont (MarlumeFonts::interMediumTypeface(), filled ? 15.5f : 14.5f);
}

int RackActionButton::getPreferredWidth() const
{
    // With an icon, text 60.2 px wide gives 61 + 27 = 88; painting then leaves it 88 - 4 - 19 = 65
    // px.
    return (int) std::ceil (getTextFont().getStringWidthFloat (getButtonText())) + (icon != nullptr ? 27 : 12);
}

void RackActionButton::mouseDown (const juce::MouseEvent& event)
{
    if (! event.mods.isPopupMenu())
        juce::Button::mouseDown (event);
}

void RackActionButton::mouseDrag (const juce::MouseEvent& event)
{
    if (! event.mods.isPopupMenu())
        juce::Button::mouseDrag (event);
}

void RackActionButton::mouseUp (const juce::MouseEvent& event)
{
    if (! event.mods.isPopupMenu())
        juce::Button::mouseUp (event);
}

void RackActionButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    const auto w = getWidth(), h = getHeight();
    auto colour = juce::Colour (0xff242625);
    if (filled)
    {
        // The half-pixel inset puts the 1 px outline on whole pixels.
        const juce::Rectangle<float> box (0.5f, 0.5f, (float) juce::jmax (w - 1, 0), (float) juce::jmax (h - 1, 0));
        g.setColour (destructive ? juce::Colour (0xff843f32) : juce::Colour (0xffcacaca));
        g.fillRoundedRectangle (box, 3.0f);
        g.setColour (destructive ? juce::Colour (0xff843f32) : juce::Colour (0xff9b9e9c));
        g.drawRoundedRectangle (box, 3.0f, 1.0f);
        if (destructive)
            colour = juce::Colour (0xffcacaca);
    }
    else if (down || highlighted || getToggleState())
    {
        colour = juce::Colour (0xffc16f35);
    }
    // Comes after the state colours so that it dims whichever was chosen; a filled box keeps its
    // full strength.
    if (! isEnabled())
        colour = colour.withAlpha (0.35f);

    auto textArea = juce::Rectangle<int> (2, 0, juce::jmax (w - 4, 0), juce::jmax (h, 0));
    if (icon != nullptr)
    {
        // iconColour tracks what the drawable holds now, alpha included; if the two differed, the
        // next replacement would find nothing to change.
        if (colour != iconColour)
        {
            icon->replaceColour (iconColour, colour);
            iconColour = colour;
        }
        icon->drawWithin (g, juce::Rectangle<float> (2.0f, (float) (h - 13) / 2.0f, 13.0f, 13.0f), juce::RectanglePlacement::centred, 1.0f);
        // Capped so that a very narrow button ends with an empty text area.
        const auto shift = juce::jmin (textArea.getWidth(), 19);
        textArea = textArea.withTrimmedLeft (shift);
    }

    g.setColour (colour);
    g.setFont (getTextFont());
    g.drawText (getButtonText(), textArea, juce::Justification::centred, true);
}
} // namespace marlume::ui
