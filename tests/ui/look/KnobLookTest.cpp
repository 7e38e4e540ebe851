/*
 * Checks which picture the rotary and vertical fader looks choose for a slider and how they draw
 * it, using off-screen images whose pixels are read back. codedStrip paints each frame's number
 * into its colour, setStripForTesting puts such a strip in place of an embedded one, and
 * decodedFrame recovers the number from the centre of the drawn result. Boolean flags in a
 * slider's properties select the drawing, and the tests combine them to show which one wins.
 * Readout texts, LFO points, plot boxes and fader frames come from static functions, which are
 * called without drawing. Looks are local to a test, so a strip replaced in one does not reach
 * another.
 */
#include "resources/FilmstripGeometry.h"
#include "ui/look/MarlumeRotaryLookAndFeel.h"
#include "ui/look/MarlumeVerticalFaderLookAndFeel.h"
#include "ui/look/WaveKnobPicture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using marlume::ui::MarlumeRotaryLookAndFeel;
using marlume::ui::MarlumeVerticalFaderLookAndFeel;
using Drawing = MarlumeRotaryLookAndFeel::Drawing;

namespace
{
// NaN fails every ordered comparison, so an ordinary clamp hands it on unchanged, and converting
// it to an int is undefined. The readout, curve and fader tests feed it in and expect the result
// for zero.
constexpr auto notANumber = std::numeric_limits<double>::quiet_NaN();

/** A strip whose frame f is filled with a colour that encodes f. */
juce::Image codedStrip (int width, int height, int frames)
{
    // Cleared to transparent first; the loops then make every pixel opaque, so alpha cannot alter
    // the coded colour.
    juce::Image image (juce::Image::ARGB, width, height, true);
    for (int y = 0; y < height; ++y)
    {
        // Frames need not be a whole number of rows high. In a strip of 32768 rows and 291 frames,
        // row 32655 gives 32655 * 291 / 32768 = 289.997, still frame 289, and row 32656 is the
        // first of frame 290.
        const auto f = (int) ((long long) y * frames / height);
        // Red holds the low byte and green the rest, because 291 frames do not fit one channel:
        // frame 290 is red 34, green 1.
        const auto colour = juce::Colour ((juce::uint8) (f & 0xff), (juce::uint8) (f >> 8), (juce::uint8) 0x40, (juce::uint8) 0xff);
        for (int x = 0; x < width; ++x)
            image.setPixelAt (x, y, colour);
    }
    return image;
}

// Reads the one pixel at the centre, away from edges where scaling or a fractional frame boundary
// can mix two neighbouring frames. Red 34 and green 1 give 34 + 256 = 290.
int decodedFrame (const juce::Image& image)
{
    const auto c = image.getPixelAt (image.getWidth() / 2, image.getHeight() / 2);
    return c.getRed() + 256 * c.getGreen();
}

// Draws the slider over a whole square image. The position goes straight to the look, so it need
// not match the slider's value and may lie outside 0..1.
juce::Image drawKnob (MarlumeRotaryLookAndFeel& look, juce::Slider& slider, int size, float pos)
{
    juce::Image image (juce::Image::ARGB, size, size, true);
    juce::Graphics g (image);
    // The two angles add up to 4 pi, so position 0.5 gives 2 pi, which in JUCE's
    // clockwise-from-the-top angles points straight up. The bare knob's pixel check depends on
    // this.
    look.drawRotarySlider (g, 0, 0, size, size, pos, 3.752458f, 8.813913f, slider);
    return image;
}

class KnobLook : public ::testing::Test
{
protected:
    // A member, so JUCE is up before a test body runs and is shut down only after the looks,
    // sliders and images local to that body are gone.
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
};
} // namespace

