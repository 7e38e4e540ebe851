// The effect editor's background: what each page paints, and the edition's
// embedded brand images.

#include "editions/effect/EffectBackgroundPainter.h"

#include <BinaryData.h>
#include <MarlumeFxBrandArtwork.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

namespace marlume::test
{
namespace
{
// Starts from an image cleared to black, so any pixel the painter leaves alone reads as opaque
// black. The size is the 1160 x 742 design at scale 1, which lets the tests name pixels directly
// in design coordinates.
juce::Image render (const product::EffectBackgroundPainter& painter, int page)
{
    juce::Image image (juce::Image::RGB, 1160, 742, true);
    juce::Graphics g (image);
    painter.paint (g, page);
    return image;
}

// Each channel is compared on its own and alpha is ignored. One channel beyond the tolerance is
// enough to make two colours differ, so EXPECT_FALSE (near (...)) asks for a visible difference in
// at least one of red, green and blue.
bool near (juce::Colour a, juce::Colour b, int tolerance)
{
    return std::abs (a.getRed() - b.getRed()) <= tolerance && std::abs (a.getGreen() - b.getGreen()) <= tolerance
           && std::abs (a.getBlue() - b.getBlue()) <= tolerance;
}

// Yields an invalid image when the bytes are in no format JUCE recognises, so callers assert
// isValid() before reading pixels or sizes.
juce::Image decode (const void* data, int size)
{
    return juce::ImageFileFormat::loadFrom (data, (size_t) size);
}
} // namespace

// Renders pages 2 (FX RACK) and 3 (MATRIX) from one painter and probes single pixels. Several
// coordinates are read on both pages, so a decoration that shows on the rack is proved absent from
// the matrix at the very same spot.
TEST (EffectBackgroundPainter, MatrixShowsOnlyTheFillTheBandsAndTheLogos)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    const auto painter = product::EffectBackgroundPainter::withEmbeddedArtwork();
    // Fatal, because without the embedded synthesiser artwork the fill colour and the sockets
    // checked below would mean nothing.
    ASSERT_TRUE (painter.getLowerBackground().isValid());
    const auto fill = painter.getFillColour();
    const juce::Colour band (0xff272727), separator (0xff757777);

    const auto rack = render (painter, 2);
    const auto matrix = render (painter, 3);

    // Bands on both pages.
    for (const auto& image : { rack, matrix })
    {
        // Rows 2 and 60 lie in the header, 740 and 696 in the footer. The colours are compared
        // exactly because the bands are flat and nothing is resampled there.
        EXPECT_EQ (image.getPixelAt (2, 2).getARGB(), band.getARGB());
        EXPECT_EQ (image.getPixelAt (1150, 60).getARGB(), band.getARGB());
        EXPECT_EQ (image.getPixelAt (2, 740).getARGB(), band.getARGB());
        EXPECT_EQ (image.getPixelAt (1150, 696).getARGB(), band.getARGB());
    }

    // The logos are light on the header and the footer.
    const auto lightIn = [] (const juce::Image& image, juce::Rectangle<int> area) {
        // The 0.6 threshold lies above both flat greys: the band 0x27 has brightness 39/255, about
        // 0.15, and the separator 0x77 has 119/255, about 0.47. One brighter pixel in the area
        // therefore has to come from a logo.
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                if (image.getPixelAt (x, y).getBrightness() > 0.6f)
                    return true;
        return false;
    };
    EXPECT_TRUE (lightIn (matrix, { 27, 23, 151, 18 }));
    // The footer box of 170 x 31 is exactly half of the 340 x 62 logo image checked in the artwork
    // test below.
    EXPECT_TRUE (lightIn (matrix, { 495, 703, 170, 31 }));
    EXPECT_TRUE (lightIn (rack, { 27, 23, 151, 18 }));

    // MATRIX: the fill everywhere between the bands (sockets, separators,
    // titles and the FX picture are left out).
    for (const auto p : { juce::Point<int> (302, 452), juce::Point<int> (1012, 486), juce::Point<int> (262, 500),
                          juce::Point<int> (600, 374), juce::Point<int> (600, 200), juce::Point<int> (20, 398) })
        EXPECT_EQ (matrix.getPixelAt (p.x, p.y).getARGB(), fill.getARGB()) << p.toString();

