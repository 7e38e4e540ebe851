/*
 * Draws the static picture behind the effect edition's controls in a 1160 x 742 design space and
 * keeps a ready-made copy in the window's own pixel size. withEmbeddedArtwork() gathers the
 * artwork, decoding the synth background only when the sockets or the fill are not cached. paint()
 * then picks the page kind and pixel size, looks for a matching picture first in the painter and
 * then in the shared cache, and calls paintPicture() to compose one when neither has it. The
 * composed image and its page kind are mutable members, so the const paint() changes state and two
 * threads must not run it on one painter.
 */
#include "editions/effect/EffectBackgroundPainter.h"

#include "editions/effect/EffectLowerAreaLayout.h"
#include "editions/effect/EffectLowerBackground.h"
#include "resources/BandedPngDecoder.h"
#include "ui/look/MarlumeFonts.h"

#include <BinaryData.h>
#include <MarlumeFxBrandArtwork.h>

#include <cmath>

namespace marlume::product
{
// The synth background is read twice, for the sockets and for the fill, so it is not moved from.
// embeddedArtwork stays false here, which keeps pictures of caller-supplied artwork out of the
// shared cache.
EffectBackgroundPainter::EffectBackgroundPainter (juce::Image synthBackground, juce::Image fxAreaImage, juce::Image effectLogoImage,
                                                  juce::Image makerLogoImage)
    : fxArea (std::move (fxAreaImage)),
      effectLogo (std::move (effectLogoImage)),
      makerLogo (std::move (makerLogoImage)),
      lowerBackground (EffectLowerBackground::build (synthBackground)),
      fill (EffectLowerBackground::fillColour (synthBackground))
{
}

// fill is read from the member fillPixel, not from the moved-from argument. This works because the
// class declares fillPixel before fill; swapping the two declarations would read an image that
// does not exist yet.
EffectBackgroundPainter::EffectBackgroundPainter (juce::Image fxAreaImage, juce::Image effectLogoImage, juce::Image makerLogoImage,
                                                  juce::Image lowerBackgroundImage, juce::Image fillPixelImage)
    : fxArea (std::move (fxAreaImage)),
      effectLogo (std::move (effectLogoImage)),
      makerLogo (std::move (makerLogoImage)),
      lowerBackground (std::move (lowerBackgroundImage)),
      fillPixel (std::move (fillPixelImage)),
      fill (fillPixel.getPixelAt (0, 0))
{
}

EffectBackgroundPainter EffectBackgroundPainter::withEmbeddedArtwork()
{
    auto fxAreaImage = juce::ImageCache::getFromMemory (BinaryData::fxBackgroundPng, BinaryData::fxBackgroundPngSize);
    auto effectLogoImage = juce::ImageCache::getFromMemory (MarlumeFxBrandArtwork::MARLUME_FX_logo_png,
                                                            MarlumeFxBrandArtwork::MARLUME_FX_logo_pngSize);
    auto makerLogoImage = juce::ImageCache::getFromMemory (MarlumeFxBrandArtwork::brasswillow_logo_png,
                                                           MarlumeFxBrandArtwork::brasswillow_logo_pngSize);

    // What the synth background gives this edition: its composed sockets and
    // its fill colour (kept as a one-pixel picture). Keys of their own, apart
    // from the cache's keys for embedded data (addresses).
    static const auto lowerKey = juce::String ("marlume.effect.lower_background").hashCode64() | (juce::int64) 1 << 62;
    static const auto fillKey = juce::String ("marlume.effect.fill").hashCode64() | (juce::int64) 1 << 62;
    auto lower = juce::ImageCache::getFromHashCode (lowerKey);
    auto fillPixel = juce::ImageCache::getFromHashCode (fillKey);

    // The two entries can leave the cache independently. Losing either one means decoding the
    // synth background again, so both are rebuilt together.
    if (! fillPixel.isValid() || ! lower.isValid())
    {
        const auto synthBackground = resources::BandedPngDecoder::embedded (BinaryData::synthPartBackgroundPng,
                                                                            BinaryData::synthPartBackgroundPngSize);
        lower = EffectLowerBackground::build (synthBackground);
        // The pixel is left uncleared because the next statement writes it.
        fillPixel = juce::Image (juce::Image::ARGB, 1, 1, false);
        fillPixel.setPixelAt (0, 0, EffectLowerBackground::fillColour (synthBackground));

        if (lower.isValid())
            juce::ImageCache::addImageToCache (lower, lowerKey);
        // fillPixel is a valid image even when decoding failed, so the test is on its source. A
        // failed decode leaves no fill in the cache, and the next call tries again.
        if (synthBackground.isValid())
            juce::ImageCache::addImageToCache (fillPixel, fillKey);
    }

    EffectBackgroundPainter painter { std::move (fxAreaImage), std::move (effectLogoImage), std::move (makerLogoImage), std::move (lower),
                                      std::move (fillPixel) };
    painter.embeddedArtwork = true;
    return painter;
}

void EffectBackgroundPainter::paint (juce::Graphics& g, int page) const
{
    const auto scale = (float) g.getInternalContext().getPhysicalPixelScaleFactor();
    const auto width = juce::roundToInt (1160.0f * scale), height = juce::roundToInt (742.0f * scale);
    // Sizes no image can sensibly have are drawn directly, without a cached copy. The 8192 limit
    // is reached at a scale of about 7.06, since 1160 * 7.06 is roughly 8190.
    if (! std::isfinite (scale) || scale <= 0.0f || width <= 0 || height <= 0 || width > 8192 || height > 8192)
    {
        paintPicture (g, page);
        return;
    }

    // MATRIX has a picture of its own; every other page shows the rack's.
    const auto kind = page == matrixPage ? matrixPage : 0;
    // A new painter holds a null image of width 0, so its first paint enters here whatever the
    // page.
    if (composed.getWidth() != width || composed.getHeight() != height || composedPage != kind)
    {
        // The key carries page kind and pixel size: the rack at scale 1.5 gives
        // "marlume.effect.picture.0.1740x1113". It does not identify the artwork, which is why
        // only the embedded artwork may use it.
        const auto key = juce::String ("marlume.effect.picture." + juce::String (kind) + "." + juce::String (width) + "x"
                                       + juce::String (height))
                             .hashCode64()
                         | (juce::int64) 1 << 62;
        composed = embeddedArtwork ? juce::ImageCache::getFromHashCode (key) : juce::Image();
        if (composed.getWidth() != width || composed.getHeight() != height)
        {
            composed = juce::Image (juce::Image::ARGB, width, height, true);
            juce::Graphics cg (composed);
            // Each axis has its own factor because width and height were rounded separately. At
            // scale 1.1 the image is 1276 x 816, so x scales by 1.1 and y by about 1.0997, and the
            // picture still ends exactly at the image's edges.
            cg.addTransform (juce::AffineTransform::scale ((float) width / 1160.0f, (float) height / 742.0f));
            paintPicture (cg, kind);
            if (embeddedArtwork)
                juce::ImageCache::addImageToCache (composed, key);
        }
        composedPage = kind;
    }

    // The image already has the target's pixel size, so costlier interpolation would gain nothing.
    g.setImageResamplingQuality (juce::Graphics::lowResamplingQuality);
    g.drawImage (composed, { 0.0f, 0.0f, 1160.0f, 742.0f }, juce::RectanglePlacement::stretchToFit);
}

// Paints from back to front: fill, sockets, bands, logos, then the parts that belong to the rack
// page alone.
void EffectBackgroundPainter::paintPicture (juce::Graphics& g, int page) const
{
    g.fillAll (fill);

    const auto band = EffectLowerAreaLayout::lowerBand;
    if (page != matrixPage && lowerBackground.isValid())
        g.drawImage (lowerBackground, { band.x, band.y, band.w, band.h }, juce::RectanglePlacement::stretchToFit);

    g.setColour (juce::Colour (0xff272727));
    g.fillRect (0, 0, 1160, 63);
    g.fillRect (0, 695, 1160, 47);

    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
    if (effectLogo.isValid())
        g.drawImage (effectLogo, { 26.5f, 23.0f, 151.6875f, 18.0f }, juce::RectanglePlacement::stretchToFit);
    // Centred placement keeps the logo's proportions inside the box, unlike the stretched images.
    if (makerLogo.isValid())
        g.drawImage (makerLogo, { 495.0f, 703.0f, 170.0f, 31.0f }, juce::RectanglePlacement::centred);

    if (page == matrixPage)
        return;

    // The picture spans y 63 to 374, from the header's lower edge to the horizontal separator.
    if (fxArea.isValid())
        g.drawImage (fxArea, { 0.0f, 63.0f, 1160.0f, 311.0f }, juce::RectanglePlacement::stretchToFit);

    g.setColour (juce::Colour (0xff757777));
    g.fillRect (0, 374, 1160, 1);
    // Each vertical separator runs from y 407 to 683 and so stops 12 units above the footer.
    for (const auto x : { 262, 420, 934 })
        g.fillRect (x, 407, 1, 276);

    g.setColour (juce::Colour (0xff222324));
    g.setFont (ui::MarlumeFonts::interRegular (12.5f));
    const struct
    {
        const char* title;
        int x, y;
    } titles[] { { "XY PAD", 18, 389 }, { "MACRO", 278, 389 }, { "LFO", 436, 389 }, { "OUTPUT", 953, 389 } };
    for (const auto& title : titles)
        g.drawText (title.title, title.x, title.y, 100, 18, juce::Justification::centredLeft, true);
}
} // namespace marlume::product
