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
    there are no sockets). The whole picture is composed once per page kind
    and pixel size into an image of the window's own pixels, so that a
    repaint copies pixels instead of resampling the artwork; the embedded
    artwork's pictures are kept in juce::ImageCache, so that a reopened
    window (or a second instance's) composes nothing. Message thread.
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

    /** The picture drawn straight from the artwork, resampled as it goes:
        what paint() composes and copies. */
    void paintPicture (juce::Graphics& g, int page) const;

    const juce::Image& getLowerBackground() const noexcept { return lowerBackground; }
    juce::Colour getFillColour() const noexcept { return fill; }

    static constexpr int matrixPage = 3;

private:
    EffectBackgroundPainter (juce::Image fxArea, juce::Image effectLogo, juce::Image makerLogo, juce::Image lowerBackground,
                             juce::Image fillPixel);

    juce::Image fxArea, effectLogo, makerLogo, lowerBackground;
    juce::Image fillPixel; // the cached fill, held (and so kept cached) while in use
    juce::Colour fill;
    bool embeddedArtwork = false; // the picture may be shared through juce::ImageCache
    mutable juce::Image composed; // held (and so kept cached) while in use
    mutable int composedPage = -1;
};
} // namespace marlume::product
