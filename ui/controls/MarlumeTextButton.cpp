/*
 * Draws a toggle button in one of several looks. paintButton tests the style flags in a fixed
 * order and returns after the first that is set, so a flag tested earlier hides the later ones,
 * and with none set the underlined default is drawn. The text looks take their words from
 * getShownText, so an owner changes the caption through offText and onText.
 */
#include "ui/controls/MarlumeTextButton.h"

#include "ui/look/EditorPalette.h"
#include "ui/look/MarlumeFonts.h"
#include "ui/look/TrackedText.h"

#include <cmath>

namespace marlume::ui
{
// Both captions start as the same text, so the wording changes with the state only after the owner
// sets one of them.
MarlumeTextButton::MarlumeTextButton (const juce::String& text)
    : PopupMenuClickButton<juce::TextButton> (text), offText (text), onText (text)
{
    setClickingTogglesState (true);
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
}

// With offText "SYNC" and an empty onText, the button reads "SYNC" in both states.
juce::String MarlumeTextButton::getShownText() const
{
    if (getToggleState() && onText.isNotEmpty())
        return onText;
    return offText.isNotEmpty() ? offText : getButtonText();
}

void MarlumeTextButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    const auto on = getToggleState();
    const auto enabledAlpha = isEnabled() ? 1.0f : 0.34f;
    const auto text = getShownText();
    const auto w = getWidth(), h = getHeight();

    if (paintSuppressed)
        return;

    if (keyTrackIcon)
    {
        auto colour = on ? juce::Colour (0xFFC16F35) : juce::Colour (0xFF858585);
        if (on && highlighted)
            colour = colour.brighter (0.12f);
        const auto alpha = ! isEnabled() ? 0.35f : down ? 0.7f : on ? 1.0f : 0.9f;
        g.setColour (colour.withAlpha (alpha));
        // The icon is a fixed 22 by 13 pixels, centred whatever the button's size. The two offsets
        // are the thirds of its width, giving three white keys with a black key over each dividing
        // line.
        const auto origin = getLocalBounds().toFloat().withSizeKeepingCentre (22.0f, 13.0f).getTopLeft();
        g.drawRoundedRectangle (origin.x + 0.6f, origin.y + 0.6f, 20.8f, 11.8f, 1.2f, 1.0f);
        for (const auto offset : { 7.33f, 14.67f })
        {
            // Rounding puts the dividers on whole pixels: in a button 30 wide the origin is 4, so
            // they fall at 11 and 19.
            const auto x = std::round (origin.x + offset);
            g.drawLine (x, origin.y + 1.0f, x, origin.y + 12.0f, 1.0f);
            g.fillRect (x - 1.8f, origin.y, 3.6f, 7.5f);
        }
        return;
    }

    if (houseChipTextStyle)
    {
        const auto area = getLocalBounds().toFloat();
        g.setColour (juce::Colour (0xFF9A9E9C));
        g.fillRoundedRectangle (area, 3.0f);
        g.setColour (juce::Colour (0xFF777B7A).withAlpha (0.72f));
        g.drawRoundedRectangle (area.reduced (0.5f), 3.0f, 1.0f);
        g.setFont (MarlumeFonts::makeFont (MarlumeFonts::interMediumTypeface(), 10.5f));
        // The toggle state changes no colour in this look; only the text can tell on from off.
        g.setColour (textColour.withAlpha ((highlighted || down ? 0.95f : 0.78f) * enabledAlpha));
        g.drawText (text, getLocalBounds(), juce::Justification::centred, false);
        return;
    }

