// Pictures kept compact until drawn: the embedded palette strips stay one
// byte per pixel, yet every band of rows, and every frame drawn from it at
// the editor's scales, equals what JUCE's own decoding of the PNG gives.

#include "resources/CompactImage.h"

#include <BinaryData.h>
#include <juce_graphics/juce_graphics.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace
{
using marlume::resources::CompactImage;

// One row of the table below. The pointers refer to BinaryData's static arrays, so nothing here
// owns or frees them.
struct Embedded
{
    const char* name;
    const char* data;
    int size;
    // The answer isIndexed() must give. Only when it is true does the first test also require one
    // byte per pixel.
    bool palette;
};

// Other tests pick rows by position and hard-code their frame sizes and row counts, such as 13968
// rows for the first, so a new picture belongs at the end.
const Embedded pictures[] = {
    { "knob 24", BinaryData::Assets_UI_SYNTH_24x24_knob_291frame_png, BinaryData::Assets_UI_SYNTH_24x24_knob_291frame_pngSize, true },
    { "output level", BinaryData::Output_Level_knob_73frames_X2_png, BinaryData::Output_Level_knob_73frames_X2_pngSize, true },
    { "arp 60", BinaryData::nuvraArpKnob60x60Png, BinaryData::nuvraArpKnob60x60PngSize, true },
    { "FX white 50", BinaryData::fxWhite50KnobPng, BinaryData::fxWhite50KnobPngSize, true },
    { "level fader", BinaryData::Assets_UI_SYNTH_28x82_levelfader_61frame_x2_png,
      BinaryData::Assets_UI_SYNTH_28x82_levelfader_61frame_x2_pngSize, false },
};

/** The first differing pixel as "x,y", or an empty text when equal. */
std::string firstDifference (const juce::Image& a, const juce::Image& b)
{
    // Comparing sizes first keeps the loops below inside both images; a differing pixel format
    // counts as a difference even if the colours match.
    if (a.getWidth() != b.getWidth() || a.getHeight() != b.getHeight() || a.getFormat() != b.getFormat())
        return "size or format";
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt (x, y).getARGB() != b.getPixelAt (x, y).getARGB())
                return std::to_string (x) + "," + std::to_string (y);
    return {};
}

juce::Image drawn (int side, std::function<void (juce::Graphics&)> draw)
{
    // The canvas starts cleared to transparent, so pixels that a drawing leaves untouched compare
    // equal between two calls.
    juce::Image image (juce::Image::ARGB, side, side, true);
    juce::Graphics g (image);
    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
    draw (g);
    return image;
}
} // namespace

TEST (CompactImage, EmbeddedStripsDecodeToJucesPixelsAndPaletteStripsStayOneBytePerPixel)
{
    for (const auto& picture : pictures)
    {
        const auto reference = juce::ImageFileFormat::loadFrom (picture.data, (size_t) picture.size);
        ASSERT_TRUE (reference.isValid()) << picture.name;

        const CompactImage compact (picture.data, picture.size);
        // This has to come before isValid(), which needs the decoded picture and so ends the
        // undecoded state being checked.
        EXPECT_EQ (compact.decodedBytes(), 0u) << picture.name << ": nothing is decoded before first use";
        ASSERT_TRUE (compact.isValid()) << picture.name;
        EXPECT_EQ (compact.isIndexed(), picture.palette) << picture.name;
        EXPECT_EQ (compact.getWidth(), reference.getWidth()) << picture.name;
        EXPECT_EQ (compact.getHeight(), reference.getHeight()) << picture.name;
        if (picture.palette)
        {
            // The 48 x 13968 strip must report 670464 bytes, a quarter of what four-byte ARGB
            // pixels would take.
            EXPECT_EQ (compact.decodedBytes(), (size_t) reference.getWidth() * (size_t) reference.getHeight()) << picture.name;
        }

        EXPECT_EQ (firstDifference (compact.toImage(), reference), "") << picture.name;
    }
}

