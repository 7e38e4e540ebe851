/*
 * Checks two readers of drag descriptions, one lenient and one strict, and then the short name,
 * colour and picture of a source. The lenient reader clamps a bad index where the strict one
 * refuses it, and both answer -1 for no source. Each must give back the index that makeDescription
 * wrote, so the writer and both readers have to change together.
 */
#include "ui/controls/ModulationSourceDrag.h"

#include <gtest/gtest.h>

using marlume::ui::ModulationSourceDrag;

TEST (ModulationSourceDrag, DescriptionsParseToSourcesOrMinusOne)
{
    // A known prefix is enough here: 45 is clamped to 29, -3 to 0, and an unreadable number counts
    // as 0. The env prefix has its own ceiling of 3. A prefix in the wrong case, or a var that is
    // not text, gives -1.
    const struct { juce::var description; int source; } cases[] = {
        { "marlume_source:12", 12 },
        { "marlume_source:45", 29 },
        { "marlume_source:x", 0 },
        { "marlume_source:-3", 0 },
        { "marlume_env:7", 3 },
        { "marlume_env:2", 2 },
        { "MARLUME_SOURCE:4", -1 },
        { "", -1 },
        { "file:///tmp/preset.marlume", -1 },
        { juce::var (12), -1 },
        { juce::var(), -1 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (ModulationSourceDrag::parseDescription (c.description), c.source) << c.description.toString();

    for (int source = 0; source < 30; ++source)
        EXPECT_EQ (ModulationSourceDrag::parseDescription (ModulationSourceDrag::makeDescription (source)), source);
}

TEST (ModulationSourceDrag, DropTargetsAcceptOnlyTextsThatNameASourceExactly)
{
    // Here 30 is refused instead of being pulled down to 29. 99999999999 does not fit a 32-bit int
    // and must not wrap into a valid index. The row with a trailing blank shows that nothing may
    // follow the digits.
    const struct { juce::var description; int source; } cases[] = {
        { "marlume_source:0", 0 },
        { "marlume_source:29", 29 },
        { "marlume_env:3", 3 },
        { "marlume_source:30", -1 },
        { "marlume_source:999", -1 },
        { "marlume_source:99999999999", -1 },
        { "marlume_source:-3", -1 },
        { "marlume_source:x", -1 },
        { "marlume_source:", -1 },
        { "marlume_source:4 ", -1 },
        { "marlume_env:4", -1 },
        { "MARLUME_SOURCE:4", -1 },
        { "garbage", -1 },
        { juce::var (12), -1 },
        { juce::var(), -1 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (ModulationSourceDrag::parseDroppedSource (c.description), c.source) << c.description.toString();

    for (int source = 0; source < 30; ++source)
        EXPECT_EQ (ModulationSourceDrag::parseDroppedSource (ModulationSourceDrag::makeDescription (source)), source);
}

TEST (ModulationSourceDrag, ShortNamesColoursAndImage)
{
    EXPECT_EQ (ModulationSourceDrag::getShortName (0), "E1");
    EXPECT_EQ (ModulationSourceDrag::getShortName (5), "L2");
    EXPECT_EQ (ModulationSourceDrag::getShortName (12), "M5");
    EXPECT_EQ (ModulationSourceDrag::getShortName (16), "VEL");
    EXPECT_EQ (ModulationSourceDrag::getShortName (29), "VMP");
    EXPECT_EQ (ModulationSourceDrag::getShortName (30), "?");
    EXPECT_EQ (ModulationSourceDrag::getShortName (-1), "?");
    EXPECT_EQ (ModulationSourceDrag::getSourceColour (4).getARGB(), 0xFF48729Bu);
    EXPECT_EQ (ModulationSourceDrag::getSourceColour (18).getARGB(), 0xFF7B61FFu);
    EXPECT_EQ (ModulationSourceDrag::getSourceColour (-5).getARGB(), 0xFF8E8F95u);

    juce::ScopedJuceInitialiser_GUI gui;
    const auto image = ModulationSourceDrag::makeDragImage (12);
    // At scale 2 the 70 pixel rows stand for 35 logical units. getPixelAt counts in pixels, so row
    // 35 below is the vertical middle.
    EXPECT_EQ (image.getScale(), 2.0);
    EXPECT_EQ (image.getImage().getHeight(), 70);
    EXPECT_GT (image.getImage().getWidth(), 72);
    // The pill's middle is painted in the macro colour; the corners stay clear.
    EXPECT_EQ (image.getImage().getPixelAt (0, 0).getAlpha(), 0);
    EXPECT_GT (image.getImage().getPixelAt (20, 35).getAlpha(), 200);
}
