#pragma once

#include <juce_graphics/juce_graphics.h>

namespace marlume::product
{
/**
    The picture behind the effect edition's controls, in the 1160 x 742
    design space: the synth background's fill colour, the lower area's
    sockets (composed once, at construction, into one image at twice the
    design resolution), the header and footer bands with the edition's logo
    and the maker's, and on FX RACK the FX area picture, the separators and
    the section titles. MATRIX (page 3) shows only the fill, the bands and
    the logos.

    An image that is missing is not drawn (without the synth background
    there are no sockets). Message thread.
*/
class EffectBackgroundPainter
{
public:
    EffectBackgroundPainter (juce::Image synthBackground, juce::Image fxArea, juce::Image effectLogo, juce::Image makerLogo);

    /** With the embedded artwork: the synth background, the FX area picture
        and the edition's two brand images. The composed sockets and the
        fill are kept in juce::ImageCache like the decoded pictures, so a
        window reopened (or a second instance's) while they are cached
        decodes and composes nothing. */
    static EffectBackgroundPainter withEmbeddedArtwork();

    void paint (juce::Graphics& g, int page) const;

    const juce::Image& getLowerBackground() const noexcept { return lowerBackground; }
    juce::Colour getFillColour() const noexcept { return fill; }

    static constexpr int matrixPage = 3;

private:
    EffectBackgroundPainter (juce::Image fxArea, juce::Image effectLogo, juce::Image makerLogo, juce::Image lowerBackground,
                             juce::Image fillPixel);

    juce::Image fxArea, effectLogo, makerLogo, lowerBackground;
    juce::Image fillPixel; // the cached fill, held (and so kept cached) while in use
    juce::Colour fill;
};
} // namespace marlume::product