    // FX RACK: sockets under the dials, separators, the FX area picture.
    EXPECT_FALSE (near (rack.getPixelAt (302, 452), fill, 6));
    // These two points are dial centres: 302, 452 is the first macro dial (284 + 18, 434 + 18) and
    // 1012, 486 the master volume dial (978 + 34, 452 + 34). The same points must equal the fill
    // on the matrix page.
    EXPECT_FALSE (near (rack.getPixelAt (1012, 486), fill, 6));
    for (const auto p : { juce::Point<int> (600, 374), juce::Point<int> (262, 500), juce::Point<int> (420, 407),
                          juce::Point<int> (934, 682) })
        EXPECT_EQ (rack.getPixelAt (p.x, p.y).getARGB(), separator.getARGB()) << p.toString();
    // The vertical separator starts at row 407 and is 276 rows tall, so its last row is 407 + 276
    // - 1 = 682 and row 683 is fill again.
    EXPECT_EQ (rack.getPixelAt (934, 683).getARGB(), fill.getARGB()); // 276 rows from 407
    const auto fx = decode (BinaryData::fxBackgroundPng, BinaryData::fxBackgroundPngSize);
    ASSERT_TRUE (fx.isValid());
    // The FX picture covers 311 design rows from row 63, so row 200 is 137/311 of the way down,
    // whatever the picture's height. Column 1200 is design column 600 at twice the design. The
    // tolerance of 24 allows for resampling between the picture and the page.
    EXPECT_TRUE (near (rack.getPixelAt (600, 200), fx.getPixelAt (1200, (200 - 63) * fx.getHeight() / 311), 24));
}

TEST (EffectBackgroundPainter, MissingPicturesLeaveTheFlatParts)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    // Four empty images stand for artwork that failed to load. The painter has to accept them and
    // still draw what needs no picture.
    const product::EffectBackgroundPainter painter ({}, {}, {}, {});
    EXPECT_FALSE (painter.getLowerBackground().isValid());
    const auto rack = render (painter, 2);
    // Black is both what render() clears the image to and what EffectLowerBackground gives as the
    // fill of an empty picture, so a point without artwork reads black either way.
    EXPECT_EQ (rack.getPixelAt (302, 452).getARGB(), juce::Colours::black.getARGB());
    EXPECT_EQ (rack.getPixelAt (600, 200).getARGB(), juce::Colours::black.getARGB());
    EXPECT_EQ (rack.getPixelAt (262, 500).getARGB(), 0xff757777u);
    // This point is inside the header logo's box (27, 23, 151 x 18), so with no logo the plain
    // band has to show there.
    EXPECT_EQ (rack.getPixelAt (60, 30).getARGB(), 0xff272727u);
}

