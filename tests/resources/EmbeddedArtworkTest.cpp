// The editor's embedded artwork as the build generates it: the film strips
// have the sizes and frame layouts the looks cut them by, their pointers
// stand where the knobs' readout dots do, and the backgrounds carry the flat
// colours and knob wells at the pixels the editor samples.

#include "resources/EditorArtworkLayout.h"
#include "resources/FilmstripGeometry.h"

#include <BinaryData.h>
#include <juce_graphics/juce_graphics.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace
{
using marlume::resources::FilmstripGeometry;

struct Strip
{
    const char* name;
    const char* data;
    int size;
    int width, height, frames;
};

// Sizes and frame counts as the looks expect them.
const Strip strips[] = {
    { "knob 24", BinaryData::Assets_UI_SYNTH_24x24_knob_291frame_png, BinaryData::Assets_UI_SYNTH_24x24_knob_291frame_pngSize, 48, 13968, 291 },
    { "knob 36", BinaryData::Assets_UI_SYNTH_36x36_knob_291frame_png, BinaryData::Assets_UI_SYNTH_36x36_knob_291frame_pngSize, 72, 20952, 291 },
    { "knob 50", BinaryData::Assets_UI_SYNTH_50x50_knob_291frame_png, BinaryData::Assets_UI_SYNTH_50x50_knob_291frame_pngSize, 100, 29100, 291 },
    { "top section", BinaryData::synth_Top_section_knob_291frames_X2_png, BinaryData::synth_Top_section_knob_291frames_X2_pngSize, 60, 17460, 291 },
    { "knob 42", BinaryData::synth42Knob291FramesPng, BinaryData::synth42Knob291FramesPngSize, 84, 24444, 291 },
    { "output level", BinaryData::Output_Level_knob_73frames_X2_png, BinaryData::Output_Level_knob_73frames_X2_pngSize, 152, 11096, 73 },
    { "wave", BinaryData::synthWaveKnob291FramesPng, BinaryData::synthWaveKnob291FramesPngSize, 113, 32768, 291 },
    { "arp 40", BinaryData::nuvraArpKnob40x40Png, BinaryData::nuvraArpKnob40x40PngSize, 80, 23280, 291 },
    { "arp 60", BinaryData::nuvraArpKnob60x60Png, BinaryData::nuvraArpKnob60x60PngSize, 113, 32768, 291 },
    { "arp 64", BinaryData::nuvraArpKnob64x64Png, BinaryData::nuvraArpKnob64x64PngSize, 113, 32768, 291 },
    { "FX brown 40", BinaryData::fxBrown40KnobPng, BinaryData::fxBrown40KnobPngSize, 80, 23280, 291 },
    { "FX black 40", BinaryData::fxBlack40KnobPng, BinaryData::fxBlack40KnobPngSize, 80, 23280, 291 },
    { "FX black 50", BinaryData::fxBlack50KnobPng, BinaryData::fxBlack50KnobPngSize, 100, 29100, 291 },
    { "FX brown 50", BinaryData::fxBrown50KnobPng, BinaryData::fxBrown50KnobPngSize, 100, 29100, 291 },
    { "FX white 40", BinaryData::fxWhite40KnobPng, BinaryData::fxWhite40KnobPngSize, 80, 23280, 291 },
    { "FX white 50", BinaryData::fxWhite50KnobPng, BinaryData::fxWhite50KnobPngSize, 100, 29100, 291 },
};

// The level faders' strip and the narrower oscillator-level strip: frames of 164 rows.
const Strip faders[] = {
    { "level fader", BinaryData::Assets_UI_SYNTH_28x82_levelfader_61frame_x2_png,
      BinaryData::Assets_UI_SYNTH_28x82_levelfader_61frame_x2_pngSize, 56, 10004, 61 },
    { "oscillator level", BinaryData::osc_level_knob_62frames_X2_png, BinaryData::osc_level_knob_62frames_X2_pngSize, 36, 10168, 62 },
};

juce::Image decode (const char* data, int size)
{
    return juce::ImageFileFormat::loadFrom (data, static_cast<std::size_t> (size));
}

/** Frame f of a strip as the looks cut it: whole-pixel square frames, or the
    rounded rows of a strip whose frames are not whole pixels high. */
juce::Rectangle<int> frameRect (const Strip& strip, int f)
{
    if (strip.height % strip.frames == 0)
    {
        const auto h = strip.height / strip.frames;
        return { 0, f * h, strip.width, h };
    }

    const auto rows = FilmstripGeometry::fractionalFrameRows (f, strip.height, strip.frames);
    return { 0, rows.getStart(), strip.width, rows.getLength() };
}

struct Rgba
{
    int c[4];
};

Rgba pixelAt (const juce::Image& image, int x, int y)
{
    const auto p = image.getPixelAt (x, y);
    return { { p.getRed(), p.getGreen(), p.getBlue(), p.getAlpha() } };
}

int difference (const Rgba& a, const Rgba& b)
{
    int d = 0;
    for (int i = 0; i < 4; ++i)
        d += std::abs (a.c[i] - b.c[i]);
    return d;
}

/** What a frame shows that the knob's other positions do not: the pixels
    that differ from the per-pixel median of five frames spread over the
    travel (a pixel is under the pointer in at most one of them). Measured
    within [inner, outer] of the frame size from the frame's centre, where the
    pointer runs. */
struct PointerPixels
{
    double weight = 0;
    juce::Point<double> centroid; // relative to the frame centre, y down
    double minY = 1e9, maxY = -1e9;
};

PointerPixels measurePointer (const juce::Image& image, const Strip& strip, int f, double inner = 0.06, double outer = 0.44)
{
    const int references[] = { 0, strip.frames / 4, strip.frames / 2, 3 * strip.frames / 4, strip.frames - 1 };
    const auto frame = frameRect (strip, f);
    const auto size = (double) std::min (frame.getWidth(), frame.getHeight());
    const auto cx = frame.getWidth() * 0.5, cy = frame.getHeight() * 0.5;

    PointerPixels result;
    double sx = 0, sy = 0;

    for (int y = 0; y < frame.getHeight(); ++y)
        for (int x = 0; x < frame.getWidth(); ++x)
        {
            const auto dx = x + 0.5 - cx, dy = y + 0.5 - cy;
            const auto r = std::hypot (dx, dy) / size;
            if (r < inner || r > outer)
                continue;

            Rgba median {};
            for (int channel = 0; channel < 4; ++channel)
            {
                int values[5];
                for (int i = 0; i < 5; ++i)
                {
                    const auto ref = frameRect (strip, references[i]);
                    values[i] = pixelAt (image, x, std::min (ref.getY() + y, ref.getBottom() - 1)).c[channel];
                }
                std::nth_element (values, values + 2, values + 5);
                median.c[channel] = values[2];
            }

            if (difference (pixelAt (image, x, frame.getY() + y), median) > 90)
            {
                result.weight += 1;
                sx += dx;
                sy += dy;
                result.minY = std::min (result.minY, dy);
                result.maxY = std::max (result.maxY, dy);
            }
        }

    if (result.weight > 0)
        result.centroid = { sx / result.weight, sy / result.weight };
    return result;
}

/** The pointer's angle, clockwise from twelve o'clock, in -180..180. */
double angleOf (const PointerPixels& p)
{
    return juce::radiansToDegrees (std::atan2 (p.centroid.x, -p.centroid.y));
}

double wrapDegrees (double d)
{
    return std::remainder (d, 360.0);
}
} // namespace