    if (syncWordTextStyle)
    {
        auto colour = on ? juce::Colour (0xFFE0762E) : juce::Colour (0xFF6B6F6E);
        // Pressed is tested before hovered, since a pressed button is usually hovered too.
        colour = down ? colour.darker (0.25f) : highlighted ? colour.darker (0.12f) : colour;
        g.setColour (colour.withAlpha (enabledAlpha));
        g.setFont (MarlumeFonts::makeFont (MarlumeFonts::interMediumTypeface(), 10.5f));
        g.drawText (text, getLocalBounds(), juce::Justification::centred, false);
        // The underline's length comes from syncUnderlineWidth and not from the text, so it stays
        // put when the caption changes.
        g.fillRect ((float) w * 0.5f - (float) syncUnderlineWidth * 0.5f, (float) h * 0.5f + 6.0f, (float) syncUnderlineWidth, 1.0f);
        return;
    }

    if (onOffWord)
    {
        auto colour = on ? juce::Colour (0xFFC16F35) : juce::Colour (highlighted ? 0xFF151517 : 0xFF4B4E50);
        if (on && highlighted)
            colour = colour.brighter (0.12f);
        g.setColour (colour.withAlpha ((down ? 0.72f : 0.96f) * enabledAlpha));
        g.setFont (MarlumeFonts::makeFont (MarlumeFonts::interSemiBoldTypeface(), 10.5f));
        g.drawText (text, getLocalBounds(), juce::Justification::centred, false);
        return;
    }

    if (compactTextStyle)
    {
        const auto font = MarlumeFonts::makeFont (MarlumeFonts::interSemiBoldTypeface(), 12.5f);
        juce::Colour ink;
        if (constantInk)
            ink = textColour.withAlpha (highlighted ? 0.98f : 0.88f);
        else
            ink = on ? textColour.withAlpha (highlighted ? 0.98f : 0.92f) : mutedTextColour.withAlpha (highlighted ? 0.72f : 0.46f);
        // The ink already carries its own alpha, so disabling multiplies it: 0.46 while off
        // becomes about 0.16. withAlpha would replace it and lose the difference between states.
        g.setColour (ink.withMultipliedAlpha (enabledAlpha));
        g.setFont (font);
        // Long text is squeezed to no less than 78% of its width before it is cut short.
        g.drawFittedText (text, 1, 0, juce::jmax (w - 2, 0), juce::jmax (h, 0), juce::Justification::centred, 1, 0.78f);
        // The line follows the text, at most w - 4 and at least 8 pixels. In a button 40 wide,
        // text of 50 gives 36 and text of 5 gives 8; the minimum is applied last and so wins in
        // very narrow buttons.
        const auto u = (float) juce::jmax (juce::jmin (measureTextWidth (font, text), w - 4), 8);
        juce::Colour line;
        if (constantInk)
            line = textColour.withAlpha (highlighted ? 0.32f : 0.22f);
        else
            line = on ? textColour.withAlpha (0.5f) : mutedTextColour.withAlpha (highlighted ? 0.3f : 0.18f);
        g.setColour (line.withMultipliedAlpha (enabledAlpha));
        g.fillRect (1.0f + (float) (w - 2) * 0.5f - u * 0.5f, (float) (h - 1), u, 1.0f);
        return;
    }

    const auto font = MarlumeFonts::interRegular (12.5f);
    const auto colour = on ? textColour : mutedTextColour;
    g.setColour (colour.withAlpha (enabledAlpha));
    g.setFont (font);
    g.drawFittedText (text, 3, 1, juce::jmax (w - 6, 0), juce::jmax (h - 5, 0), juce::Justification::centred, 1, 0.72f);
    const auto u = (float) juce::jmin (measureTextWidth (font, text) + 5, w - 10);
    g.setColour (colour.withAlpha ((on || down ? 0.95f : highlighted ? 0.72f : 0.42f) * enabledAlpha));
    // On or pressed doubles the line's thickness downwards from the same top edge. At a height of
    // 20 it starts at 17 and covers one or two rows, leaving the last row free; the text box above
    // ends at 16.
    g.fillRect (3.0f + (float) (w - 6) * 0.5f - u * 0.5f, (float) (juce::jmax (h - 2, 0) - 1), u, on || down ? 2.0f : 1.0f);
}
} // namespace marlume::ui