TEST (CompactImage, FramesDrawnFromABandEqualFramesDrawnFromTheDecodedStrip)
{
    // A square frame and a frame of fractional height, each drawn at the
    // sizes the editor's scales give, as the knob looks draw them.
    struct Case
    {
        const Embedded& picture;
        // Rows count in the strip's own pixels; side is the width and height of the square the
        // frame is scaled into.
        int firstRow, rowCount, side;
    };
    // Middle and last frames are both covered: 145 * 48 starts the middle one of 291, while 290 *
    // 48 + 48 = 13968 and 32655 + 113 = 32768 end exactly on their strips' last rows.
    const Case cases[] {
        { pictures[0], 145 * 48, 48, 24 },   { pictures[0], 290 * 48, 48, 37 }, { pictures[1], 36 * 152, 152, 76 },
        { pictures[2], 32655, 113, 60 },     { pictures[2], 12945, 113, 91 },   { pictures[3], 0, 100, 50 },
        { pictures[4], 30 * 164, 164, 82 },
    };
    for (const auto& c : cases)
    {
        const auto strip = juce::ImageFileFormat::loadFrom (c.picture.data, (size_t) c.picture.size);
        const CompactImage compact (c.picture.data, c.picture.size);
        const auto band = compact.rows (c.firstRow, c.rowCount);
        ASSERT_TRUE (band.isValid()) << c.picture.name;
        ASSERT_EQ (band.getHeight(), c.rowCount) << c.picture.name;

        const auto w = strip.getWidth();
        const auto expected = drawn (c.side, [&] (juce::Graphics& g) {
            // The reference cuts the frame out of the full strip, so its source starts at
            // firstRow. The band's row 0 is that same row, which is why the drawing below starts
            // at 0.
            g.drawImage (strip, 0, 0, c.side, c.side, 0, c.firstRow, w, c.rowCount, false);
        });
        const auto actual = drawn (c.side, [&] (juce::Graphics& g) { g.drawImage (band, 0, 0, c.side, c.side, 0, 0, w, c.rowCount, false); });
        EXPECT_EQ (firstDifference (actual, expected), "") << c.picture.name << " rows " << c.firstRow << " at " << c.side;
    }
}

TEST (CompactImage, BandsAreLimitedToThePictureAndBadSourcesAreInvalid)
{
    const CompactImage strip (pictures[0].data, pictures[0].size);
    // Starting at row 13958, only 10 of the 48 requested rows exist.
    EXPECT_EQ (strip.rows (13968 - 10, 48).getHeight(), 10) << "cut at the last row";
    // Rows -5 to 4 are requested and only 0 to 4 exist, so the part before the picture is dropped
    // rather than the band shifted down.
    EXPECT_EQ (strip.rows (-5, 10).getHeight(), 5);
    // The first row past the end leaves nothing to return, and neither does a count of zero: both
    // give an invalid image, not an empty valid one.
    EXPECT_FALSE (strip.rows (13968, 48).isValid());
    EXPECT_FALSE (strip.rows (0, 0).isValid());

    // The table below keeps only a raw pointer to these bytes, so the vector has to outlive the
    // loop.
    const std::vector<char> garbage (300, 'x');
    struct Bad
    {
        const char* name;
        const void* data;
        int size;
    };
    // Forty bytes hold the PNG signature and the complete header chunk (8 + 25 bytes) but no pixel
    // data, so a readable size alone must not make a picture valid.
    const Bad bad[] {
        { "nothing", nullptr, 0 },
        { "cut short", pictures[0].data, pictures[0].size / 2 },
        { "header only", pictures[0].data, 40 },
        { "not a PNG", garbage.data(), (int) garbage.size() },
    };
    for (const auto& b : bad)
    {
        const CompactImage picture (b.data, b.size);
        EXPECT_FALSE (picture.isValid()) << b.name;
        EXPECT_FALSE (picture.rows (0, 10).isValid()) << b.name;
        // Checked after isValid() and rows() have both asked for the picture, so zero here means
        // the failed attempts left nothing behind.
        EXPECT_EQ (picture.decodedBytes(), 0u) << b.name << ": a failed decoding keeps nothing";
    }

    // A maker that returns a null image counts as a failed decoding.
    EXPECT_FALSE (CompactImage (std::function<juce::Image()> ([] { return juce::Image(); })).isValid());
    const CompactImage made (std::function<juce::Image()> ([] { return juce::Image (juce::Image::ARGB, 4, 8, true); }));
    EXPECT_EQ (made.rows (2, 4).getHeight(), 4);
}

