/*
 * Checks the editor's general look: its embedded fonts, header button colours, popup menu layout,
 * letter-spaced text and shared colours. Fonts are tested from the bottom up, from raw font data
 * made into typefaces, through the getters that hand out one shared typeface per face, to fonts
 * with a pixel height. Menu and text drawing goes into transparent images, where a pixel with any
 * alpha marks something drawn. Expected positions of text are measured with the same fonts instead
 * of being fixed numbers.
 */
#include "ui/look/EditorPalette.h"
#include "ui/look/EmbeddedTypeface.h"
#include "ui/look/HeaderTextButton.h"
#include "ui/look/MarlumeFonts.h"
#include "ui/look/MarlumeLookAndFeel.h"
#include "ui/look/TrackedText.h"

#include <BinaryData.h>

#include <gtest/gtest.h>

namespace fonts = marlume::ui::MarlumeFonts;

class EditorLook : public ::testing::Test
{
protected:
    // Typefaces, buttons and drawing need JUCE running, so this is made before each test body and
    // outlives what the body creates.
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
};

TEST_F (EditorLook, EveryFaceLoadsOnceFromTheEmbeddedFiles)
{
    // The getters are kept as function pointers so that each can be called twice. They return a
    // reference to the shared pointer, and the same address both times proves the face was not
    // loaded again.
    const std::pair<const juce::Typeface::Ptr& (*)(), const char*> faces[] {
        { fonts::interRegularTypeface, "Inter" },     { fonts::interMediumTypeface, "Inter" },
        { fonts::interSemiBoldTypeface, "Inter" },    { fonts::interBoldTypeface, "Inter" },
        { fonts::regularTypeface, "IBM Plex Sans" },  { fonts::mediumTypeface, "IBM Plex Sans" },
        { fonts::semiboldTypeface, "IBM Plex Sans" },
    };

    for (const auto& [getter, family] : faces)
    {
        const auto& typeface = getter();
        ASSERT_NE (typeface, nullptr) << family;
        EXPECT_EQ (getter().get(), typeface.get()) << "a second call makes a new typeface";
        // The four Inter weights share one family name, so only the start of the name is compared.
        EXPECT_TRUE (typeface->getName().startsWith (family)) << typeface->getName();
    }
}

// The editor's typefaces are read without JUCE's list of installed fonts;
// text must come out as JUCE's own loader draws it: the same name, ascent,
// outlines, advances and kerning.
TEST_F (EditorLook, EmbeddedFacesDrawAsJucesOwnLoaderDrawsThem)
{
    const std::pair<const char*, int> files[] { { BinaryData::InterRegular_ttf, BinaryData::InterRegular_ttfSize },
                                                { BinaryData::IBMPlexSansSemiBold_ttf, BinaryData::IBMPlexSansSemiBold_ttfSize } };
    // Chosen for what can go wrong in a font: pairs that are usually kerned (AV, To, Wa), the
    // letters fi, and two characters of two and three bytes, the degree sign and the long dash.
    // The explicit UTF-8 pointer is needed because a plain char string is taken as ASCII by
    // juce::String.
    const juce::String text = juce::CharPointer_UTF8 ("AVToWa fi 0.5 dB \xc2\xb0 \xe2\x80\x94 -12%");

    for (const auto& [data, size] : files)
    {
        const auto ours = marlume::ui::EmbeddedTypeface::create (data, (size_t) size);
        const auto juces = juce::Typeface::createSystemTypefaceFor (data, (size_t) size);
        ASSERT_NE (ours, nullptr);
        ASSERT_NE (juces, nullptr);
        SCOPED_TRACE (juces->getName());
        EXPECT_EQ (ours->getName(), juces->getName());
        EXPECT_EQ (ours->getStyle(), juces->getStyle());
        // Compared exactly, without a tolerance: a small difference in ascent or advance would
        // already shift text between the two loaders.
        EXPECT_EQ (ours->getAscent(), juces->getAscent());
        EXPECT_EQ (ours->getStringWidth (text), juces->getStringWidth (text)) << "advances or kerning differ";

        juce::Array<int> glyphs, otherGlyphs;
        juce::Array<float> offsets, otherOffsets;
        // The total width could agree by chance, so the glyph numbers and every offset are
        // compared too.
        ours->getGlyphPositions (text, glyphs, offsets);
        juces->getGlyphPositions (text, otherGlyphs, otherOffsets);
        EXPECT_EQ (glyphs, otherGlyphs);
        EXPECT_EQ (offsets, otherOffsets);
        for (const auto glyph : glyphs)
        {
            juce::Path outline, otherOutline;
            ours->getOutlineForGlyph (glyph, outline);
            juces->getOutlineForGlyph (glyph, otherOutline);
            // The text form of a path lists all its segments and points, so equal strings mean the
            // same outline.
            EXPECT_EQ (outline.toString(), otherOutline.toString()) << "glyph " << glyph;
        }
    }
}