TEST (EmbeddedArtwork, StripsDecodeToTheirSizesWithAlpha)
{
    const juce::ScopedJuceInitialiser_GUI gui;

    for (const auto& strip : strips)
    {
        SCOPED_TRACE (strip.name);
        const auto image = decode (strip.data, strip.size);
        ASSERT_TRUE (image.isValid());
        EXPECT_EQ (image.getWidth(), strip.width);
        EXPECT_EQ (image.getHeight(), strip.height);
        EXPECT_TRUE (image.hasAlphaChannel());
        // Corners of the strip are clear: the knob sits on the panel's well.
        EXPECT_EQ (image.getPixelAt (0, 0).getAlpha(), 0);
    }

    for (const auto& fader : faders)
    {
        SCOPED_TRACE (fader.name);
        const auto image = decode (fader.data, fader.size);
        ASSERT_TRUE (image.isValid());
        EXPECT_EQ (image.getWidth(), fader.width);
        EXPECT_EQ (image.getHeight(), fader.height);
        EXPECT_EQ (image.getHeight(), fader.frames * 164);
        EXPECT_TRUE (image.hasAlphaChannel());
    }

    const struct
    {
        const char* data;
        int size, width, height;
    } backgrounds[] = {
        { BinaryData::Synth_part_Background_png, BinaryData::Synth_part_Background_pngSize, 2320, 1484 },
        { BinaryData::synthPartBackgroundPng, BinaryData::synthPartBackgroundPngSize, 2320, 1484 },
        { BinaryData::nuvraArpBackgroundPng, BinaryData::nuvraArpBackgroundPngSize, 2320, 622 },
        { BinaryData::fxBackgroundPng, BinaryData::fxBackgroundPngSize, 2320, 622 },
        { BinaryData::marlume_macro_enable_6x10_x2_png, BinaryData::marlume_macro_enable_6x10_x2_pngSize, 12, 20 },
        { BinaryData::marlume_macro_disable_6x10_x2_png, BinaryData::marlume_macro_disable_6x10_x2_pngSize, 12, 20 },
    };

    for (const auto& background : backgrounds)
    {
        const auto decoded = decode (background.data, background.size);
        ASSERT_TRUE (decoded.isValid());
        EXPECT_EQ (decoded.getWidth(), background.width);
        EXPECT_EQ (decoded.getHeight(), background.height);
        EXPECT_TRUE (decoded.hasAlphaChannel());
    }

    // The plain SYNTH background is the banded one's picture.
    const auto plain = decode (BinaryData::Synth_part_Background_png, BinaryData::Synth_part_Background_pngSize);
    const auto banded = decode (BinaryData::synthPartBackgroundPng, BinaryData::synthPartBackgroundPngSize);
    ASSERT_EQ (plain.getBounds(), banded.getBounds());
    for (int y = 0; y < plain.getHeight(); y += 7)
        for (int x = 0; x < plain.getWidth(); x += 5)
            ASSERT_EQ (plain.getPixelAt (x, y).getARGB(), banded.getPixelAt (x, y).getARGB()) << x << ", " << y;
}