TEST (CompactImage, APictureDecodedInTheBackgroundEqualsOneDecodedOnFirstUse)
{
    // Palette and plain strips, and a made picture: the worker's result is
    // the picture's own, and the maker runs once, off the calling thread.
    for (const auto& picture : pictures)
    {
        CompactImage background (picture.data, picture.size);
        background.decodeInBackground();
        background.decodeInBackground(); // a second call starts nothing more
        const CompactImage here (picture.data, picture.size);
        // The first question put to the picture after the worker starts; it must give the worker's
        // result whether or not the worker has finished by then.
        ASSERT_TRUE (background.isValid()) << picture.name;
        EXPECT_EQ (background.isIndexed(), here.isIndexed()) << picture.name;
        EXPECT_EQ (background.decodedBytes(), here.decodedBytes()) << picture.name;
        EXPECT_EQ (firstDifference (background.toImage(), here.toImage()), "") << picture.name;

        // A copy made while the worker runs shares its result: whichever
        // takes it first leaves the other its pixels.
        CompactImage original (picture.data, picture.size);
        original.decodeInBackground();
        // The copy has to be taken after the worker starts and before anything asks for the
        // result, or no pending work would be shared.
        const CompactImage copy (original);
        ASSERT_TRUE (original.isValid()) << picture.name;
        ASSERT_TRUE (copy.isValid()) << picture.name;
        EXPECT_EQ (copy.decodedBytes(), here.decodedBytes()) << picture.name;
        EXPECT_EQ (firstDifference (copy.toImage(), here.toImage()), "") << picture.name;
    }

    // Atomic because the maker may write these on the worker's thread while this one goes on. They
    // are declared before the pictures whose lambdas capture them by reference, so they are
    // destroyed later.
    std::atomic<int> made { 0 };
    std::atomic<bool> madeHere { false };
    const auto caller = std::this_thread::get_id();
    CompactImage maker (std::function<juce::Image()> ([&] {
        ++made;
        madeHere = std::this_thread::get_id() == caller;
        return juce::Image (juce::Image::ARGB, 6, 10, true);
    }));
    maker.decodeInBackground();
    EXPECT_EQ (maker.getHeight(), 10);
    EXPECT_EQ (maker.rows (0, 4).getHeight(), 4);
    EXPECT_EQ (made.load(), 1);
    // The flag also starts out false, so it proves something only together with the count of one
    // above, which shows that the maker did run.
    EXPECT_FALSE (madeHere.load());

    // A damaged source stays invalid; a decoded picture starts no worker.
    CompactImage damaged (pictures[0].data, pictures[0].size / 2);
    damaged.decodeInBackground();
    EXPECT_FALSE (damaged.isValid());
    EXPECT_EQ (damaged.decodedBytes(), 0u);

    CompactImage decoded (std::function<juce::Image()> ([&] { ++made; return juce::Image (juce::Image::RGB, 2, 2, true); }));
    // Asking first runs the maker and raises the shared count from 1 to 2; the background request
    // that follows must leave it there.
    ASSERT_TRUE (decoded.isValid());
    decoded.decodeInBackground();
    EXPECT_EQ (made.load(), 2);
    EXPECT_TRUE (decoded.isValid());
}