TEST_F (KnobLook, EmbeddedStripsDecodeAtTheirTableSizes)
{
    using L = MarlumeRotaryLookAndFeel;
    MarlumeRotaryLookAndFeel look;
    // Most heights are the width times 291 square frames, such as 48 * 291 = 13968. outputLevel
    // has 73 frames, 152 * 73 = 11096. The two 113-pixel strips stop at 32768 rows, short of 113 *
    // 291 = 32883, so their frames are not square.
    const std::tuple<L::Strip, int, int> sizes[] {
        { L::knob24, 48, 13968 },   { L::knob36, 72, 20952 },   { L::knob50, 100, 29100 },    { L::topSection, 60, 17460 },
        { L::knob42, 84, 24444 },   { L::outputLevel, 152, 11096 }, { L::wave, 72, 20952 },    { L::arp40, 80, 23280 },
        { L::arp60, 113, 32768 },   { L::arp64, 113, 32768 },   { L::fxBrown40, 80, 23280 },  { L::fxBlack40, 80, 23280 },
        { L::fxBlack50, 100, 29100 }, { L::fxBrown50, 100, 29100 }, { L::fxWhite40, 80, 23280 }, { L::fxWhite50, 100, 29100 },
    };
    for (const auto& [strip, width, height] : sizes)
    {
        const auto& image = look.getStrip (strip);
        // The strip's number is added to the message because the loop would otherwise not tell
        // which entry failed. An invalid strip ends the test here, before its size is compared.
        ASSERT_TRUE (image.isValid()) << (int) strip;
        EXPECT_EQ (image.getWidth(), width) << (int) strip;
        EXPECT_EQ (image.getHeight(), height) << (int) strip;
    }

    MarlumeVerticalFaderLookAndFeel fader;
    ASSERT_TRUE (fader.getStrip().isValid());
    EXPECT_EQ (fader.getStrip().getWidth(), 56);
    EXPECT_EQ (fader.getStrip().getHeight(), 61 * 164);
}

TEST_F (KnobLook, SquareAndFractionalStripsDrawTheFrameOfTheValue)
{
    MarlumeRotaryLookAndFeel look;
    // Coded strips keep the real sizes and frame counts, one for each way of cutting: 291 square
    // frames, 291 fractional ones and 73 square ones.
    look.setStripForTesting (MarlumeRotaryLookAndFeel::knob36, codedStrip (72, 72 * 291, 291));
    look.setStripForTesting (MarlumeRotaryLookAndFeel::arp60, codedStrip (113, 32768, 291));
    look.setStripForTesting (MarlumeRotaryLookAndFeel::outputLevel, codedStrip (152, 152 * 73, 73));

    struct Case
    {
        const char* flag;
        float pos;
        int frame;
    };
    // The frame is the position times the last frame's index: 0.5 * 290 = 145, and 0.5 * 72 = 36
    // on the 73-frame strip. Positions beyond 0..1 stop at the end frames, and NaN gives frame 0.
    const Case cases[] {
        { "synth36Filmstrip", 1.0f, 290 },      { "synth36Filmstrip", 0.5f, 145 },   { "synth36Filmstrip", 0.0f, 0 },
        { "synth36Filmstrip", 7.0f, 290 },      { "synth36Filmstrip", -3.0f, 0 },
        { "synth36Filmstrip", std::numeric_limits<float>::quiet_NaN(), 0 },
        { "nuvraArp60Filmstrip", 1.0f, 290 },   { "nuvraArp60Filmstrip", 0.5f, 145 },
        { "topSectionOutputLevel", 1.0f, 72 },  { "topSectionOutputLevel", 0.5f, 36 },
    };
    for (const auto& c : cases)
    {
        // A new slider for each case, so that it carries one flag and an earlier case's flag
        // cannot win the choice.
        juce::Slider slider;
        slider.getProperties().set (c.flag, true);
        EXPECT_EQ (decodedFrame (drawKnob (look, slider, 40, c.pos)), c.frame) << c.flag << " at " << c.pos;
    }

    // The 113-pixel strips hold frames of 112.6 rows: the last frame is rows 32655..32767.
    const auto rows = marlume::resources::FilmstripGeometry::fractionalFrameRows (290, 32768);
    // Frame 290 starts at 290 * 32768 / 291 = 32655.4, rounded down to 32655. With 113 rows it
    // ends at 32768, exactly the strip's height, so no row outside the image is read.
    EXPECT_EQ (rows.getStart(), 32655);
    EXPECT_EQ (rows.getLength(), 113);
}

