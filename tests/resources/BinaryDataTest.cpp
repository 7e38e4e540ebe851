/*
 * Checks the resources embedded in the program against a hand-kept table: their order, symbol
 * names, file names, addresses and sizes. The first test walks the table and the generated lists
 * side by side and then asks for names that are not there. The second takes the fonts from the
 * head of the same table and loads them as typefaces. Both tests use row positions, so the order
 * of the table matters as much as its contents.
 */
#include <BinaryData.h>
#include <juce_graphics/juce_graphics.h>
#include <gtest/gtest.h>

#include <iterator>

namespace
{
// One expected resource. Rows are filled by position, so the fields must keep this order, and
// minimumSize comes last because it is the one a row may leave out.
struct Asset
{
    // The identifier under which getNamedResource finds the data. It can differ from the file
    // name: "Inter-Regular.ttf" is listed as "InterRegular_ttf", with the hyphen dropped and the
    // dot turned into an underscore.
    const char* name;
    // The name reported as the original file name. For several pictures, such as
    // synth42Knob291FramesPng, it equals the identifier and has no extension.
    const char* file;
    // Points at the embedded bytes themselves; nothing is copied or owned here. The lookup by name
    // has to return this same address.
    const char* data;
    int size;
    // A lower bound that the size must exceed, so an empty or stub file does not pass. Rows that
    // give no value use 1000; the two macro pictures use 100 and the two style pictures 200.
    int minimumSize = 1000; // the macro handles and the style squares are tiny
};

// Row i has to describe entry i of BinaryData::namedResourceList, so a resource that is added,
// removed or moved needs the same change here. The fonts must stay in the first six rows, with the
// three Inter files ahead of the three IBM Plex Sans files, because the font test picks them by
// index.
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
    { "Synth_part_Background_png", "Synth_part_Background.png", BinaryData::Synth_part_Background_png, BinaryData::Synth_part_Background_pngSize },
    { "Assets_UI_SYNTH_24x24_knob_291frame_png", "Assets_UI_SYNTH_24x24_knob_291frame.png", BinaryData::Assets_UI_SYNTH_24x24_knob_291frame_png, BinaryData::Assets_UI_SYNTH_24x24_knob_291frame_pngSize },
    { "Assets_UI_SYNTH_36x36_knob_291frame_png", "Assets_UI_SYNTH_36x36_knob_291frame.png", BinaryData::Assets_UI_SYNTH_36x36_knob_291frame_png, BinaryData::Assets_UI_SYNTH_36x36_knob_291frame_pngSize },
    { "Assets_UI_SYNTH_50x50_knob_291frame_png", "Assets_UI_SYNTH_50x50_knob_291frame.png", BinaryData::Assets_UI_SYNTH_50x50_knob_291frame_png, BinaryData::Assets_UI_SYNTH_50x50_knob_291frame_pngSize },
    { "synth_Top_section_knob_291frames_X2_png", "synth_Top_section_knob_291frames_X2.png", BinaryData::synth_Top_section_knob_291frames_X2_png, BinaryData::synth_Top_section_knob_291frames_X2_pngSize },
    { "synth42Knob291FramesPng", "synth42Knob291FramesPng", BinaryData::synth42Knob291FramesPng, BinaryData::synth42Knob291FramesPngSize },
    { "osc_level_knob_62frames_X2_png", "osc_level_knob_62frames_X2.png", BinaryData::osc_level_knob_62frames_X2_png, BinaryData::osc_level_knob_62frames_X2_pngSize },
    { "Output_Level_knob_73frames_X2_png", "Output_Level_knob_73frames_X2.png", BinaryData::Output_Level_knob_73frames_X2_png, BinaryData::Output_Level_knob_73frames_X2_pngSize },
    { "synthWaveKnob291FramesPng", "synthWaveKnob291FramesPng", BinaryData::synthWaveKnob291FramesPng, BinaryData::synthWaveKnob291FramesPngSize },
    { "synthWaveKnob72Png", "synthWaveKnob72Png", BinaryData::synthWaveKnob72Png, BinaryData::synthWaveKnob72PngSize },
    { "nuvraArpKnob40x40Png", "nuvraArpKnob40x40Png", BinaryData::nuvraArpKnob40x40Png, BinaryData::nuvraArpKnob40x40PngSize },
    { "nuvraArpKnob60x60Png", "nuvraArpKnob60x60Png", BinaryData::nuvraArpKnob60x60Png, BinaryData::nuvraArpKnob60x60PngSize },
    { "nuvraArpKnob64x64Png", "nuvraArpKnob64x64Png", BinaryData::nuvraArpKnob64x64Png, BinaryData::nuvraArpKnob64x64PngSize },
    { "fxBrown40KnobPng", "fxBrown40KnobPng", BinaryData::fxBrown40KnobPng, BinaryData::fxBrown40KnobPngSize },
    { "fxBlack40KnobPng", "fxBlack40KnobPng", BinaryData::fxBlack40KnobPng, BinaryData::fxBlack40KnobPngSize },
    { "fxBlack50KnobPng", "fxBlack50KnobPng", BinaryData::fxBlack50KnobPng, BinaryData::fxBlack50KnobPngSize },
    { "fxBrown50KnobPng", "fxBrown50KnobPng", BinaryData::fxBrown50KnobPng, BinaryData::fxBrown50KnobPngSize },
    { "fxWhite40KnobPng", "fxWhite40KnobPng", BinaryData::fxWhite40KnobPng, BinaryData::fxWhite40KnobPngSize },
    { "fxWhite50KnobPng", "fxWhite50KnobPng", BinaryData::fxWhite50KnobPng, BinaryData::fxWhite50KnobPngSize },
    { "Assets_UI_SYNTH_28x82_levelfader_61frame_x2_png", "Assets_UI_SYNTH_28x82_levelfader_61frame_x2.png", BinaryData::Assets_UI_SYNTH_28x82_levelfader_61frame_x2_png, BinaryData::Assets_UI_SYNTH_28x82_levelfader_61frame_x2_pngSize },
    { "synthPartBackgroundPng", "synthPartBackgroundPng", BinaryData::synthPartBackgroundPng, BinaryData::synthPartBackgroundPngSize },
    { "nuvraArpBackgroundPng", "nuvraArpBackgroundPng", BinaryData::nuvraArpBackgroundPng, BinaryData::nuvraArpBackgroundPngSize },
    { "fxBackgroundPng", "fxBackgroundPng", BinaryData::fxBackgroundPng, BinaryData::fxBackgroundPngSize },
    { "marlume_macro_enable_6x10_x2_png", "marlume_macro_enable_6x10_x2.png", BinaryData::marlume_macro_enable_6x10_x2_png,
      BinaryData::marlume_macro_enable_6x10_x2_pngSize, 100 },
    { "marlume_macro_disable_6x10_x2_png", "marlume_macro_disable_6x10_x2.png", BinaryData::marlume_macro_disable_6x10_x2_png,
      BinaryData::marlume_macro_disable_6x10_x2_pngSize, 100 },
    { "fxMicroGrainItemPng", "fxMicroGrainItemPng", BinaryData::fxMicroGrainItemPng, BinaryData::fxMicroGrainItemPngSize },
    { "fxShimmerReverbItemPng", "fxShimmerReverbItemPng", BinaryData::fxShimmerReverbItemPng, BinaryData::fxShimmerReverbItemPngSize },
    { "fxOttItemPng", "fxOttItemPng", BinaryData::fxOttItemPng, BinaryData::fxOttItemPngSize },
    { "fxBbdChorusItemPng", "fxBbdChorusItemPng", BinaryData::fxBbdChorusItemPng, BinaryData::fxBbdChorusItemPngSize },
    { "fxMultimodeFilterItemPng", "fxMultimodeFilterItemPng", BinaryData::fxMultimodeFilterItemPng, BinaryData::fxMultimodeFilterItemPngSize },
    { "fxReverbItemPng", "fxReverbItemPng", BinaryData::fxReverbItemPng, BinaryData::fxReverbItemPngSize },
    { "fxDelayItemPng", "fxDelayItemPng", BinaryData::fxDelayItemPng, BinaryData::fxDelayItemPngSize },
    { "fxPingPongDelayItemPng", "fxPingPongDelayItemPng", BinaryData::fxPingPongDelayItemPng, BinaryData::fxPingPongDelayItemPngSize },
    { "fxFlexibleDistortionItemPng", "fxFlexibleDistortionItemPng", BinaryData::fxFlexibleDistortionItemPng, BinaryData::fxFlexibleDistortionItemPngSize },
    { "fxRotaryItemPng", "fxRotaryItemPng", BinaryData::fxRotaryItemPng, BinaryData::fxRotaryItemPngSize },
    { "fxCassetteItemPng", "fxCassetteItemPng", BinaryData::fxCassetteItemPng, BinaryData::fxCassetteItemPngSize },
    { "fxMicroGrainBackgroundPng", "fxMicroGrainBackgroundPng", BinaryData::fxMicroGrainBackgroundPng, BinaryData::fxMicroGrainBackgroundPngSize },
    { "fxMicroGrainBypassOverlayPng", "fxMicroGrainBypassOverlayPng", BinaryData::fxMicroGrainBypassOverlayPng, BinaryData::fxMicroGrainBypassOverlayPngSize },
    { "fxShimmerBackgroundPng", "fxShimmerBackgroundPng", BinaryData::fxShimmerBackgroundPng, BinaryData::fxShimmerBackgroundPngSize },
    { "fxShimmerBypassOverlayPng", "fxShimmerBypassOverlayPng", BinaryData::fxShimmerBypassOverlayPng, BinaryData::fxShimmerBypassOverlayPngSize },
    { "fxReverbBackgroundPng", "fxReverbBackgroundPng", BinaryData::fxReverbBackgroundPng, BinaryData::fxReverbBackgroundPngSize },
    { "fxReverbBypassOverlayPng", "fxReverbBypassOverlayPng", BinaryData::fxReverbBypassOverlayPng, BinaryData::fxReverbBypassOverlayPngSize },
    { "fxStereoDelayBackgroundPng", "fxStereoDelayBackgroundPng", BinaryData::fxStereoDelayBackgroundPng, BinaryData::fxStereoDelayBackgroundPngSize },
    { "fxStereoDelayBypassOverlayPng", "fxStereoDelayBypassOverlayPng", BinaryData::fxStereoDelayBypassOverlayPng, BinaryData::fxStereoDelayBypassOverlayPngSize },
    { "fxPingPongDelayBackgroundPng", "fxPingPongDelayBackgroundPng", BinaryData::fxPingPongDelayBackgroundPng, BinaryData::fxPingPongDelayBackgroundPngSize },
    { "fxPingPongDelayBypassOverlayPng", "fxPingPongDelayBypassOverlayPng", BinaryData::fxPingPongDelayBypassOverlayPng, BinaryData::fxPingPongDelayBypassOverlayPngSize },
    { "fxDistortionBackgroundPng", "fxDistortionBackgroundPng", BinaryData::fxDistortionBackgroundPng, BinaryData::fxDistortionBackgroundPngSize },
    { "fxDistortionBypassOverlayPng", "fxDistortionBypassOverlayPng", BinaryData::fxDistortionBypassOverlayPng, BinaryData::fxDistortionBypassOverlayPngSize },
    { "fxMultimodeFilterBackgroundPng", "fxMultimodeFilterBackgroundPng", BinaryData::fxMultimodeFilterBackgroundPng, BinaryData::fxMultimodeFilterBackgroundPngSize },
    { "fxMultimodeFilterBypassOverlayPng", "fxMultimodeFilterBypassOverlayPng", BinaryData::fxMultimodeFilterBypassOverlayPng, BinaryData::fxMultimodeFilterBypassOverlayPngSize },
    { "fxOttBackgroundPng", "fxOttBackgroundPng", BinaryData::fxOttBackgroundPng, BinaryData::fxOttBackgroundPngSize },
    { "fxOttBypassOverlayPng", "fxOttBypassOverlayPng", BinaryData::fxOttBypassOverlayPng, BinaryData::fxOttBypassOverlayPngSize },
    { "fxBbdChorusBackgroundPng", "fxBbdChorusBackgroundPng", BinaryData::fxBbdChorusBackgroundPng, BinaryData::fxBbdChorusBackgroundPngSize },
    { "fxBbdChorusBypassOverlayPng", "fxBbdChorusBypassOverlayPng", BinaryData::fxBbdChorusBypassOverlayPng, BinaryData::fxBbdChorusBypassOverlayPngSize },
    { "fxRotaryBackgroundPng", "fxRotaryBackgroundPng", BinaryData::fxRotaryBackgroundPng, BinaryData::fxRotaryBackgroundPngSize },
    { "fxRotaryBypassOverlayPng", "fxRotaryBypassOverlayPng", BinaryData::fxRotaryBypassOverlayPng, BinaryData::fxRotaryBypassOverlayPngSize },
    { "fxCassetteBackgroundPng", "fxCassetteBackgroundPng", BinaryData::fxCassetteBackgroundPng, BinaryData::fxCassetteBackgroundPngSize },
    { "fxCassetteBypassOverlayPng", "fxCassetteBypassOverlayPng", BinaryData::fxCassetteBypassOverlayPng, BinaryData::fxCassetteBypassOverlayPngSize },
    { "fxBbdChorusModeIOffPng", "fxBbdChorusModeIOffPng", BinaryData::fxBbdChorusModeIOffPng, BinaryData::fxBbdChorusModeIOffPngSize },
    { "fxBbdChorusModeIOnPng", "fxBbdChorusModeIOnPng", BinaryData::fxBbdChorusModeIOnPng, BinaryData::fxBbdChorusModeIOnPngSize },
    { "fxBbdChorusModeIIOffPng", "fxBbdChorusModeIIOffPng", BinaryData::fxBbdChorusModeIIOffPng, BinaryData::fxBbdChorusModeIIOffPngSize },
    { "fxBbdChorusModeIIOnPng", "fxBbdChorusModeIIOnPng", BinaryData::fxBbdChorusModeIIOnPng, BinaryData::fxBbdChorusModeIIOnPngSize },
    { "fxMicroGrainStyleOffPng", "fxMicroGrainStyleOffPng", BinaryData::fxMicroGrainStyleOffPng, BinaryData::fxMicroGrainStyleOffPngSize, 200 },
    { "fxMicroGrainStyleOnPng", "fxMicroGrainStyleOnPng", BinaryData::fxMicroGrainStyleOnPng, BinaryData::fxMicroGrainStyleOnPngSize, 200 },
};