TEST (MarlumeFxBrandArtwork, TwoLightImagesOnTransparentAtTheHeaderAndFooterProportions)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    // The first filename is wrapped in a juce::String so that + concatenates; on two bare char
    // pointers it would not compile. The joined text also fixes the order of the two files.
    EXPECT_EQ (juce::String (MarlumeFxBrandArtwork::originalFilenames[0]) + "," + MarlumeFxBrandArtwork::originalFilenames[1],
               "MARLUME_FX_logo.png,brasswillow_logo.png");

    // Expected pixel sizes beside each embedded file. A replaced logo with another shape would no
    // longer match the box it is drawn into.
    const struct
    {
        const char* data;
        int size, width, height;
    } images[] {
        { MarlumeFxBrandArtwork::MARLUME_FX_logo_png, MarlumeFxBrandArtwork::MARLUME_FX_logo_pngSize, 607, 72 },
        { MarlumeFxBrandArtwork::brasswillow_logo_png, MarlumeFxBrandArtwork::brasswillow_logo_pngSize, 340, 62 },
    };
    for (const auto& entry : images)
    {
        const auto image = decode (entry.data, entry.size);
        ASSERT_TRUE (image.isValid());
        EXPECT_EQ (image.getWidth(), entry.width);
        EXPECT_EQ (image.getHeight(), entry.height);
        EXPECT_TRUE (image.hasAlphaChannel());
        // Two opposite corners must be fully transparent, which catches an export with a solid
        // background that would show as a rectangle on the band.
        EXPECT_EQ (image.getPixelAt (0, 0).getAlpha(), 0);
        EXPECT_EQ (image.getPixelAt (entry.width - 1, entry.height - 1).getAlpha(), 0);

        // Counts only nearly solid pixels (alpha above 200), so the soft edges of the letters
        // affect neither total.
        int opaque = 0, light = 0;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                if (const auto c = image.getPixelAt (x, y); c.getAlpha() > 200)
                {
                    ++opaque;
                    light += c.getBrightness() > 0.6f ? 1 : 0;
                }
        // More than a twentieth of the area must be solid, for the first logo more than 607 * 72 /
        // 20 = 2185 pixels. An almost empty image would otherwise be judged on a handful of
        // pixels.
        EXPECT_GT (opaque, image.getWidth() * image.getHeight() / 20) << entry.width;
        // More than 80 percent of the solid pixels must be light, written with integers to avoid a
        // division.
        EXPECT_GT (light * 10, opaque * 8) << entry.width; // the accent rule is the only darker part
    }
    // The header box's proportion.
    EXPECT_NEAR (607.0 / 72.0, 151.6875 / 18.0, 0.01);
}

TEST (EffectBackgroundPainter, RepaintsCopyTheComposedPictureWithTheArtworksOwnPixels)
{
    // What a window shows at each scale: the composed picture (composed by a
    // first window, taken from the cache by a reopened one) equals the
    // picture drawn straight from the artwork, pixel for pixel.
    const juce::ScopedJuceInitialiser_GUI juce;
    // Paints through a scale transform into an image of the scaled size, as a window at that scale
    // would. At 1.5 that is 1740 x 1113; all three scales give whole pixel sizes.
    const auto drawn = [] (float scale, const std::function<void (juce::Graphics&)>& paint) {
        juce::Image image (juce::Image::ARGB, juce::roundToInt (1160 * scale), juce::roundToInt (742 * scale), true);
        juce::Graphics g (image);
        g.addTransform (juce::AffineTransform::scale (scale));
        paint (g);
        return image;
    };
    // Compares raw bytes row by row and only over width * pixelStride, because a line may end in
    // padding whose content is undefined. Both images must have the same size and format, which
    // holds as both come from drawn() at one scale.
    const auto samePixels = [] (const juce::Image& a, const juce::Image& b) {
        const juce::Image::BitmapData p (a, juce::Image::BitmapData::readOnly), q (b, juce::Image::BitmapData::readOnly);
        for (int y = 0; y < a.getHeight(); ++y)
            if (std::memcmp (p.getLinePointer (y), q.getLinePointer (y), (size_t) (a.getWidth() * p.pixelStride)) != 0)
                return false;
        return true;
    };

    for (const auto scale : { 1.0f, 1.5f, 2.0f })
        for (const auto page : { 2, 3 })
        {
            // Two separate painters, so the second can only profit from a composed picture that is
            // shared between instances. The order matters: first paints before reopened does,
            // while paintPicture supplies the reference for both.
            const auto first = product::EffectBackgroundPainter::withEmbeddedArtwork();
            const auto reopened = product::EffectBackgroundPainter::withEmbeddedArtwork();
            const auto direct = drawn (scale, [&] (juce::Graphics& g) { first.paintPicture (g, page); });
            EXPECT_TRUE (samePixels (drawn (scale, [&] (juce::Graphics& g) { first.paint (g, page); }), direct)) << scale << " " << page;
            EXPECT_TRUE (samePixels (drawn (scale, [&] (juce::Graphics& g) { reopened.paint (g, page); }), direct)) << scale << " " << page;
        }
}
} // namespace marlume::test
