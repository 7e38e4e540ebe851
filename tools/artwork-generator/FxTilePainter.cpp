/*
 * Paints one tile from back to front, so each layer covers the one before: panel, outline, accent
 * bar and tint, the two lines of text, then the grip dots. All positions are fixed pixels for a
 * 324 x 124 tile, so a change to its size means moving them by hand.
 */
#include "tools/artwork-generator/FxTilePainter.h"

namespace marlume::tools
{
FxTilePainter::FxTilePainter (juce::Typeface::Ptr semiboldFace, juce::Typeface::Ptr mediumFace)
    : semibold (std::move (semiboldFace)), medium (std::move (mediumFace))
{
}

juce::Image FxTilePainter::tile (const juce::String& displayName, const juce::String& kind, juce::Colour accent) const
{
    // Cleared on creation, so the area outside the rounded panel stays transparent.
    juce::Image image (juce::Image::ARGB, width, height, true);
    juce::Graphics g (image);
    const auto bounds = juce::Rectangle<float> (0.0f, 0.0f, (float) width, (float) height);

    juce::ColourGradient panel (juce::Colour (0xff474a49), 0.0f, 0.0f, juce::Colour (0xff353837), 0.0f, (float) height, false);
    g.setGradientFill (panel);
    g.fillRoundedRectangle (bounds.reduced (2.0f), 8.0f);
    g.setColour (juce::Colour (0xff252726));
    // A 2 pixel stroke centred 2.5 in covers 1.5 to 3.5, hiding the edge of the fill at 2.
    g.drawRoundedRectangle (bounds.reduced (2.5f), 8.0f, 2.0f);

    // The accent bar and a faint glow under the name.
    g.setColour (accent);
    g.fillRoundedRectangle (juce::Rectangle<float> (18.0f, 22.0f, 8.0f, 80.0f), 4.0f);
    g.setColour (accent.withAlpha (0.12f));
    g.fillRoundedRectangle (juce::Rectangle<float> (30.0f, 20.0f, 276.0f, 84.0f), 6.0f);

    g.setColour (juce::Colour (0xffe6e7e3));
    g.setFont (juce::Font (semibold).withHeight (30.0f));
    // One line only: a long name is squeezed to as little as 0.6 of its width before it is cut
    // short.
    g.drawFittedText (displayName.toUpperCase(), 42, 24, 262, 48, juce::Justification::centredLeft, 1, 0.6f);

    g.setColour (accent.brighter (0.35f));
    g.setFont (juce::Font (medium).withHeight (18.0f).withExtraKerningFactor (0.12f));
    g.drawText (kind.toUpperCase(), 43, 74, 262, 24, juce::Justification::centredLeft, true);

    // The drag grip at the right.
    g.setColour (juce::Colour (0xffcacaca).withAlpha (0.45f));
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 2; ++column)
            g.fillEllipse (292.0f + 8.0f * (float) column, 48.0f + 10.0f * (float) row, 4.0f, 4.0f);
    return image;
}
} // namespace marlume::tools