// Compares both directions of access: the lists by index, and the lookup functions by name. A
// resource that is present but in another position fails here as well.
TEST (BinaryData, ListsTheFontsAndTheArtworkInOrderWithTheirFileNames)
{
    // Has to stop the test on a mismatch, since the loop below indexes the generated lists up to
    // the length of the table and would read past their end if the table were longer. The cast
    // gives both sides the same signed type.
    ASSERT_EQ (BinaryData::namedResourceListSize, (int) std::size (assets));

    for (int i = 0; i < (int) std::size (assets); ++i)
    {
        // Adds the resource name to any failure in this round, since the index alone would be hard
        // to trace back to a row.
        SCOPED_TRACE (assets[i].name);
        // The STREQ checks compare characters, because equal names may be stored at different
        // addresses.
        EXPECT_STREQ (BinaryData::namedResourceList[i], assets[i].name);
        EXPECT_STREQ (BinaryData::originalFilenames[i], assets[i].file);
        EXPECT_STREQ (BinaryData::getNamedResourceOriginalFilename (assets[i].name), assets[i].file);

        // Starts at a value no resource can have, so a lookup that left the size unwritten would
        // fail the comparison below.
        int size = -1;
        // Compares addresses and not contents: the lookup must lead to the very array that the
        // table names.
        EXPECT_EQ (BinaryData::getNamedResource (assets[i].name, size), assets[i].data);
        EXPECT_EQ (size, assets[i].size);
        // The comparison is strict, so a resource of exactly 1000 bytes fails under the default
        // bound. The table takes its size from the same constant as the lookup, so this is the
        // check that notices a file that has shrunk to almost nothing.
        EXPECT_GT (size, assets[i].minimumSize);
    }

    // Names that must not be found: a null pointer, an empty text, an identifier without its
    // "_ttf" ending, which shows that a partial match is not enough, and a name that is not
    // listed. The cast is needed because a braced list must deduce a single element type, and a
    // bare nullptr has a type of its own.
    for (const char* unknown : { static_cast<const char*> (nullptr), "", "InterRegular", "nothing.png" })
    {
        int size = -1;
        EXPECT_EQ (BinaryData::getNamedResource (unknown, size), nullptr);
        // A miss must set the size to 0 and not leave the -1, so that a caller who looks only at
        // the size sees no data.
        EXPECT_EQ (size, 0);
    }

    // The file name lookup signals a miss with a null pointer, so callers have to check before
    // using the text.
    EXPECT_EQ (BinaryData::getNamedResourceOriginalFilename ("nothing"), nullptr);
}

