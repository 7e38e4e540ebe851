// The first frame's artwork stored in bands: it decodes on several threads
// to exactly the pixels the one-thread ways gave (JUCE's PNG reader for the
// SYNTH background and the fader strip; the 113-pixel wave strip resampled for the wave knob),
// shares its cache entry with juce::ImageCache::getFromMemory, and damaged
// or foreign data decodes to nothing rather than to a wrong picture.

#include "resources/BandedPngDecoder.h"
#include "resources/CompactImage.h"
#include "resources/FilmstripGeometry.h"

#include <BinaryData.h>
#include <juce_graphics/juce_graphics.h>
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace
{
using marlume::resources::BandedPngDecoder;

/** The first row whose bytes differ as "row y", or an empty text when equal. */
std::string firstDifference (const juce::Image& a, const juce::Image& b)
{
    if (a.getWidth() != b.getWidth() || a.getHeight() != b.getHeight() || a.getFormat() != b.getFormat())
        return "size or format";
    const juce::Image::BitmapData pa (a, juce::Image::BitmapData::readOnly), pb (b, juce::Image::BitmapData::readOnly);
    for (int y = 0; y < a.getHeight(); ++y)
        if (std::memcmp (pa.getLinePointer (y), pb.getLinePointer (y), (size_t) (a.getWidth() * pa.pixelStride)) != 0)
            return "row " + std::to_string (y);
    return {};
}

std::vector<char> bytesOf (const char* data, int size)
{
    return { data, data + size };
}

size_t findChunk (const std::vector<char>& bytes, const char* type)
{
    for (size_t i = 8; i + 4 <= bytes.size(); ++i)
        if (std::memcmp (bytes.data() + i, type, 4) == 0)
            return i;
    return 0;
}
} // namespace

TEST (BandedPngDecoder, BandedArtworkDecodesToWhatJucesReaderGives)
{
    const struct
    {
        const char* name;
        const char* data;
        int size, width;
    } banded[] = {
        { "SYNTH background", BinaryData::synthPartBackgroundPng, BinaryData::synthPartBackgroundPngSize, 2320 },
        { "level fader", BinaryData::Assets_UI_SYNTH_28x82_levelfader_61frame_x2_png,
          BinaryData::Assets_UI_SYNTH_28x82_levelfader_61frame_x2_pngSize, 56 },
    };

    for (const auto& picture : banded)
    {
        SCOPED_TRACE (picture.name);
        ASSERT_TRUE (BandedPngDecoder::isBanded (picture.data, (size_t) picture.size));
        const auto decoded = BandedPngDecoder::decode (picture.data, (size_t) picture.size);
        const auto plain = juce::ImageFileFormat::loadFrom (picture.data, (size_t) picture.size);
        ASSERT_TRUE (decoded.isValid());
        EXPECT_EQ (decoded.getWidth(), picture.width);
        EXPECT_EQ (firstDifference (decoded, plain), "");
    }
}

TEST (BandedPngDecoder, EmbeddedArtworkSharesTheCacheEntryOfGetFromMemory)
{
    // Both editions' other readers of the SYNTH artwork ask ImageCache for it:
    // they must get this decoding, not make a second one.
    juce::ImageCache::releaseUnusedImages();
    const auto first = BandedPngDecoder::embedded (BinaryData::synthPartBackgroundPng, BinaryData::synthPartBackgroundPngSize);
    const auto second = juce::ImageCache::getFromMemory (BinaryData::synthPartBackgroundPng, BinaryData::synthPartBackgroundPngSize);
    ASSERT_TRUE (first.isValid());
    EXPECT_EQ (first.getPixelData(), second.getPixelData());

    // Artwork that is not banded goes through ImageCache as it always did.
    const auto arp = BandedPngDecoder::embedded (BinaryData::nuvraArpBackgroundPng, BinaryData::nuvraArpBackgroundPngSize);
    ASSERT_TRUE (arp.isValid());
    EXPECT_EQ (arp.getPixelData(), juce::ImageCache::getFromMemory (BinaryData::nuvraArpBackgroundPng, BinaryData::nuvraArpBackgroundPngSize).getPixelData());
}

TEST (BandedPngDecoder, TheWaveKnobsStoredStripIsTheOriginalStripResampledHere)
{
    using marlume::resources::FilmstripGeometry;
    const auto stored = BandedPngDecoder::decode (BinaryData::synthWaveKnob72Png, (size_t) BinaryData::synthWaveKnob72PngSize);
    const marlume::resources::CompactImage original (BinaryData::synthWaveKnob291FramesPng, BinaryData::synthWaveKnob291FramesPngSize);
    const auto resampled = original.toImage().rescaled (72, 72 * FilmstripGeometry::rotaryFrameCount, juce::Graphics::highResamplingQuality);
    ASSERT_TRUE (stored.isValid());
    EXPECT_EQ (firstDifference (stored, resampled), "");
}

TEST (BandedPngDecoder, DamagedOrForeignDataDecodesToNothing)
{
    const auto banded = bytesOf (BinaryData::synthPartBackgroundPng, BinaryData::synthPartBackgroundPngSize);
    const auto layout = findChunk (banded, "mlBd");
    ASSERT_GT (layout, 0u);

    auto truncated = banded;
    truncated.resize (banded.size() / 2);

    auto moreRowsPerBand = banded; // fewer bands than IDAT chunks
    moreRowsPerBand[layout + 6] = (char) (moreRowsPerBand[layout + 6] + 1);

    auto bandLost = banded; // the second band's chunk no longer image data
    bandLost[findChunk (std::vector<char> (banded.begin() + (long) findChunk (banded, "IDAT") + 4, banded.end()), "IDAT")
             + findChunk (banded, "IDAT") + 4 + 3] = 'x';

    auto wrongStream = banded; // the first band's bytes no longer a zlib stream
    wrongStream[findChunk (banded, "IDAT") + 4] = 0x7f;

    const auto plain = bytesOf (BinaryData::nuvraArpBackgroundPng, BinaryData::nuvraArpBackgroundPngSize);

    const struct
    {
        const char* name;
        const std::vector<char>& bytes;
    } cases[] = {
        { "truncated", truncated }, { "rows per band changed", moreRowsPerBand }, { "a band's chunk renamed", bandLost },
        { "no zlib header", wrongStream }, { "a plain PNG", plain },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_FALSE (BandedPngDecoder::decode (c.bytes.data(), c.bytes.size()).isValid());
    }

    EXPECT_FALSE (BandedPngDecoder::decode (nullptr, 0).isValid());
    EXPECT_FALSE (BandedPngDecoder::isBanded (plain.data(), plain.size()));
}
