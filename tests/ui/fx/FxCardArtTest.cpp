#include "ui/fx/FxCardGeometry.h"

#include <BinaryData.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

namespace geometry = marlume::ui::fx_card_geometry;

namespace
{
juce::Image decode (const char* name)
{
    int size = 0;
    const auto* data = BinaryData::getNamedResource (name, size);
    return data != nullptr ? juce::ImageFileFormat::loadFrom (data, (size_t) size) : juce::Image();
}

/** How far a pixel is from a colour, the largest channel difference. */
int distance (juce::Colour a, juce::Colour b)
{
    return juce::jmax (std::abs (a.getRed() - b.getRed()), std::abs (a.getGreen() - b.getGreen()), std::abs (a.getBlue() - b.getBlue()));
}

/** Pixels of the art inside a card area (at twice the size) that stand out
    from the body colour: the ink of an icon. */
int inkPixels (const juce::Image& art, geometry::Area area, juce::Colour body)
{
    int count = 0;
    for (int y = area.y * 2; y < (area.y + area.h) * 2; ++y)
        for (int x = area.x * 2; x < (area.x + area.w) * 2; ++x)
            count += distance (art.getPixelAt (x, y), body) > 60 ? 1 : 0;
    return count;
}
} // namespace

TEST (FxCardArt, EveryCardHasItsArtAndAnIconUnderEachHitArea)
{
    for (const auto& card : geometry::cards)
    {
        SCOPED_TRACE (card.title);
        const auto background = decode (card.backgroundName), overlay = decode (card.overlayName);
        ASSERT_TRUE (background.isValid());
        ASSERT_TRUE (overlay.isValid());
        EXPECT_EQ (background.getBounds(), juce::Rectangle<int> (0, 0, card.width * 2, 512));
        EXPECT_EQ (overlay.getBounds(), background.getBounds());

        const auto body = juce::Colour (card.bodyColour);
        EXPECT_EQ (background.getPixelAt (card.width * 2 - 6, 456), body); // plain body at the right edge
        EXPECT_GT (inkPixels (background, geometry::bypassArea (card), body), 12) << "power";
        EXPECT_GT (inkPixels (background, geometry::gripArea (card.width), body), 12) << "move";
        EXPECT_GT (inkPixels (background, geometry::closeArea (card.width), body), 12) << "close";
        // Nothing drawn at the right of the header but the two icons.
        EXPECT_EQ (inkPixels (background, { card.width - 24, 5, 4, 12 }, body), 0);

        // Each knob sits in a well that differs from the body.
        for (int k = 0; k < card.knobCount; ++k)
        {
            const auto& knob = card.knobs[k];
            EXPECT_NE (background.getPixelAt ((knob.x - 6) * 2, (knob.y + knob.size / 2) * 2), body) << knob.label;
        }

        // The overlay veils the body and lights the power icon.
        EXPECT_GT (overlay.getPixelAt (card.width, 60).getAlpha(), 100);
        const auto centre = geometry::bypassArea (card);
        EXPECT_GT (inkPixels (overlay, centre, juce::Colour (0xff1c1d1c)), 12);
    }
}

TEST (FxCardArt, TheFilterArtHasFourWellsOnPlainColourForTheEffectEditionsRecut)
{
    const auto art = decode (geometry::find ("multimode_filter")->backgroundName);
    ASSERT_TRUE (art.isValid());
    const auto plain = art.getPixelAt (800, 440);
    EXPECT_EQ (plain, juce::Colour (geometry::find ("multimode_filter")->bodyColour));

    const auto inWell = [] (int x, int y) {
        for (int i = 0; i < 4; ++i)
            if (juce::Rectangle<int> (228 + 142 * i, 308, 120, 116).contains (x, y))
                return true;
        return false;
    };
    int outside = 0, wellDifferent = 0;
    for (int y = 306; y < 306 + 118; ++y)
        for (int x = 226; x < 226 + 550; ++x)
        {
            if (! inWell (x, y))
                outside += art.getPixelAt (x, y) != plain ? 1 : 0;
            else
                wellDifferent += art.getPixelAt (x, y) != plain ? 1 : 0;
        }
    EXPECT_EQ (outside, 0);
    EXPECT_GT (wellDifferent, 4 * 120 * 116 / 2);
    // The four wells are one picture: each is a copy of the first.
    for (int i = 1; i < 4; ++i)
        EXPECT_EQ (art.getPixelAt (228 + 142 * i + 60, 308 + 58), art.getPixelAt (228 + 60, 308 + 58));
}