// Shows that the embedded font bytes are usable and not just present: each must load, report the
// expected family and give text a plausible width.
TEST (BinaryData, FontsLoadAsTheirFamilies)
{
    // Sets up JUCE's GUI side for the length of this test, so it is declared before the first
    // typeface is created and goes away after the last one.
    const juce::ScopedJuceInitialiser_GUI gui;

    // Covers the six font rows at the head of the table. A further font needs this bound changed,
    // and the family choice below as well.
    for (int i = 0; i < 6; ++i)
    {
        SCOPED_TRACE (assets[i].name);
        const auto typeface = juce::Typeface::createSystemTypefaceFor (assets[i].data, static_cast<std::size_t> (assets[i].size));
        // Stops here on failure because the next line dereferences the typeface. The fonts after a
        // failing one are then not tried.
        ASSERT_NE (typeface, nullptr);
        // The family name carries no weight, so Regular, Medium and Bold all report "Inter". Rows
        // 0 to 2 take that branch and rows 3 to 5 report "IBM Plex Sans".
        EXPECT_EQ (typeface->getName(), i < 3 ? "Inter" : "IBM Plex Sans");
        // Measures real text to catch a font that loads but lacks usable letters. Seven letters at
        // height 20 must come to more than 30, a little over 4 units each, which is a loose bound
        // and not an exact metric.
        EXPECT_GT (juce::Font (typeface).withHeight (20.0f).getStringWidthFloat ("Marlume"), 30.0f);
    }
}

} // namespace
