#include "tools/artwork-generator/ArtworkPainter.h"

#include <BinaryData.h>
#include <gtest/gtest.h>

#include <cmath>

namespace
{
struct Asset
{
    const char* name;
    const char* file;
    const char* data;
    int size;
};

const Asset assets[] = {
    { "InterRegular_ttf", "Inter-Regular.ttf", BinaryData::InterRegular_ttf, BinaryData::InterRegular_ttfSize },
    { "InterMedium_ttf", "Inter-Medium.ttf", BinaryData::InterMedium_ttf, BinaryData::InterMedium_ttfSize },
    { "InterBold_ttf", "Inter-Bold.ttf", BinaryData::InterBold_ttf, BinaryData::InterBold_ttfSize },
    { "IBMPlexSansRegular_ttf", "IBMPlexSans-Regular.ttf", BinaryData::IBMPlexSansRegular_ttf,
      BinaryData::IBMPlexSansRegular_ttfSize },
    { "IBMPlexSansMedium_ttf", "IBMPlexSans-Medium.ttf", BinaryData::IBMPlexSansMedium_ttf,
      BinaryData::IBMPlexSansMedium_ttfSize },
    { "IBMPlexSansSemiBold_ttf", "IBMPlexSans-SemiBold.ttf", BinaryData::IBMPlexSansSemiBold_ttf,
      BinaryData::IBMPlexSansSemiBold_ttfSize },
    { "Synth_part_Background_png", "Synth_part_Background.png", BinaryData::Synth_part_Background_png,
      BinaryData::Synth_part_Background_pngSize },
    { "synth_Top_section_knob_291frames_X2_png", "synth_Top_section_knob_291frames_X2.png",
      BinaryData::synth_Top_section_knob_291frames_X2_png, BinaryData::synth_Top_section_knob_291frames_X2_pngSize },
    { "osc_level_knob_62frames_X2_png", "osc_level_knob_62frames_X2.png", BinaryData::osc_level_knob_62frames_X2_png,
      BinaryData::osc_level_knob_62frames_X2_pngSize },
    { "Output_Level_knob_73frames_X2_png", "Output_Level_knob_73frames_X2.png",
      BinaryData::Output_Level_knob_73frames_X2_png, BinaryData::Output_Level_knob_73frames_X2_pngSize },
};

juce::Image decode (const char* data, int size)
{
    return juce::ImageFileFormat::loadFrom (data, static_cast<std::size_t> (size));
}

/** Centroid of the pointer's near-white pixels in one frame, relative to the
    frame centre; false when the frame shows no pointer. */
bool pointerCentroid (const juce::Image& strip, juce::Rectangle<int> frame, juce::Point<double>& out)
{
    const juce::Image::BitmapData pixels (strip, frame.getX(), frame.getY(), frame.getWidth(), frame.getHeight());
    double sx = 0, sy = 0, weight = 0;

    for (int y = 0; y < frame.getHeight(); ++y)
        for (int x = 0; x < frame.getWidth(); ++x)
        {
            const auto c = pixels.getPixelColour (x, y);

            if (c.getRed() > 200 && c.getGreen() > 200 && c.getBlue() > 200 && c.getAlpha() > 200)
            {
                sx += x + 0.5;
                sy += y + 0.5;
                weight += 1.0;
            }
        }

    if (weight == 0)
        return false;

    out = { sx / weight - frame.getWidth() * 0.5, sy / weight - frame.getHeight() * 0.5 };
    return true;
}

TEST (BinaryData, ListsTheTenAssetsInOrderWithTheirFileNames)
{
    ASSERT_EQ (BinaryData::namedResourceListSize, 10);

    for (int i = 0; i < 10; ++i)
    {
        SCOPED_TRACE (assets[i].name);
        EXPECT_STREQ (BinaryData::namedResourceList[i], assets[i].name);
        EXPECT_STREQ (BinaryData::originalFilenames[i], assets[i].file);
        EXPECT_STREQ (BinaryData::getNamedResourceOriginalFilename (assets[i].name), assets[i].file);

        int size = -1;
        EXPECT_EQ (BinaryData::getNamedResource (assets[i].name, size), assets[i].data);
        EXPECT_EQ (size, assets[i].size);
        EXPECT_GT (size, 1000);
    }

    for (const char* unknown : { static_cast<const char*> (nullptr), "", "InterRegular", "nothing.png" })
    {
        int size = -1;
        EXPECT_EQ (BinaryData::getNamedResource (unknown, size), nullptr);
        EXPECT_EQ (size, 0);
    }

    EXPECT_EQ (BinaryData::getNamedResourceOriginalFilename ("nothing"), nullptr);
}

TEST (BinaryData, FontsLoadAsTheirFamilies)
{
    const juce::ScopedJuceInitialiser_GUI gui;

    for (int i = 0; i < 6; ++i)
    {
        SCOPED_TRACE (assets[i].name);
        const auto typeface = juce::Typeface::createSystemTypefaceFor (assets[i].data, static_cast<std::size_t> (assets[i].size));
        ASSERT_NE (typeface, nullptr);
        EXPECT_EQ (typeface->getName(), i < 3 ? "Inter" : "IBM Plex Sans");
        EXPECT_GT (juce::Font (typeface).withHeight (20.0f).getStringWidthFloat ("Marlume"), 30.0f);
    }
}

TEST (BinaryData, ImagesHaveTheirPixelSizesWithAlpha)
{
    const juce::ScopedJuceInitialiser_GUI gui;
    const int sizes[][2] = { { 2320, 1484 }, { 60, 17460 }, { 36, 10168 }, { 152, 11096 } };

    for (int i = 0; i < 4; ++i)
    {
        SCOPED_TRACE (assets[6 + i].name);
        const auto image = decode (assets[6 + i].data, assets[6 + i].size);
        ASSERT_TRUE (image.isValid());
        EXPECT_EQ (image.getWidth(), sizes[i][0]);
        EXPECT_EQ (image.getHeight(), sizes[i][1]);
        EXPECT_TRUE (image.hasAlphaChannel());
    }
}

TEST (BinaryData, KnobFramesTurnEvenlyThroughTheirTravel)
{
    const juce::ScopedJuceInitialiser_GUI gui;
    using marlume::tools::ArtworkPainter;

    const struct
    {
        const Asset& asset;
        int frameSize, frames;
        double toleranceDegrees;
    } strips[] = { { assets[7], 60, 291, 4.0 }, { assets[9], 152, 73, 1.5 } };

    for (const auto& strip : strips)
    {
        SCOPED_TRACE (strip.asset.name);
        const auto image = decode (strip.asset.data, strip.asset.size);
        ASSERT_EQ (image.getHeight(), strip.frameSize * strip.frames);

        for (int i = 0; i < strip.frames; ++i)
        {
            juce::Point<double> c;
            ASSERT_TRUE (pointerCentroid (image, { 0, i * strip.frameSize, strip.frameSize, strip.frameSize }, c)) << i;

            // Clockwise from 12 o'clock, as JUCE's rotary sliders measure.
            const auto measured = juce::radiansToDegrees (std::atan2 (c.x, -c.y));
            const auto expected = juce::radiansToDegrees (static_cast<double> (ArtworkPainter::angleOfFrame (i, strip.frames)));
            EXPECT_NEAR (measured, expected, strip.toleranceDegrees) << "frame " << i;
        }

        EXPECT_NEAR (juce::radiansToDegrees (ArtworkPainter::angleOfFrame (strip.frames - 1, strip.frames)
                                             - ArtworkPainter::angleOfFrame (0, strip.frames)),
                     270.0, 1.0e-3);
    }
}

TEST (BinaryData, LevelFaderCapRisesEvenly)
{
    const juce::ScopedJuceInitialiser_GUI gui;
    const auto image = decode (assets[8].data, assets[8].size);
    std::vector<double> heights;

    for (int i = 0; i < 62; ++i)
    {
        juce::Point<double> c;
        ASSERT_TRUE (pointerCentroid (image, { 0, i * 164, 36, 164 }, c)) << i;
        heights.push_back (-c.y);
    }

    const auto step = (heights.back() - heights.front()) / 61.0;
    EXPECT_GT (step * 61.0, 100.0) << "the cap travels most of the frame";

    for (int i = 0; i < 62; ++i)
        EXPECT_NEAR (heights[static_cast<std::size_t> (i)], heights.front() + step * i, 0.75) << "frame " << i;
}
} // namespace
