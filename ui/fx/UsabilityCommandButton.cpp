/*
 * A text button with a line icon on its left, parsed once at construction and drawn on each paint.
 */
#include "ui/fx/UsabilityCommandButton.h"

#include "ui/modulation/ExpansionLookAndFeel.h"
#include "ui/modulation/SvgIcon.h"

namespace marlume::ui
{
UsabilityCommandButton::UsabilityCommandButton (const juce::String& text, UsabilityIcon kind) : juce::TextButton (text)
{
    setTooltip (text);
    // A kind outside the icon table leaves icon null; the button then shows its text alone.
    if ((int) kind >= 0 && (int) kind < UsabilityIconButton::iconCount)
        icon = parseLineIcon (UsabilityIconButton::iconPathData ((int) kind), "#252726", 1.6f);
}

void UsabilityCommandButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    const auto enabled = isEnabled();
    // A disabled button gets no hover or press background and is drawn at 30 % opacity.
    if ((highlighted || down) && enabled)
    {
        g.setColour (ExpansionLookAndFeel::line.withAlpha (0.45f));
        g.fillRoundedRectangle (getLocalBounds().toFloat(), 3.0f);
    }

    const auto h = getHeight();
    if (icon != nullptr)
        drawLineIcon (g, *icon, { 4.0f, (float) h / 2.0f - 7.5f, 15.0f, 15.0f }, enabled ? 1.0f : 0.3f);

    g.setFont (getLookAndFeel().getTextButtonFont (*this, h).withHeight (11.5f));
    g.setColour (ExpansionLookAndFeel::ink.withAlpha (enabled ? 1.0f : 0.3f));
    // The text begins at x = 29 with or without an icon, so stacked buttons line up; jmax prevents
    // a negative width on a very narrow button.
    g.drawText (getButtonText(), 29, 0, juce::jmax (getWidth() - 29, 0), h, juce::Justification::centredLeft, true);
}
} // namespace marlume::ui