TEST (EmbeddedArtwork, PointersTurnFrom215To505DegreesWithTheMiddleFramePointingUp)
{
    const juce::ScopedJuceInitialiser_GUI gui;

    for (const auto& strip : strips)
    {
        SCOPED_TRACE (strip.name);
        const auto image = decode (strip.data, strip.size);
        ASSERT_TRUE (image.isValid());

        const auto middle = strip.frames / 2;
        const auto up = measurePointer (image, strip, middle);
        ASSERT_GT (up.weight, 8.0) << "no pointer found";
        EXPECT_NEAR (angleOf (up), 0.0, 2.0) << "frame " << middle << " points up";

        EXPECT_NEAR (angleOf (measurePointer (image, strip, 0)), -145.0, 2.0) << "frame 0";
        EXPECT_NEAR (angleOf (measurePointer (image, strip, strip.frames - 1)), 145.0, 2.0) << "last frame";

        // And evenly in between, as the readout dot turns: 215 + f * 290 / (frames - 1).
        for (int f = 0; f < strip.frames; f += strip.frames / 10)
        {
            const auto expected = 215.0 + f * 290.0 / (strip.frames - 1);
            EXPECT_NEAR (wrapDegrees (angleOf (measurePointer (image, strip, f)) - expected), 0.0, 2.5) << "frame " << f;
        }
    }
}

