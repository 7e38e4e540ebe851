#include "tools/artwork-generator/FxCardArtPainter.h"

namespace marlume::tools
{
namespace
{
    namespace geometry = ui::fx_card_geometry;

    juce::Rectangle<float> toRectangle (geometry::Area a) noexcept
    {
        return { (float) a.x, (float) a.y, (float) a.w, (float) a.h };
    }

    /** Dark bodies get lighter wells and panels, light bodies darker ones. */
    bool isDark (juce::Colour c) noexcept { return c.getPerceivedBrightness() < 0.45f; }
} // namespace

FxCardArtPainter::FxCardArtPainter (juce::Typeface::Ptr semiboldFace, juce::Typeface::Ptr mediumFace)
    : semibold (std::move (semiboldFace)), medium (std::move (mediumFace))
{
}

juce::Rectangle<float> FxCardArtPainter::wellFor (const geometry::Knob& knob) noexcept
{
    return toRectangle (geometry::wellArea (knob));
}

juce::Image FxCardArtPainter::background (const geometry::Card& card) const
{
    juce::Image image (juce::Image::ARGB, card.width * scale, geometry::cardHeight * scale, true);
    juce::Graphics g (image);
    g.addTransform (juce::AffineTransform::scale ((float) scale));

    const auto body = juce::Colour (card.bodyColour), panel = juce::Colour (card.panelColour), ink = juce::Colour (card.inkColour);
    const auto dark = isDark (body);
    const auto bounds = juce::Rectangle<float> (0.0f, 0.0f, (float) card.width, (float) geometry::cardHeight);

    // The body: one plain colour (the filter card's art is re-cut from its
    // plain areas) in a frame. No rule under the title: the top row's knob
    // labels reach up to y = 13.
    g.setColour (body);
    g.fillRect (bounds);
    g.setColour (body.darker (0.35f));
    g.drawRect (bounds, 1.0f);

    g.setColour (ink);
    g.setFont (juce::Font (semibold).withHeight (13.0f).withExtraKerningFactor (0.06f));
    g.drawText (card.title, 12, 4, card.width - 64, 16, juce::Justification::centredLeft, true);

    // A dark footer band below the knob wells carries the output gain and
    // the bypass switch (the gain's text colour is read from the art there).
    const auto footer = juce::Colour (card.footerColour);
    if (card.footerColour != 0)
    {
        g.setColour (footer);
        g.fillRect (juce::Rectangle<float> (1.0f, 241.0f, (float) card.width - 2.0f, (float) geometry::cardHeight - 242.0f));
    }

    // Displays, panels and consoles. The filter's response display letters
    // its cutoff and rules its grid in dark ink over a light curve: it gets a
    // mid-tone amber screen on which all three read.
    const auto screen = card.type == "multimode_filter" ? juce::Colour (0xffc4a271) : panel;
    for (int i = 0; i < card.backdropCount; ++i)
    {
        const auto area = toRectangle (card.backdrops[i]);
        g.setColour (screen);
        g.fillRoundedRectangle (area, 5.0f);
        g.setColour (juce::Colours::black.withAlpha (0.35f));
        g.drawRoundedRectangle (area.reduced (0.5f), 5.0f, 1.0f);
    }

    // Boxes behind the text menus and switches.
    for (int i = 0; i < card.boxCount; ++i)
    {
        const auto area = toRectangle (card.boxes[i]);
        g.setColour (dark ? body.darker (0.55f) : panel);
        g.fillRoundedRectangle (area, 4.0f);
        g.setColour (juce::Colours::black.withAlpha (0.3f));
        g.drawRoundedRectangle (area.reduced (0.5f), 4.0f, 1.0f);
    }

    // A well under every knob: a recess and a ring around the face.
    for (int i = 0; i < card.knobCount; ++i)
    {
        const auto& knob = card.knobs[i];
        const auto well = wellFor (knob);
        g.setColour (dark ? body.brighter (0.12f) : body.darker (0.12f));
        g.fillRoundedRectangle (well, 6.0f);
        g.setColour (dark ? juce::Colours::white.withAlpha (0.08f) : juce::Colours::black.withAlpha (0.14f));
        g.drawRoundedRectangle (well.reduced (0.5f), 6.0f, 1.0f);
        const auto face = toRectangle (geometry::knobArea (knob)).expanded (3.0f);
        g.setColour (juce::Colours::black.withAlpha (0.22f));
        g.fillEllipse (face.translated (0.0f, 1.5f));
        g.setColour (ink.withAlpha (0.18f));
        g.drawEllipse (face.expanded (2.0f), 1.0f);
    }

    drawPowerIcon (g, toRectangle (geometry::bypassArea (card)), (card.footerColour != 0 && isDark (footer) ? juce::Colour (0xffe3dccb) : ink).withAlpha (0.8f));
    drawMoveIcon (g, toRectangle (geometry::gripArea (card.width)), ink.withAlpha (0.7f));
    drawCloseIcon (g, toRectangle (geometry::closeArea (card.width)), ink.withAlpha (0.7f));
    return image;
}

juce::Image FxCardArtPainter::overlay (const geometry::Card& card) const
{
    juce::Image image (juce::Image::ARGB, card.width * scale, geometry::cardHeight * scale, true);
    juce::Graphics g (image);
    g.addTransform (juce::AffineTransform::scale ((float) scale));

    g.setColour (juce::Colour (0xff1c1d1c).withAlpha (0.55f));
    g.fillRect (0.0f, 0.0f, (float) card.width, (float) geometry::cardHeight);

    // The switch, bypassed: the power icon lit on a dark chip.
    const auto bypass = toRectangle (geometry::bypassArea (card));
    g.setColour (juce::Colour (0xff1c1d1c));
    g.fillRoundedRectangle (bypass.expanded (2.0f), 4.0f);
    drawPowerIcon (g, bypass, juce::Colour (0xffe0703a));

    g.setColour (juce::Colour (0xffe9e6e0).withAlpha (0.9f));
    g.setFont (juce::Font (medium).withHeight (11.0f).withExtraKerningFactor (0.12f));
    g.drawText ("BYPASSED", (int) bypass.getX() - 80, (int) bypass.getY(), 74, (int) bypass.getHeight(),
                juce::Justification::centredRight, false);
    return image;
}

void FxCardArtPainter::drawPowerIcon (juce::Graphics& g, juce::Rectangle<float> area, juce::Colour colour)
{
    const auto c = area.getCentre();
    const auto r = area.getWidth() * 0.36f;
    juce::Path ring;
    ring.addCentredArc (c.x, c.y, r, r, 0.0f, 0.65f, juce::MathConstants<float>::twoPi - 0.65f, true);
    g.setColour (colour);
    g.strokePath (ring, juce::PathStrokeType (1.5f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    g.drawLine (c.x, c.y - r - 1.0f, c.x, c.y - 0.5f, 1.5f);
}

void FxCardArtPainter::drawMoveIcon (juce::Graphics& g, juce::Rectangle<float> area, juce::Colour colour)
{
    const auto c = area.getCentre();
    g.setColour (colour);
    for (int row = -1; row <= 1; ++row)
        for (int column = -1; column <= 1; ++column)
            g.fillEllipse (c.x + 4.0f * (float) column - 1.1f, c.y + 4.0f * (float) row - 1.1f, 2.2f, 2.2f);
}

void FxCardArtPainter::drawCloseIcon (juce::Graphics& g, juce::Rectangle<float> area, juce::Colour colour)
{
    const auto c = area.getCentre();
    juce::Path cross;
    cross.startNewSubPath (c.x - 4.0f, c.y - 4.0f);
    cross.lineTo (c.x + 4.0f, c.y + 4.0f);
    cross.startNewSubPath (c.x + 4.0f, c.y - 4.0f);
    cross.lineTo (c.x - 4.0f, c.y + 4.0f);
    g.setColour (colour);
    g.strokePath (cross, juce::PathStrokeType (1.5f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}
} // namespace marlume::tools
