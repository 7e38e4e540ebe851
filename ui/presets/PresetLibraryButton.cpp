/*
 * Draws the preset library's text buttons from the toggle and enabled state plus a few public
 * flags and an icon. Icons are parsed once into a drawable whose stroke colour is part of the path
 * data, and takeIcon stores the result. paintButton asks paintedLabel whether there is text to
 * draw, then centres glyph and label together as one block. The flags are plain members, so
 * setting one does not repaint by itself.
 */
#include "ui/presets/PresetLibraryButton.h"

#include "ui/modulation/ExpansionLookAndFeel.h"
#include "ui/modulation/SvgIcon.h"

namespace marlume::ui
{
namespace
{
// A floppy disk: the body with its cut corner, the shutter at the top and
// the label plate at the bottom.
constexpr const char* floppyPath = "M5 4h11.5L20 7.5V19a1 1 0 0 1-1 1H5a1 1 0 0 1-1-1V5a1 1 0 0 1 1-1z"
                                   "M8 4v5h7V4M13 5.5v2"
                                   "M7 20v-6h10v6";
} // namespace

void PresetLibraryButton::takeIcon (std::unique_ptr<juce::Drawable> parsed)
{
    if (parsed != nullptr)
        icon = std::move (parsed);
    repaint();
}

void PresetLibraryButton::setIcon (UsabilityIcon which)
{
    // The enum value is used as a plain index and checked before the path table is read. Passing
    // null on means takeIcon just repaints.
    const auto index = (int) which;
    takeIcon (index >= 0 && index < UsabilityIconButton::iconCount
                  ? parseLineIcon (UsabilityIconButton::iconPathData (index), "#252726", 1.6f)
                  : nullptr);
}

void PresetLibraryButton::setSaveIcon()
{
    takeIcon (parseLineIcon (floppyPath, "#faf3eb", 1.5f));
}

juce::String PresetLibraryButton::paintedLabel() const
{
    // The test looks at the icon alone, so a narrow button that shows only a star keeps its label.
    if (icon != nullptr && getWidth() <= 42)
        return {};
    const auto text = getButtonText();
    return text.substring (0, 1) + text.substring (1).toLowerCase();
}

void PresetLibraryButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    const auto enabled = isEnabled();
    const auto alpha = enabled ? 1.0f : 0.36f;
    const auto on = getToggleState();
    const auto w = (float) getWidth(), h = (float) getHeight();

    // accent wins over the toggled state here and again for the outline and text colours, so an
    // accent button changes on toggling only through its star.
    auto fill = accent ? juce::Colour (0xffb96b35) : on ? juce::Colour (0xffdfd1bf) : juce::Colour (0xffd3d7cd);
    if (enabled && down)
        fill = fill.darker (0.06f);
    else if (enabled && highlighted)
        fill = fill.brighter (0.05f);

    if (filled)
    {
        // The half-pixel inset centres the 1 px outline on whole pixels and keeps it inside the
        // component.
        const juce::Rectangle<float> body (0.5f, 0.5f, w - 1.0f, h - 1.0f);
        g.setColour (fill.withMultipliedAlpha (alpha));
        g.fillRoundedRectangle (body, 3.0f);
        const auto outline = accent ? juce::Colour (0xff9d5829) : on ? juce::Colour (0xffbc9b7e) : juce::Colour (0xff9da694);
        g.setColour (outline.withMultipliedAlpha (alpha));
        g.drawRoundedRectangle (body, 3.0f, 1.0f);
    }

    const auto textColour = (accent ? juce::Colour (0xfffaf3eb) : on ? juce::Colour (0xff8c4d20) : ExpansionLookAndFeel::ink)
                                .withMultipliedAlpha (alpha);
    const auto label = paintedLabel();
    auto font = getLookAndFeel().getTextButtonFont (*this, getHeight()).withHeight (11.0f);
    const auto hasGlyph = icon != nullptr || showsStar;
    const auto glyph = hasGlyph ? 14.0f : 0.0f;
    const auto gap = hasGlyph && label.isNotEmpty() ? 7.0f : 0.0f;
    // A 120 px button with a 50 px label needs 14 + 7 + 50 = 71 px, so the block starts at 24.5.
    // The limit of w - 8 leaves 4 px free on both sides when the label is too long.
    const auto contentWidth = juce::jlimit (0.0f, juce::jmax (0.0f, w - 8.0f), glyph + gap + font.getStringWidthFloat (label));
    juce::Rectangle<float> block ((w - contentWidth) * 0.5f, 0.0f, contentWidth, h);

    if (hasGlyph)
    {
        const auto square = juce::Rectangle<float> (block.getX(), (h - 14.0f) * 0.5f, 14.0f, 14.0f);
        // The star takes precedence when an icon is set as well. It uses the text colour, while an
        // icon keeps the colour it was parsed with and only fades.
        if (showsStar)
        {
            g.setColour (textColour);
            g.setFont (font.withHeight (14.0f));
            g.drawText (on ? juce::String::charToString (0x2605) : juce::String::charToString (0x2606), square,
                        juce::Justification::centred, false);
        }
        else
        {
            drawLineIcon (g, *icon, square, alpha);
        }
        block.removeFromLeft (juce::jmin (block.getWidth(), glyph + gap));
    }

    if (label.isNotEmpty())
    {
        g.setColour (textColour);
        g.setFont (font);
        g.drawText (label, block, juce::Justification::centred, false);
    }

    if (hasKeyboardFocus (false))
    {
        g.setColour (ExpansionLookAndFeel::orange);
        g.drawRoundedRectangle (1.5f, 1.5f, w - 3.0f, h - 3.0f, 2.0f, 1.0f);
    }
}
void PresetLibraryButton::mouseDown (const juce::MouseEvent& event)
{
    if (! event.mods.isPopupMenu())
        juce::TextButton::mouseDown (event);
}

void PresetLibraryButton::mouseDrag (const juce::MouseEvent& event)
{
    if (! event.mods.isPopupMenu())
        juce::TextButton::mouseDrag (event);
}

void PresetLibraryButton::mouseUp (const juce::MouseEvent& event)
{
    if (! event.mods.isPopupMenu())
        juce::TextButton::mouseUp (event);
}
} // namespace marlume::ui