TEST (EmbeddedArtwork, TheWaveStripKeepsItsPointerOutOfTheHalvesTheSampleViewShows)
{
    const juce::ScopedJuceInitialiser_GUI gui;
    const auto& wave = strips[6];
    const auto image = decode (wave.data, wave.size);
    ASSERT_TRUE (image.isValid());

    // The sample view shows the upper half of frame 0 and the lower half of
    // frame 145 (the whole frame, the bezel included).
    const auto first = measurePointer (image, wave, 0, 0.0, 0.5);
    ASSERT_GT (first.weight, 8.0);
    EXPECT_GT (first.minY, 0.0) << "frame 0 shows its position dot in its upper half";

    const auto middle = measurePointer (image, wave, 145, 0.0, 0.5);
    ASSERT_GT (middle.weight, 8.0);
    EXPECT_LT (middle.maxY, 0.0) << "frame 145 shows its position dot in its lower half";
}

TEST (EmbeddedArtwork, TheFaderCapRisesEvenlyFromFrameZero)
{
    const juce::ScopedJuceInitialiser_GUI gui;
    for (const auto& fader : faders)
    {
        SCOPED_TRACE (fader.name);
        const auto image = decode (fader.data, fader.size);
        ASSERT_TRUE (image.isValid());

        std::vector<double> heights;
        for (int f = 0; f < fader.frames; ++f)
        {
            const auto cap = measurePointer (image, fader, f, 0.0, 10.0);
            ASSERT_GT (cap.weight, 20.0) << "frame " << f;
            heights.push_back (-cap.centroid.y);
        }

        // Frame 0 is the minimum: the cap at the bottom.
        EXPECT_LT (heights.front(), -40.0);
        EXPECT_GT (heights.back(), 40.0);

        const auto step = (heights.back() - heights.front()) / (fader.frames - 1);
        for (int f = 0; f < fader.frames; ++f)
            EXPECT_NEAR (heights[(std::size_t) f], heights.front() + step * f, 1.0) << "frame " << f;
    }
}