TEST_F (EditorLook, AnEmbeddedFaceIsRefusedForDataFreeTypeCannotRead)
{
    const char garbage[] = "not a font file, only text";
    // sizeof counts the closing zero as well, which makes no difference to data that is no font at
    // all.
    EXPECT_EQ (marlume::ui::EmbeddedTypeface::create (garbage, sizeof (garbage)), nullptr);
    EXPECT_EQ (marlume::ui::EmbeddedTypeface::create (nullptr, 100), nullptr);
    EXPECT_EQ (marlume::ui::EmbeddedTypeface::create (BinaryData::InterRegular_ttf, 0), nullptr);
    // A truncated file.
    EXPECT_EQ (marlume::ui::EmbeddedTypeface::create (BinaryData::InterRegular_ttf, 64), nullptr);
}

TEST_F (EditorLook, SemiBoldIsTheSeventhFaceAndFontsKeepTheirPixelHeight)
{
    const auto semiBold = fonts::interSemiBold (10.5f);
    EXPECT_FLOAT_EQ (semiBold.getHeight(), 10.5f);
    EXPECT_EQ (semiBold.getTypefaceName(), "Inter");
    // Spaces are dropped so that "Semi Bold" and "SemiBold" both pass.
    EXPECT_EQ (semiBold.getTypefacePtr()->getStyle().removeCharacters (" "), "SemiBold");
    EXPECT_NE (fonts::interSemiBoldTypeface().get(), fonts::interBoldTypeface().get());

    // A typeface that could not be loaded is a null pointer here. The font then uses JUCE's
    // default sans-serif, plain and at the requested height, so text still appears.
    const auto fallback = fonts::makeFont (nullptr, 13.0f);
    EXPECT_FLOAT_EQ (fallback.getHeight(), 13.0f);
    EXPECT_EQ (fallback.getTypefaceName(), juce::Font::getDefaultSansSerifFontName());
    EXPECT_FALSE (fallback.isBold());
}

TEST_F (EditorLook, HeaderButtonColoursFollowStateAndAccent)
{
    using marlume::ui::HeaderTextButton;
    struct Case { bool accent, toggled, highlighted, down; juce::uint32 colour; };
    // Pressed comes first in both sets. Without accent, toggled beats highlighted and shares the
    // pressed colour, so the case with both set gives 0xffcacaca and not the highlight's
    // 0xff969696.
    const Case cases[] {
        { true, false, false, true, 0xffeba872 },  { true, false, true, false, 0xffd98a4e },
        { true, true, false, false, 0xffc16f35 },  { false, false, false, true, 0xffcacaca },
        { false, true, true, false, 0xffcacaca },  { false, false, true, false, 0xff969696 },
        { false, false, false, false, 0xff7f7f7f },
    };
    for (const auto& c : cases)
        EXPECT_EQ (HeaderTextButton::colourFor (c.accent, c.toggled, c.highlighted, c.down).getARGB(), c.colour);

    HeaderTextButton menu ("MENU");
    EXPECT_FALSE (menu.getWantsKeyboardFocus());
    EXPECT_EQ (menu.getButtonText(), "MENU");
}