// Each slider carries two flags, so the result shows which is tried first. The look is shared by
// all the steps and strips taken from it stay away, so the order of the steps matters.
TEST_F (KnobLook, DispatchFollowsTheFlagOrderAndFallsThroughMissingStrips)
{
    MarlumeRotaryLookAndFeel look;

    juce::Slider readout;
    readout.getProperties().set ("topSectionNoiseOverlay", true);
    readout.getProperties().set ("topSectionFilmstrip", true);
    EXPECT_EQ (look.chooseDrawing (readout).drawing, Drawing::noiseReadout);

    juce::Slider small;
    small.getProperties().set ("synth24Filmstrip", true);
    small.getProperties().set ("topSectionFilmstrip", true);
    EXPECT_EQ (look.chooseDrawing (small).strip, MarlumeRotaryLookAndFeel::knob24);
    // A default-made juce::Image is null, which is the state of a strip that could not be loaded.
    look.setStripForTesting (MarlumeRotaryLookAndFeel::knob24, {});
    EXPECT_EQ (look.chooseDrawing (small).strip, MarlumeRotaryLookAndFeel::topSection) << "a null strip falls through";
    look.setStripForTesting (MarlumeRotaryLookAndFeel::topSection, {});
    EXPECT_EQ (look.chooseDrawing (small).drawing, Drawing::fallback);

    juce::Slider wave;
    wave.getProperties().set ("topSectionWaveFilmstrip", true);
    wave.getProperties().set ("topSectionWaveOverlay", true);
    EXPECT_EQ (look.chooseDrawing (wave).drawing, Drawing::waveKnob);
    // Losing the strip moves the choice on to the overlay flag, which has been set all along but
    // came second.
    look.setStripForTesting (MarlumeRotaryLookAndFeel::wave, {});
    EXPECT_EQ (look.chooseDrawing (wave).drawing, Drawing::waveOverlay);

    juce::Slider hub;
    hub.getProperties().set ("fxCassetteHub40", true);
    hub.getProperties().set ("fxBrown40Filmstrip", true);
    EXPECT_EQ (look.chooseDrawing (hub).drawing, Drawing::cassetteHub);

    // A bare knob is the vector knob: a thin pointer from its centre out
    // along the value's angle, nothing at the opposite side.
    juce::Slider bare;
    bare.setRange (0.0, 1.0);
    EXPECT_EQ (look.chooseDrawing (bare).drawing, Drawing::fallback);
    const auto picture = drawKnob (look, bare, 40, 0.5f);
    const auto pointer = picture.getPixelAt (20, 8);   // straight up, inside the body
    const auto body = picture.getPixelAt (20, 31);
    // The pointer has to be darker than the body by a clear margin, so slight shading of the body
    // cannot pass for one.
    EXPECT_LT (pointer.getBrightness(), body.getBrightness() - 0.1f);
}