TEST (EmbeddedArtwork, BackgroundsCarryFlatColoursAndWellsWhereTheEditorSamplesThem)
{
    const juce::ScopedJuceInitialiser_GUI gui;
    using Layout = marlume::resources::EditorArtworkLayout;
    const auto synth = decode (BinaryData::synthPartBackgroundPng, BinaryData::synthPartBackgroundPngSize);
    const auto arp = decode (BinaryData::nuvraArpBackgroundPng, BinaryData::nuvraArpBackgroundPngSize);
    ASSERT_TRUE (synth.isValid() && arp.isValid());

    // The sampled fills are opaque and flat all around the sampled pixel.
    const auto expectFlat = [] (const juce::Image& image, int x0, int y0)
    {
        const auto colour = image.getPixelAt (x0, y0);
        EXPECT_EQ (colour.getAlpha(), 255);
        for (int y = std::max (0, y0 - 4); y <= y0 + 4; ++y)
            for (int x = std::max (0, x0 - 4); x <= x0 + 4; ++x)
                EXPECT_EQ (image.getPixelAt (x, y).getARGB(), colour.getARGB()) << x << ", " << y;
        return colour;
    };

    const auto lfoFill = expectFlat (synth, 680, 870);
    const auto arpFill = expectFlat (arp, 4, 4);

    // A well fills its square: the square's corners are the panel, a point
    // just inside each edge's middle is already the well, and so is the centre.
    const auto expectWellFilling = [] (const juce::Image& image, juce::Rectangle<int> square, juce::Colour panel)
    {
        SCOPED_TRACE (square.toString());
        const auto far = [&] (int x, int y) { return difference (pixelAt (image, x, y), { { panel.getRed(), panel.getGreen(), panel.getBlue(), 255 } }) > 12; };

        for (const auto& corner : { square.getTopLeft(), square.getTopRight().translated (-1, 0),
                                    square.getBottomLeft().translated (0, -1), square.getBottomRight().translated (-1, -1) })
            EXPECT_FALSE (far (corner.x, corner.y)) << "corner " << corner.toString() << " is the panel";

        const auto c = square.getCentre();
        const auto inset = std::max (2, square.getWidth() / 40);
        EXPECT_TRUE (far (c.x, c.y)) << "centre";
        const auto edge = [&] (int x, int y) { return image.getPixelAt (x, y) != panel; };
        EXPECT_TRUE (edge (square.getX() + inset, c.y)) << "left";
        EXPECT_TRUE (edge (square.getRight() - 1 - inset, c.y)) << "right";
        EXPECT_TRUE (edge (c.x, square.getY() + inset)) << "top";
        EXPECT_TRUE (edge (c.x, square.getBottom() - 1 - inset)) << "bottom";

        // Just outside the square the panel is untouched.
        EXPECT_EQ (image.getPixelAt (square.getX() - 2, c.y), panel);
        EXPECT_EQ (image.getPixelAt (square.getRight() + 1, c.y), panel);
    };

    const auto rect = [] (const Layout::Rect& r) { return juce::Rectangle<int> (r.x, r.y, r.w, r.h); };
    expectWellFilling (synth, { 692, 902, 184, 184 }, lfoFill);
    expectWellFilling (synth, { 900, 984, 100, 100 }, lfoFill);
    expectWellFilling (arp, { 78, 228, 168, 168 }, arpFill);
    expectWellFilling (arp, { 1546, 340, 152, 152 }, arpFill);
    EXPECT_EQ (rect (Layout::lfoLargeWellPixels), juce::Rectangle<int> (692, 902, 184, 184));
    EXPECT_EQ (rect (Layout::arpKnobWellPixels), juce::Rectangle<int> (1546, 340, 152, 152));

    // Every knob of the synthesiser page and every macro sits on a well: the
    // artwork under the knob's centre is darker than its panel at the same
    // height, next to the panel's left edge.
    const auto wellUnder = [&] (const Layout::Rect& r)
    {
        const auto cx = r.x + r.w / 2, cy = r.y + r.h / 2;
        int panelX = -1;
        for (const auto& panel : Layout::synthPanels)
            if (cx >= panel.r.x && cx < panel.r.x + panel.r.w && cy >= panel.r.y && cy < panel.r.y + panel.r.h)
                panelX = panel.r.x;
        for (const auto& panel : Layout::lowerPanels)
            if (cx >= panel.r.x && cx < panel.r.x + panel.r.w && cy >= panel.r.y && cy < panel.r.y + panel.r.h)
                panelX = panel.r.x;
        if (panelX < 0)
            return false;
        return synth.getPixelAt (2 * cx, 2 * cy).getBrightness() < synth.getPixelAt (2 * (panelX + 4), 2 * cy).getBrightness() - 0.01f;
    };
    for (const auto& knob : Layout::synthKnobs)
    {
        if (juce::String (knob.id) != "osc1_pm_amount")
        {
            EXPECT_TRUE (wellUnder (knob.r)) << knob.id;
        }
    }
    for (int i = 0; i < Layout::macroCount; ++i)
        EXPECT_TRUE (wellUnder (Layout::macroKnob (i))) << "macro " << i + 1;
    for (const auto& knob : Layout::envelopeSmallKnobs)
        EXPECT_TRUE (wellUnder (knob)) << "envelope knob at " << knob.x;

    // The phase-modulation knob, which hides with a sample source, leaves
    // plain panel behind: its row reads the same as the panel's left margin.
    // The well it draws for itself is centred in the patch it cuts out.
    for (const auto& knob : Layout::synthKnobs)
    {
        if (juce::String (knob.id) != "osc1_pm_amount")
            continue;
        for (int y = knob.r.y - 4; y < knob.r.y + knob.r.h + 4; y += 3)
            for (int x = knob.r.x - 4; x < knob.r.x + knob.r.w + 4; x += 3)
            {
                ASSERT_LE (difference (pixelAt (synth, 2 * x, 2 * y), pixelAt (synth, 2 * 104, 2 * y)), 3) << x << ", " << y;
            }
    }
    const auto patch = rect (Layout::pmWellPixels);
    EXPECT_EQ (patch.getCentre(), juce::Point<int> (2 * (Layout::envelopeSmallKnobs[0].x + 12), 2 * (Layout::envelopeSmallKnobs[0].y + 12)));
}