TEST_F (EditorLook, PopupMenuSizesAndSmallAreasStayInside)
{
    marlume::ui::MarlumeLookAndFeel look;
    int width = 0, height = 0;
    // Separators have a fixed size of 60 by 9; the empty text plays no part.
    look.getIdealPopupMenuItemSize ({}, true, 0, width, height);
    EXPECT_EQ (width, 60);
    EXPECT_EQ (height, 9);

    for (const juce::String text : { "Undo", "Reset Window Size", "A" })
    {
        look.getIdealPopupMenuItemSize (text, false, 0, width, height);
        // Text narrower than 52 counts as 52, so no item is narrower than 52 + 76 = 128.
        EXPECT_EQ (width, juce::jmax (marlume::ui::measureTextWidth (look.getPopupMenuFont(), text), 52) + 76);
        EXPECT_EQ (height, 26);
    }
    // A standard height given by the caller replaces the item's own 26; 0, as above, means none is
    // given.
    look.getIdealPopupMenuItemSize ("Undo", false, 30, width, height);
    EXPECT_EQ (height, 30);

    // Tiny menus and items draw nothing outside their area.
    juce::Image image (juce::Image::ARGB, 64, 64, true);
    {
        // The block ends the Graphics before the image is read, so all drawing has reached the
        // pixels.
        juce::Graphics g (image);
        look.drawPopupMenuBackground (g, 6, 6);
        g.setOrigin (20, 20);
        // Highlight, tick, submenu arrow, text and shortcut all at once, in an area of 20 by 10
        // that is narrower than the 76 pixels of margin an item normally adds.
        look.drawPopupMenuItem (g, { 0, 0, 20, 10 }, false, true, true, true, true, "Long text", "Ctrl+Z", nullptr, nullptr);
        look.drawPopupMenuItem (g, { 0, 30, 40, 9 }, true, true, false, false, false, {}, {}, nullptr, nullptr);
    }
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
        {
            // The same three areas in image coordinates. The origin was moved to (20, 20) after
            // the background, so the separator at { 0, 30, 40, 9 } covers x 20..59 and y 50..58.
            const auto insideBackground = x < 6 && y < 6;
            const auto insideItem = x >= 20 && x < 40 && y >= 20 && y < 30;
            const auto insideSeparator = x >= 20 && x < 60 && y >= 50 && y < 59;
            if (! insideBackground && ! insideItem && ! insideSeparator)
            {
                // Stops at the first stray pixel, which is enough to find the fault and avoids
                // thousands of messages.
                ASSERT_EQ (image.getPixelAt (x, y).getAlpha(), 0) << x << ", " << y;
            }
        }
    // The separator is one pixel high, 10 in from both sides.
    EXPECT_GT (image.getPixelAt (30, 54).getAlpha(), 0);
    // The line starts at 20 + 10 = 30 and lies in the middle row of the 9, at 50 + 4 = 54; the
    // pixels to its left, above and below must be empty.
    EXPECT_EQ (image.getPixelAt (29, 54).getAlpha(), 0);
    EXPECT_EQ (image.getPixelAt (30, 53).getAlpha(), 0);
    EXPECT_EQ (image.getPixelAt (30, 55).getAlpha(), 0);
}

TEST_F (EditorLook, TrackedTextAdvancesAtLeastOnePlusTrackingPerCodePoint)
{
    juce::Image image (juce::Image::ARGB, 200, 30, true);
    juce::Graphics g (image);
    g.setColour (juce::Colours::white);
    g.setFont (fonts::interRegular (14.0f));
    // Eight spaces, then a two-byte character drawn as one glyph.
    marlume::ui::drawTrackedText (g, juce::String::fromUTF8 ("        \xc3\xa9"), 0.0f, 0, 30, 10.0f);
    // The same lower limit of one pixel as the drawing uses, so a font whose space measures 0
    // would still advance by 1 + 10.
    const auto space = juce::jmax (1, marlume::ui::measureTextWidth (fonts::interRegular (14.0f), " "));
    const auto expectedStart = 8 * (space + 10);
    int firstInk = -1;
    // Goes column by column, so the first hit is the leftmost ink. If nothing was drawn, firstInk
    // stays -1 and the lower bound below fails.
    for (int x = 0; x < 200 && firstInk < 0; ++x)
        for (int y = 0; y < 30; ++y)
            if (image.getPixelAt (x, y).getAlpha() > 0)
            {
                firstInk = x;
                break;
            }
    EXPECT_GE (firstInk, expectedStart - 1);
    EXPECT_LE (firstInk, expectedStart + 3);
    int lastInk = -1;
    for (int x = 0; x < 200; ++x)
        for (int y = 0; y < 30; ++y)
            if (image.getPixelAt (x, y).getAlpha() > 0)
                lastInk = x;
    // If the two bytes were drawn as two characters, the second would start a whole advance later,
    // with 10 pixels of tracking, and its ink would pass this limit.
    EXPECT_LT (lastInk, expectedStart + 12) << "one glyph, not two";
    EXPECT_EQ (marlume::ui::measureTextWidth (fonts::interRegular (14.0f), {}), 0);
}

TEST_F (EditorLook, PalettesShareTheirTwinColoursAndIdentifiersIntern)
{
    using namespace marlume::ui;
    EXPECT_EQ (tabTextColour, darkControlTextColour);
    EXPECT_EQ (displayPalette::envelope, displayPalette::warmFill);
    EXPECT_EQ (textColour.getARGB(), 0xff25282au);
    // An Identifier built elsewhere from the same text must compare equal, since JUCE pools the
    // strings and compares their addresses.
    EXPECT_EQ (controlPolish::numericField, juce::Identifier ("controlPolishNumericField"));
    EXPECT_EQ (oscillatorWaveDisplayPositionProperty.toString(), "oscillatorWaveDisplayPosition");

    // The editor's look makes IBM Plex Sans Regular the default face and
    // draws the linear slider thin only when horizontal.
    MarlumeLookAndFeel look;
    // A font made from a height alone names no family, so this shows which face the look puts in
    // for the default.
    EXPECT_EQ (look.getTypefaceForFont (juce::Font (12.0f))->getName(), fonts::regularTypeface()->getName());
    EXPECT_EQ (look.getPopupMenuBorderSize(), 9);
}