TEST_F (KnobLook, ReadoutTextsOfThePitchAndNoiseKnobs)
{
    struct Case
    {
        const char* id;
        double value;
        bool pitch;
        const char* text;
    };
    // From 1000 Hz up the tone reads in kHz, with a decimal only where it is needed: 2000 is
    // "2kHz", 2500 is "2.5kHz", but 12345 is "12kHz". Pan values that round to zero read "C",
    // levels are held to 0..100%, and an unknown id gets one decimal. Values that are not finite
    // read as zero.
    const Case cases[] {
        { "noise_tone", 12345.0, false, "12kHz" }, { "noise_tone", 2000.0, false, "2kHz" }, { "noise_tone", 2500.0, false, "2.5kHz" },
        { "noise_tone", 440.0, false, "440Hz" },   { "noise_pan", -0.004, false, "C" },     { "noise_pan", -0.25, false, "L25" },
        { "noise_pan", 0.5, false, "R50" },        { "noise_level", 0.42, false, "42%" },   { "noise_level", -0.3, false, "0%" },
        { "noise_level", 3.0, false, "100%" },     { "master_coarse", 0.003, true, "0" },   { "master_coarse", 7.0, true, "+7" },
        { "master_coarse", -7.0, true, "-7" },     { "master_fine", 12.4, true, "+12" },    { "glide_time", 250.2, true, "250ms" },
        { "other", 1.26, false, "1.3" },           { "noise_tone", notANumber, false, "0Hz" },     { "master_coarse", notANumber, true, "0" },
        { "noise_pan", std::numeric_limits<double>::infinity(), false, "C" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (MarlumeRotaryLookAndFeel::readoutText (c.id, c.value, c.pitch), juce::String (c.text)) << c.id << " " << c.value;

    // Source numbers above the last picture share picture 6; the oscillator knob test sees the
    // same mapping when a slider carries source 9.
    EXPECT_EQ (MarlumeRotaryLookAndFeel::samplePictureNumber (9), 6);
    EXPECT_EQ (MarlumeRotaryLookAndFeel::samplePictureNumber (3), 3);
}

TEST_F (KnobLook, MiniLfoShapes)
{
    // Point i lies at phase i / 95, so point 24 is close to the sine's peak, where sin (2 pi * 24
    // / 95) is about 0.9999.
    const auto sine = MarlumeRotaryLookAndFeel::lfoWavePoints (0, nullptr);
    EXPECT_EQ (MarlumeRotaryLookAndFeel::lfoWavePoints (-3, nullptr), sine) << "below the range reads as the sine";
    EXPECT_NEAR (sine[24].y, std::sin (juce::MathConstants<float>::twoPi * 24.0f / 95.0f), 1.0e-5f);

    // 9 is smooth random: clamped to 6 and smoothed, so it moves less than the raw shape.
    const auto smoothed = MarlumeRotaryLookAndFeel::lfoWavePoints (9, nullptr);
    const auto sampleHold = MarlumeRotaryLookAndFeel::lfoWavePoints (5, nullptr);
    EXPECT_EQ (smoothed, MarlumeRotaryLookAndFeel::lfoWavePoints (6, nullptr));
    EXPECT_NE (smoothed[40].y, sampleHold[40].y);
    // The random shapes have to repeat exactly from call to call, or the picture would change at
    // each repaint.
    EXPECT_EQ (MarlumeRotaryLookAndFeel::lfoWavePoints (5, nullptr), sampleHold) << "the same shape draws the same picture";

    const auto square = MarlumeRotaryLookAndFeel::lfoWavePoints (4, nullptr);
    EXPECT_EQ (square.front().y, 1.0f);
    // Phase 1 wraps to 0 and so reads the high half again; without the wrap the square would end
    // low. Point 60, at 60 / 95 = 0.63, is in the low half.
    EXPECT_EQ (square.back().y, 1.0f) << "the last point is at phase 0 again";
    EXPECT_EQ (square[60].y, -1.0f);

    juce::Array<juce::var> rising;
    rising.add (-1.0);
    rising.add (1.0);
    // Given two or more values, the curve replaces the numbered shape and is joined by straight
    // lines: from -1 to 1, x = 0.25 gives y = -0.5.
    const auto line = MarlumeRotaryLookAndFeel::lfoWavePoints (2, &rising);
    for (const auto& p : line)
        EXPECT_NEAR (p.y, -1.0f + 2.0f * p.x, 1.0e-5f);

    // A curve of fewer than two values draws the plain shape, unsmoothed.
    juce::Array<juce::var> one;
    one.add (0.3);
    juce::Array<juce::var> none;
    // A null curve and a curve that is too short are different cases: shape 6 is smoothed for the
    // first and left raw for the second.
    EXPECT_EQ (MarlumeRotaryLookAndFeel::lfoWavePoints (6, &one), MarlumeRotaryLookAndFeel::lfoWavePoints (6, &none));
    EXPECT_NE (MarlumeRotaryLookAndFeel::lfoWavePoints (6, &one), smoothed);

    juce::Array<juce::var> bad;
    bad.add (notANumber);
    bad.add (5.0);
    bad.add (-5.0);
    const auto clamped = MarlumeRotaryLookAndFeel::lfoWavePoints (0, &bad);
    EXPECT_EQ (clamped.front().y, 0.0f);
    // Point 47 is at 47 / 95 = 0.495, just before the middle value at 0.5, hence the tolerance.
    // The 5.0 there is held to 1, and the NaN at the start counts as 0.
    EXPECT_NEAR (clamped[(size_t) 95 / 2].y, 1.0f, 0.05f);
    EXPECT_EQ (clamped.back().y, -1.0f);
    for (const auto& p : clamped)
        EXPECT_TRUE (std::isfinite (p.y) && std::abs (p.y) <= 1.0f);
}

TEST_F (KnobLook, CompactLfoPictureUsesItsFixedBox)
{
    const auto box = MarlumeRotaryLookAndFeel::lfoPlotBox ({ 0.0f, 0.0f, 52.0f, 52.0f }, true);
    // The 48 by 35.2 box is centred in the area: (52 - 48) / 2 = 2 and (52 - 35.2) / 2 = 8.4.
    EXPECT_FLOAT_EQ (box.getX(), 2.0f);
    EXPECT_FLOAT_EQ (box.getY(), 8.4f);
    EXPECT_FLOAT_EQ (box.getWidth(), 48.0f);
    EXPECT_FLOAT_EQ (box.getHeight(), 35.2f);

    const auto wide = MarlumeRotaryLookAndFeel::lfoPlotBox ({ 10.0f, 10.0f, 100.0f, 50.0f }, false);
    // The wide form insets the area instead, by 13 at the sides and 9 above and below: 10 + 13 =
    // 23 and 100 - 26 = 74, 10 + 9 = 19 and 50 - 18 = 32.
    EXPECT_FLOAT_EQ (wide.getX(), 23.0f);
    EXPECT_FLOAT_EQ (wide.getY(), 19.0f);
    EXPECT_FLOAT_EQ (wide.getWidth(), 74.0f);
    EXPECT_FLOAT_EQ (wide.getHeight(), 32.0f);
}

TEST_F (KnobLook, OscillatorKnobsDrawTheWavePictureTheirSliderCarries)
{
    // Stands in for the real picture and notes each request. It fills the whole area it is given,
    // so the call also shows up in the pixels.
    struct Recorder final : marlume::ui::WaveKnobPicture
    {
        std::vector<juce::Rectangle<float>> areas;
        std::vector<int> samples;
        juce::Image sample { juce::Image::ARGB, 4, 4, true };

        void paintWave (juce::Graphics& g, juce::Rectangle<float> area, juce::Slider&, juce::Colour colour, float, bool) override
        {
            areas.push_back (area);
            g.setColour (colour);
            g.fillRect (area);
        }
        juce::Image getSamplePicture (int n) const override
        {
            // getSamplePicture is const in the interface, so noting the call needs the cast. That
            // is allowed because the object itself is created non-const.
            const_cast<Recorder*> (this)->samples.push_back (n);
            return sample;
        }
    };

    MarlumeRotaryLookAndFeel look;
    const auto draw = [&look] (juce::Slider& slider) {
        juce::Image image (juce::Image::ARGB, 72, 72, true);
        juce::Graphics g (image);
        look.drawRotarySlider (g, 0, 0, 72, 72, 0.5f, 0.0f, 5.0f, slider);
        return image;
    };

    // The wave strip, the overlay without it and the vector fall-back each
    // hand the picture their own face.
    juce::Slider wave;
    wave.setName ("osc1_wave_position");
    wave.setBounds (0, 0, 72, 72);
    const auto plain = draw (wave);
    juce::ReferenceCountedObjectPtr<Recorder> picture (new Recorder());
    // The look finds the picture only through this property. The local pointer holds a reference
    // too, so the recorder outlives the property's removal further down.
    wave.getProperties().set (marlume::ui::WaveKnobPicture::propertyId, picture.get());
    EXPECT_NE (draw (wave).getPixelAt (36, 36), plain.getPixelAt (36, 36)) << "the fall-back face holds the picture";
    // The flags pile up on one slider, so the overlay has to be drawn before the strip's flag is
    // set; with both set the strip wins. The areas therefore arrive as fall-back, overlay, strip.
    wave.getProperties().set ("topSectionWaveOverlay", true);
    draw (wave);
    wave.getProperties().set ("topSectionWaveFilmstrip", true);
    draw (wave);
    ASSERT_EQ (picture->areas.size(), 3u);
    EXPECT_EQ (picture->areas[1], juce::Rectangle<float> (4.0f, 4.0f, 64.0f, 64.0f));
    EXPECT_EQ (picture->areas[2], juce::Rectangle<float> (11.0f, 11.0f, 50.0f, 50.0f));

    // A sample shows its artwork, by picture number, and no wave.
    wave.getProperties().set ("sampleSourceIndex", 9);
    draw (wave);
    EXPECT_EQ (picture->areas.size(), 3u);
    EXPECT_EQ (picture->samples, std::vector<int> { 6 });

    // Without a picture the sample view still draws its knob and caption.
    wave.getProperties().remove (marlume::ui::WaveKnobPicture::propertyId);
    const auto bare = draw (wave);
    auto drawn = 0;
    for (int y = 0; y < 72; ++y)
        for (int x = 0; x < 72; ++x)
            drawn += bare.getPixelAt (x, y).getAlpha() > 0 ? 1 : 0;
    // 1000 of the 5184 pixels is far more than a caption alone would cover, so the knob must be
    // there as well.
    EXPECT_GT (drawn, 1000);
}

TEST_F (KnobLook, FaderFramesAndTheFallBackWithoutItsStrip)
{
    // The frame is the proportion times 60, rounded to the nearest: 0.991 gives 59.46 and stays at
    // 59, while 0.992 gives 59.52 and reaches 60.
    EXPECT_EQ (MarlumeVerticalFaderLookAndFeel::frameFor (0.0), 0);
    EXPECT_EQ (MarlumeVerticalFaderLookAndFeel::frameFor (0.5), 30);
    EXPECT_EQ (MarlumeVerticalFaderLookAndFeel::frameFor (1.0), 60);
    EXPECT_EQ (MarlumeVerticalFaderLookAndFeel::frameFor (0.991), 59);
    EXPECT_EQ (MarlumeVerticalFaderLookAndFeel::frameFor (0.992), 60);
    EXPECT_EQ (MarlumeVerticalFaderLookAndFeel::frameFor (-0.5), 0);
    EXPECT_EQ (MarlumeVerticalFaderLookAndFeel::frameFor (4.0), 60);
    EXPECT_EQ (MarlumeVerticalFaderLookAndFeel::frameFor (notANumber), 0);

    MarlumeVerticalFaderLookAndFeel look;
    look.setStripForTesting (codedStrip (56, 61 * 164, 61));
    juce::Slider fader (juce::Slider::LinearVertical, juce::Slider::NoTextBox);
    fader.setRange (0.0, 2.0);
    fader.setValue (2.0);
    // Half the strip's 56 by 164 frame in each direction, so the frame's centre falls on the pixel
    // that decodedFrame reads.
    fader.setBounds (0, 0, 28, 82);

    // The position arguments are the same in every call, so the change from frame 60 to frame 30
    // can come only from the slider's value: 2.0 and then 1.0 in a range of 0 to 2.
    const auto draw = [&] (juce::Slider::SliderStyle style) {
        juce::Image image (juce::Image::ARGB, 28, 82, true);
        juce::Graphics g (image);
        look.drawLinearSlider (g, 3, 3, 20, 70, 10.0f, 80.0f, 3.0f, style, fader);
        return image;
    };
    EXPECT_EQ (decodedFrame (draw (juce::Slider::LinearVertical)), 60);
    fader.setValue (1.0);
    EXPECT_EQ (decodedFrame (draw (juce::Slider::LinearVertical)), 30);
    EXPECT_EQ (draw (juce::Slider::LinearHorizontal).getPixelAt (14, 41).getAlpha(), 0) << "a horizontal slider draws nothing";

    // A strip that failed to decode leaves JUCE's vertical slider, not a hole.
    look.setStripForTesting ({});
    const auto fallback = draw (juce::Slider::LinearVertical);
    auto drawn = 0;
    for (int y = 0; y < 82; ++y)
        for (int x = 0; x < 28; ++x)
            drawn += fallback.getPixelAt (x, y).getAlpha() > 0 ? 1 : 0;
    EXPECT_GT (drawn, 40);
}