TEST (FilmstripGeometry, FramesAndRowsOfAValue)
{
    // Rotary strips: the nearest of 291 frames, never one past the last.
    EXPECT_EQ (FilmstripGeometry::frameIndex (1.0, 291), 290);
    EXPECT_EQ (FilmstripGeometry::frameIndex (0.5, 291), 145);
    EXPECT_EQ (FilmstripGeometry::frameIndex (0.0, 291), 0);
    EXPECT_EQ (FilmstripGeometry::frameIndex (1.0, 73), 72);
    EXPECT_EQ (FilmstripGeometry::frameIndex (0.5, 73), 36);

    // Out of range and non-finite values are clamped.
    for (const auto bad : { -0.3, 7.0, std::nan (""), HUGE_VAL, -HUGE_VAL })
    {
        const auto f = FilmstripGeometry::frameIndex (bad, 291);
        EXPECT_GE (f, 0);
        EXPECT_LE (f, 290);
    }
    EXPECT_EQ (FilmstripGeometry::frameIndex (std::nan (""), 291), 0);
    EXPECT_EQ (FilmstripGeometry::frameIndex (HUGE_VAL, 291), 0);
    EXPECT_EQ (FilmstripGeometry::faderFrameIndex (std::nan ("")), 0);

    // The fader: 61 frames.
    const struct
    {
        double p;
        int frame;
    } fader[] = { { 0.0, 0 }, { 0.5, 30 }, { 1.0, 60 }, { 0.991, 59 }, { 0.992, 60 }, { -0.2, 0 }, { 1.7, 60 } };
    for (const auto& c : fader)
        EXPECT_EQ (FilmstripGeometry::faderFrameIndex (c.p), c.frame) << c.p;

    // Arp 60 (113 x 32768) at 1.0: rows 32655 to 32767.
    const auto last = FilmstripGeometry::fractionalFrameRows (FilmstripGeometry::frameIndex (1.0, 291), 32768);
    EXPECT_EQ (last.getStart(), 32655);
    EXPECT_EQ (last.getEnd(), 32768);

    // The rounded frames tile the strip without gaps or overlaps.
    int next = 0;
    for (int f = 0; f < 291; ++f)
    {
        const auto rows = FilmstripGeometry::fractionalFrameRows (f, 32768);
        EXPECT_EQ (rows.getStart(), next) << f;
        EXPECT_GE (rows.getLength(), 112);
        EXPECT_LE (rows.getLength(), 113);
        next = rows.getEnd();
    }
    EXPECT_EQ (next, 32768);

    // A degenerate strip still gives one row inside the image.
    const auto tiny = FilmstripGeometry::fractionalFrameRows (400, 5);
    EXPECT_GE (tiny.getStart(), 0);
    EXPECT_LE (tiny.getEnd(), 5);
    EXPECT_EQ (tiny.getLength(), 1);

    EXPECT_DOUBLE_EQ (FilmstripGeometry::frameAngleDegrees (0, 291), 215.0);
    EXPECT_DOUBLE_EQ (FilmstripGeometry::frameAngleDegrees (145, 291), 360.0);
    EXPECT_DOUBLE_EQ (FilmstripGeometry::frameAngleDegrees (290, 291), 505.0);
    EXPECT_DOUBLE_EQ (FilmstripGeometry::frameAngleDegrees (36, 73), 360.0);
}
