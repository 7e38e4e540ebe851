// The effect editor's own rules: window size, page navigation, the output
// volume readout, the lower area's dials and sockets, the cached lower
// background and the credits card.

#include "editions/effect/EffectCredits.h"
#include "editions/effect/EffectLowerAreaLayout.h"
#include "editions/effect/EffectLowerBackground.h"
#include "editions/effect/EffectPageNavigation.h"
#include "editions/effect/EffectWindowSize.h"
#include "editions/effect/MasterVolumeReadout.h"
#include "tests/editions/effect/EffectFixture.h"
#include "ui/look/MarlumeRotaryLookAndFeel.h"
#include "ui/look/RotaryStripSelection.h"

#include <BinaryData.h>
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>

namespace marlume::test
{
namespace
{
using product::EffectLowerAreaLayout;
using Rect = EffectLowerAreaLayout::Rect;

// The label is part of each message because a failure is reported at the line in this helper, not
// at the caller's. The tolerance absorbs float rounding in sizes given as ninths and eighteenths.
void expectRect (Rect actual, float x, float y, float w, float h, const char* what)
{
    EXPECT_NEAR (actual.x, x, 1.0e-3f) << what;
    EXPECT_NEAR (actual.y, y, 1.0e-3f) << what;
    EXPECT_NEAR (actual.w, w, 1.0e-3f) << what;
    EXPECT_NEAR (actual.h, h, 1.0e-3f) << what;
}

// The image cache hands out a shared decoded image, so repeated calls need not decode the artwork
// again.
juce::Image synthBackground()
{
    return juce::ImageCache::getFromMemory (BinaryData::synthPartBackgroundPng, BinaryData::synthPartBackgroundPngSize);
}
} // namespace

TEST (EffectWindowSize, OpensAtTheSavedWidthWithinTheLimitsOrAtTheDesign)
{
    using product::EffectWindowSize;
    // A saved size counts only if both numbers are positive; otherwise the window opens at the
    // design. The width is then limited to 1160..2320 and the height derived from it as width *
    // 742 / 1160, so 1500 gives 959.48 and thus 959, whatever height was saved. The INT_MAX and
    // INT_MIN rows exercise the limits at values that would overflow an int if multiplied by 742.
    const struct
    {
        int savedWidth, savedHeight, width, height;
    } cases[] {
        { 0, 0, 1160, 742 },          // nothing saved
        { 800, 500, 1160, 742 },      // never below the design
        { 3000, 2000, 2320, 1484 },   // never above twice the design
        { 1500, 0, 1160, 742 },       // half a size is no size
        { 1500, 959, 1500, 959 },     // 959.48 to the nearest
        { 1500, 1, 1500, 959 },       // the height follows the width
        { -5, 700, 1160, 742 },
        { INT_MAX, INT_MAX, 2320, 1484 },
        { INT_MIN, INT_MIN, 1160, 742 },
        { 2319, 1483, 2319, 1483 },   // 1483.36
    };
    for (const auto& c : cases)
    {
        const auto size = EffectWindowSize::openingSize (c.savedWidth, c.savedHeight);
        EXPECT_EQ (size, juce::Point<int> (c.width, c.height)) << c.savedWidth << " x " << c.savedHeight;
    }

    // Reset is offered as soon as either dimension differs from the design, so one extra pixel of
    // height is enough.
    EXPECT_FALSE (EffectWindowSize::canReset (1160, 742));
    EXPECT_TRUE (EffectWindowSize::canReset (1500, 959));
    EXPECT_TRUE (EffectWindowSize::canReset (1160, 743));
}

TEST (EffectPageNavigation, StoresTheShownPageAndIgnoresTargetsOutsideTheTable)
{
    using product::EffectPageNavigation;
    // The stored value is twice the shown page plus the lowest bit of the flag. Flag 7 with page 3
    // gives 3 * 2 + 1 = 7, and flag -2 with page 2 gives 4 because its lowest bit is 0. Among
    // these requests only 3 shows page 3; the others, negative and large ones included, fall back
    // to page 2.
    const struct
    {
        int flag, requested, shown, stored;
    } cases[] {
        { 0, 0, 2, 4 }, // navigation 0 (Init Preset, a preset load): FX RACK
        { 0, 1, 2, 4 }, // the synthesiser's arpeggiator page does not exist
        { 0, 2, 2, 4 },
        { 0, 3, 3, 6 },
        { 1, 0, 2, 5 }, // a resynchronisation that finds 1 keeps the flag
        { 7, 3, 3, 7 },
        { -2, -9, 2, 4 },
        { 0, 99, 2, 4 },
    };
    for (const auto& c : cases)
    {
        // Checked apart from the stored value, so a failure tells whether the page choice or the
        // packing with the flag is wrong.
        EXPECT_EQ (EffectPageNavigation::shownPage (c.requested), c.shown) << c.requested;
        EXPECT_EQ (EffectPageNavigation::stored (c.flag, c.requested), c.stored) << c.flag << ", " << c.requested;
    }

    // Both ends of the accepted range 0..1725 are tested together with their outer neighbours -1
    // and 1726, where an off-by-one would show.
    for (const auto target : { 0, 1, 1725 })
        EXPECT_TRUE (EffectPageNavigation::isShowableTarget (target)) << target;
    for (const auto target : { -1, 1726, INT_MIN, INT_MAX })
        EXPECT_FALSE (EffectPageNavigation::isShowableTarget (target)) << target;
}

TEST (MasterVolumeReadout, ShowsTheKnobTravelOfTheGain)
{
    using product::MasterVolumeReadout;
    const auto inf = std::numeric_limits<double>::infinity();
    // From unity up the travel is half the gain, so 1.5 reads 75.0%. Below unity it is half of e,
    // where e solves 3e^2 - 2e^3 = gain: for 0.15625 that is e = 0.25, hence 12.5%. Just under
    // unity, 0.999999 gives about 49.97%, which rounds to 50.0%. Negative gains read as 0, while
    // NaN and anything above 2 read as full travel.
    const struct
    {
        double gain;
        const char* text;
    } cases[] {
        { 0.0, "0.0%" },      { 0.15625, "12.5%" }, { 0.5, "25.0%" },  { 1.0, "50.0%" },
        { 2.0, "100.0%" },    { 1.5, "75.0%" },     { -0.3, "0.0%" },  { 1.0e-12, "0.0%" },
        { 0.999999, "50.0%" }, { std::nan (""), "100.0%" }, { inf, "100.0%" }, { -inf, "0.0%" },
        { 7.0, "100.0%" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (MasterVolumeReadout::text (c.gain), juce::String (c.text)) << c.gain;

    // Below unity the readout inverts the knob's curve 3e^2 - 2e^3.
    for (const auto e : { 0.1, 0.37, 0.8 })
        EXPECT_NEAR (MasterVolumeReadout::travel (e * e * (3.0 - 2.0 * e)), e * 0.5, 1.0e-9) << e;
}

TEST (EffectLowerAreaLayout, DialsAndSocketsShareOneTableOfCentres)
{
    // The dials where the layout puts them, and the sockets the background
    // draws around them, each 50/36 of its dial.
    for (int i = 0; i < 8; ++i)
    {
        // The macro dials fill two columns row by row, 78 apart across and 67 down. Index 5 is
        // column 1, row 2, so its dial starts at 362, 568.
        const auto c = (float) (i % 2), r = (float) (i / 2);
        const auto dial = EffectLowerAreaLayout::macroDial (i);
        expectRect (dial.bounds(), 284 + 78 * c, 434 + 67 * r, 36, 36, "macro dial");
        // A socket shares its dial's centre: 36 * 50/36 = 50 is 14 larger than the dial, so the
        // socket begins 7 to the left and 7 above.
        expectRect (dial.socket(), 277 + 78 * c, 427 + 67 * r, 50, 50, "macro socket");
        expectRect (EffectLowerAreaLayout::macroSourceHandle (i), 330 + 78 * c, 415 + 67 * r, 6, 10, "macro handle");
        expectRect (EffectLowerAreaLayout::macroName (i), 277 + 78 * c, 414 + 67 * r, 50, 14, "macro name");
    }
    // Six dials in rows of three, 110 apart across and 128 down. The socket width 575/9 is 46 *
    // 50/36, which puts the first centre at 614, 506.
    for (int i = 0; i < 6; ++i)
        expectRect (EffectLowerAreaLayout::lfoPageDial (i).socket(), 582.0f + 1.0f / 18 + 110 * (float) (i % 3),
                    474.0f + 1.0f / 18 + 128 * (float) (i / 3), 575.0f / 9, 575.0f / 9, "LFO page socket");

    // The 68 wide dial has its centre at 1012, 486. Its socket is 68 * 50/36 = 850/9 wide, so it
    // starts at 1012 - 425/9 = 964 7/9.
    expectRect (EffectLowerAreaLayout::masterVolumeDial.bounds(), 978, 452, 68, 68, "master volume dial");
    expectRect (EffectLowerAreaLayout::masterVolumeDial.socket(), 964.0f + 7.0f / 9, 438.0f + 7.0f / 9, 850.0f / 9, 850.0f / 9,
                "master volume socket");
    expectRect (EffectLowerAreaLayout::stereoWidthDial.bounds(), 989, 600, 46, 46, "stereo width dial");
    expectRect (EffectLowerAreaLayout::stereoWidthDial.socket(), 980.0f + 1.0f / 18, 591.0f + 1.0f / 18, 575.0f / 9, 575.0f / 9,
                "stereo width socket");

    // This dial doesn't follow the 50/36 rule: its socket factor is 1150/900, about 1.278, so 100
    // becomes 127.8 around the centre 493, 534.
    const auto wave = EffectLowerAreaLayout::lfoWaveDial;
    expectRect (wave.bounds(), 443, 484, 100, 100, "LFO wave dial");
    expectRect (wave.scaled (EffectLowerAreaLayout::lfoWaveSocketFactor), 429.0f + 1.0f / 9, 470.0f + 1.0f / 9, 1150.0f / 9,
                1150.0f / 9, "LFO wave socket");
    // The clip growth is an amount in design pixels while scaled() takes a factor, hence the
    // division by the size: (100 + 4) / 100 = 1.04 gives a clip 104 wide.
    expectRect (wave.scaled ((wave.size + EffectLowerAreaLayout::lfoWaveClipGrowth) / wave.size), 441, 482, 104, 104, "LFO wave clip");

    expectRect (EffectLowerAreaLayout::matrixPerformanceSourcesTool, 1124, 70, 24, 24, "matrix tool");
}

// Builds the band from the real artwork and samples it at design coordinates. The expected colours
// are read from the artwork at run time, so the test holds no colour constants that a changed
// picture would outdate.
TEST (EffectLowerBackground, ComposesTheLowerBandOnceAtTwiceTheDesign)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    const auto synth = synthBackground();
    ASSERT_TRUE (synth.isValid());

    const auto cache = product::EffectLowerBackground::build (synth);
    ASSERT_TRUE (cache.isValid());
    EXPECT_EQ (cache.getFormat(), juce::Image::RGB);
    // Twice the design width of 1160, and 640 rows for the 320 design rows from 375 to 695.
    EXPECT_EQ (cache.getWidth(), 2320);
    EXPECT_EQ (cache.getHeight(), 640);

    // One artwork pixel supplies the fill colour. It is made opaque before comparing, so any alpha
    // in the picture does not carry over into the fill.
    const auto fill = synth.getPixelAt (680, 870);
    EXPECT_EQ (product::EffectLowerBackground::fillColour (synth).getARGB(), fill.withAlpha (1.0f).getARGB());

    const auto near = [] (juce::Colour a, juce::Colour b, int tolerance) {
        return std::abs (a.getRed() - b.getRed()) <= tolerance && std::abs (a.getGreen() - b.getGreen()) <= tolerance
               && std::abs (a.getBlue() - b.getBlue()) <= tolerance;
    };
    // Maps a design point to a cache pixel: subtract the band's top of 375, then double. The
    // master volume centre 1012, 486 becomes 2024, 222, and 1159.5, 694.5 becomes 2319, 639, the
    // very last pixel.
    const auto at = [&] (float designX, float designY) {
        return cache.getPixelAt (juce::roundToInt (designX * 2.0f), juce::roundToInt ((designY - 375.0f) * 2.0f));
    };

    // Away from every socket only the fill shows: the XY pad's corner, the
    // band's first and last rows.
    for (const auto p : { juce::Point<float> (150, 600), juce::Point<float> (0.5f, 375.25f), juce::Point<float> (1159.5f, 694.5f),
                          juce::Point<float> (700, 420) })
        EXPECT_TRUE (near (at (p.x, p.y), fill, 2)) << p.toString();

    // A socket's centre shows the middle of the socket picture (pixels 900..1000,
    // 984..1084 of the artwork); a dial centre outside the band would not.
    const auto socketMiddle = synth.getPixelAt (950, 1034);
    // Guards the checks below: if the socket's middle looked like the fill, finding it at the dial
    // centres would prove nothing.
    ASSERT_FALSE (near (socketMiddle, fill, 6)) << "the socket picture must differ from the fill to show anything";
    for (int i = 0; i < 8; ++i)
    {
        // The positions come from the layout table that also places the dials, so a socket drawn
        // away from its dial fails here.
        const auto dial = EffectLowerAreaLayout::macroDial (i);
        EXPECT_TRUE (near (at (dial.centreX, dial.centreY), socketMiddle, 12)) << "macro " << i;
    }
    EXPECT_TRUE (near (at (1012, 486), socketMiddle, 12));
    EXPECT_TRUE (near (at (1012, 623), socketMiddle, 12));

    // The wave socket is clipped round: its bounding box's corner stays fill.
    EXPECT_TRUE (near (at (442, 483), fill, 2));
    EXPECT_TRUE (near (at (493, 534), synth.getPixelAt (784, 994), 12));

    // An empty picture gives an empty cache and a black fill, so a caller can test isValid() and
    // still has a colour to use.
    EXPECT_FALSE (product::EffectLowerBackground::build ({}).isValid());
    EXPECT_EQ (product::EffectLowerBackground::fillColour ({}), juce::Colours::black);
}

TEST (EffectCredits, ThreeColumnsOfAnInventedRosterOnTheDesignCanvas)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    ui::CreditsOverlay overlay (product::EffectCredits::roster);
    overlay.setBounds (0, 0, 1160, 742);

    // The panel is centred on the 1160 x 742 canvas: (1160 - 960) / 2 = 100 and (742 - 350) / 2 =
    // 196.
    EXPECT_EQ (overlay.getPanel(), juce::Rectangle<int> (100, 196, 960, 350));
    // Columns of 292 with gaps of 12 are 304 apart. The last one ends at 738 + 292 = 1030, leaving
    // the same 30 to the panel's right edge as the first leaves on the left.
    const int columns[] { 130, 434, 738 };
    for (int n = 0; n < 3; ++n)
        EXPECT_EQ (overlay.getHeadingBox (n), juce::Rectangle<int> (columns[n], 332, 292, 20)) << n;

    // The card publishes its texts and font weights as component properties, so they can be
    // checked without reading pixels.
    auto& properties = overlay.getProperties();
    EXPECT_EQ (overlay.getComponentID(), "credits_overlay");
    EXPECT_TRUE (overlay.getWantsKeyboardFocus());
    EXPECT_EQ (properties["productTitle"].toString(), "MARLUME FX");
    EXPECT_EQ (properties["artistUpdateNote"].toString(), "");
    EXPECT_EQ (properties["headingWeight"].toString(), "Bold");
    EXPECT_EQ (properties["nameWeight"].toString(), "Regular");
    EXPECT_TRUE (properties["footer"].toString().contains ("brasswillow"));

    const auto roster = juce::StringArray::fromLines (properties["roster"].toString());
    EXPECT_EQ (roster[0], "Development");
    EXPECT_TRUE (roster.contains ("Production Contributors"));
    EXPECT_TRUE (roster.contains ("Design"));
    EXPECT_FALSE (roster.contains ("Preset Artists"));
    // Fixes the exact layout of the text: each section is its heading, a line break, its names and
    // another line break, in the order of the sections table. The names are taken from that table,
    // so editing the roster does not break the test.
    EXPECT_EQ (properties["roster"].toString(),
               juce::String ("Development\n") + product::EffectCredits::sections[0].names + "\nProduction Contributors\n"
                   + product::EffectCredits::sections[1].names + "\nDesign\n" + product::EffectCredits::sections[2].names + "\n");

    // Escape closes the card and is consumed only then; so does a click.
    overlay.setVisible (true);
    // An unrelated key must return false, which lets JUCE offer it to other components, and must
    // leave the card open. The handler is called directly, so no window or real focus is needed.
    EXPECT_FALSE (overlay.keyPressed (juce::KeyPress ('a')));
    EXPECT_TRUE (overlay.isVisible());
    EXPECT_TRUE (overlay.keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
    EXPECT_FALSE (overlay.isVisible());

    // The synthesiser's card keeps its four columns.
    ui::CreditsOverlay synthCard;
    synthCard.setBounds (0, 0, 1160, 742);
    // Four columns of 216 are 228 apart, so the fourth starts at 814 and also ends at 1030, the
    // right edge that the three wider columns reach.
    EXPECT_EQ (synthCard.getHeadingBox (3), juce::Rectangle<int> (130 + 3 * 228, 332, 216, 20));
    EXPECT_EQ (synthCard.getProperties()["productTitle"].toString(), "MARLUME");
}
// Adds nothing to the fixture but a suite name of its own for the test below; the processor comes
// from EffectFixture.
class EffectEditorLook : public EffectFixture
{
};

TEST_F (EffectEditorLook, TheKnobStripsLeaveOutTheOutputLevelKnob)
{
    using Look = ui::MarlumeRotaryLookAndFeel;
    // The first editor of the process decides the strips of the process-wide look.
    std::unique_ptr<juce::AudioProcessorEditor> editor (processor->createEditor());
    ASSERT_NE (editor, nullptr);
    // Fetched only after the editor exists, because the strips to leave out must be chosen before
    // the look is first used. As the look is shared by the whole process, the test also relies on
    // nothing having built it earlier with the full set.
    auto& look = ui::getMarlumeRotaryLookAndFeel();
    EXPECT_FALSE (look.getStrip (Look::outputLevel).isValid());
    // The remaining strips must still load, so leaving one out neither shifts nor drops the
    // others.
    for (const auto strip : { Look::knob24, Look::knob36, Look::knob50, Look::topSection, Look::knob42, Look::wave, Look::arp40,
                              Look::arp60, Look::arp64, Look::fxBrown40, Look::fxBlack40, Look::fxBlack50, Look::fxBrown50,
                              Look::fxWhite40, Look::fxWhite50 })
        EXPECT_TRUE (look.getStrip (strip).isValid()) << (int) strip;
    EXPECT_FALSE (ui::RotaryStripSelection::omitBeforeFirstUse (0)) << "the look exists: nothing changes";
    // Checked again after the late call, which must not bring the omitted strip back.
    EXPECT_FALSE (look.getStrip (Look::outputLevel).isValid());
}
} // namespace marlume::test
