/*
 * Draws two letter-spaced names on transparent images, each in its own typeface and colour. Both
 * go through drawSpaced, which measures the line with spacedWidth, shrinks it if it is too wide
 * and then places it glyph by glyph from the left edge of its box.
 */
#include "tools/artwork-generator/BrandLogoPainter.h"

namespace marlume::tools
{
namespace
{
// Adds a gap after each glyph and takes the last one off again: widths 20, 22 and 24 with a
// tracking of 10 give 96 - 10 = 86.
float spacedWidth (const juce::String& text, const juce::Font& font, float tracking)
{
    auto width = 0.0f;
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
        width += font.getStringWidthFloat (juce::String::charToString (p.getAndAdvance())) + tracking;
    return width - tracking;
}
} // namespace

BrandLogoPainter::BrandLogoPainter (juce::Typeface::Ptr semiboldFace, juce::Typeface::Ptr mediumFace)
    : semibold (std::move (semiboldFace)), medium (std::move (mediumFace))
{
}

void BrandLogoPainter::drawSpaced (juce::Graphics& g, const juce::String& text, juce::Font font, float tracking,
                                   juce::Rectangle<float> box)
{
    // Shrink height and spacing together until the line fits the box.
    const auto natural = spacedWidth (text, font, tracking);
    if (natural > box.getWidth())
    {
        // One factor serves both because glyph widths follow the font height: a line of 800 in a
        // box of 603 gets about 0.754, turning height 70 into 52.8 and tracking 30 into 22.6.
        const auto scale = box.getWidth() / natural;
        font = font.withHeight (font.getHeight() * scale);
        tracking *= scale;
    }

    g.setFont (font);
    auto x = box.getX();
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto glyph = juce::String::charToString (p.getAndAdvance());
        const auto w = font.getStringWidthFloat (glyph);
        // The two extra pixels give the glyph room at its right edge; the step to the next glyph
        // uses the plain width, so the spacing stays as measured.
        g.drawText (glyph, juce::Rectangle<float> (x, box.getY(), w + 2.0f, box.getHeight()), juce::Justification::centredLeft, false);
        x += w + tracking;
    }
}

juce::Image BrandLogoPainter::effectLogo() const
{
    juce::Image image (juce::Image::ARGB, effectLogoWidth, effectLogoHeight, true);
    juce::Graphics g (image);
    g.setColour (juce::Colour (0xffe4e5e2));
    drawSpaced (g, "MARLUME FX", juce::Font (semibold).withHeight (70.0f), 30.0f,
                juce::Rectangle<float> (2.0f, 0.0f, (float) effectLogoWidth - 4.0f, (float) effectLogoHeight));
    return image;
}

juce::Image BrandLogoPainter::makerLogo() const
{
    juce::Image image (juce::Image::ARGB, makerLogoWidth, makerLogoHeight, true);
    juce::Graphics g (image);
    g.setColour (juce::Colour (0xffc9cccc));
    drawSpaced (g, "brasswillow", juce::Font (medium).withHeight (38.0f), 13.0f,
                juce::Rectangle<float> (4.0f, 2.0f, (float) makerLogoWidth - 8.0f, 44.0f));
    // A short accent rule under the name, as in the header of the synthesiser.
    g.setColour (juce::Colour (0xffc16f35));
    // The radius is half the rule's height, which rounds its ends fully.
    g.fillRoundedRectangle (juce::Rectangle<float> (6.0f, 52.0f, 44.0f, 3.2f), 1.6f);
    return image;
}
} // namespace marlume::tools
