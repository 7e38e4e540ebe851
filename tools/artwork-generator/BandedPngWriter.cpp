/*
 * Turns an image into PNG bytes held in memory: signature, header, a small layout chunk, one IDAT
 * for each band of rows, then the end chunk. For each row, encode takes the bytes from rowBytes,
 * tries filters on them, keeps the candidate with the lowest magnitude and deflates the band's
 * chosen rows together. One zlib stream runs through the bands from top to bottom, so they must be
 * compressed in order, and the last band finishes it. A failure gives an empty block, not a
 * partial file.
 */
#include "tools/artwork-generator/BandedPngWriter.h"

#include "resources/BandedPngFormat.h"

#include <zlib.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace marlume::tools
{
namespace
{
using resources::BandedPngFormat;
using Bytes = std::vector<std::uint8_t>;

void putBigEndian (Bytes& out, std::uint32_t value)
{
    // Most significant byte first, as PNG stores its integers: 300 goes out as 0, 0, 1, 44.
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back ((std::uint8_t) (value >> shift));
}

void putChunk (Bytes& out, const char* type, const Bytes& body)
{
    putBigEndian (out, (std::uint32_t) body.size());
    // The length counts the body alone, but the checksum covers the type and the body, so its
    // start is marked after the length is written.
    const auto start = out.size();
    out.insert (out.end(), type, type + 4);
    out.insert (out.end(), body.begin(), body.end());
    putBigEndian (out, (std::uint32_t) crc32 (0, out.data() + start, (uInt) (out.size() - start)));
}

/** The row filtered with the given PNG filter, its type byte first. */
Bytes filtered (int filter, const Bytes& row, const Bytes& above, int stride)
{
    Bytes out (row.size() + 1);
    out[0] = (std::uint8_t) filter;
    for (size_t i = 0; i < row.size(); ++i)
    {
        // The stride is the bytes per pixel, so a red byte is predicted from red. The first pixel
        // has no left neighbours and takes zero for them.
        const int left = i >= (size_t) stride ? row[i - (size_t) stride] : 0;
        const int upLeft = i >= (size_t) stride ? above[i - (size_t) stride] : 0;
        const int predictor = filter == 1 ? left : filter == 2 ? above[i] : filter == 3 ? (left + above[i]) >> 1
                            : filter == 4 ? BandedPngFormat::paeth (left, above[i], upLeft) : 0;
        // The difference wraps modulo 256: 3 predicted as 5 is stored as 254, and adding 5 back
        // gives 3.
        out[i + 1] = (std::uint8_t) (row[i] - predictor);
    }
    return out;
}

// Bytes count as signed distances from zero, so 254 weighs 2, the same as a stored 2. The type
// byte is skipped, or the filter's number would sway the choice.
long magnitude (const Bytes& filteredRow)
{
    long sum = 0;
    for (size_t i = 1; i < filteredRow.size(); ++i)
        sum += filteredRow[i] < 128 ? filteredRow[i] : 256 - filteredRow[i];
    return sum;
}

Bytes rowBytes (const juce::Image::BitmapData& pixels, int y, bool alpha, bool keepPremultiplied)
{
    Bytes row;
    row.reserve ((size_t) pixels.width * (alpha ? 4 : 3));
    for (int x = 0; x < pixels.width; ++x)
    {
        if (alpha)
        {
            // Taken by value, so that unpremultiplying leaves the image's own pixels alone.
            auto p = *reinterpret_cast<const juce::PixelARGB*> (pixels.getPixelPointer (x, y));
            if (! keepPremultiplied)
                p.unpremultiply();
            row.insert (row.end(), { p.getRed(), p.getGreen(), p.getBlue(), p.getAlpha() });
        }
        else
        {
            const auto& p = *reinterpret_cast<const juce::PixelRGB*> (pixels.getPixelPointer (x, y));
            row.insert (row.end(), { p.getRed(), p.getGreen(), p.getBlue() });
        }
    }
    return row;
}
} // namespace

juce::MemoryBlock BandedPngWriter::encode (const juce::Image& source, int rowsPerBand, bool keepPremultiplied)
{
    if (! source.isValid() || rowsPerBand < (int) BandedPngFormat::minimumBandRows)
        return {};

    const auto alpha = source.hasAlphaChannel();
    // rowBytes casts the pixels to one of two layouts, so other formats are converted first.
    const auto image = source.convertedToFormat (alpha ? juce::Image::ARGB : juce::Image::RGB);
    const auto width = image.getWidth(), height = image.getHeight(), channels = alpha ? 4 : 3;
    // Rounds up, so the last band may be short: 100 rows at 32 a band make 4 bands, the last of 4
    // rows.
    const auto bands = (height + rowsPerBand - 1) / rowsPerBand;

    if (bands > (int) BandedPngFormat::maximumBands)
        return {};

    Bytes out { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n' };
    Bytes header;
    putBigEndian (header, (std::uint32_t) width);
    putBigEndian (header, (std::uint32_t) height);
    header.insert (header.end(), { 8, (std::uint8_t) (alpha ? 6 : 2), 0, 0, 0 });
    putChunk (out, "IHDR", header);

    Bytes layout;
    putBigEndian (layout, (std::uint32_t) rowsPerBand);
    layout.push_back (keepPremultiplied && alpha ? BandedPngFormat::premultipliedFlag : 0);
    putChunk (out, BandedPngFormat::chunkType, layout);

    z_stream stream {};
    if (deflateInit (&stream, 9) != Z_OK)
        return {};

    const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readOnly);
    // The image's first row is filtered against a row of zeros, as PNG defines it.
    Bytes above ((size_t) width * (size_t) channels, 0);
    bool ok = true;

    for (int band = 0; ok && band < bands; ++band)
    {
        Bytes raw;
        const auto first = band * rowsPerBand, end = std::min (height, first + rowsPerBand);
        for (int y = first; y < end; ++y)
        {
            const auto row = rowBytes (pixels, y, alpha, keepPremultiplied);
            // A band's first row after the first band may not look above.
            const auto filters = y == first && band > 0 ? 2 : 5;
            Bytes best;
            for (int filter = 0; filter < filters; ++filter)
            {
                auto candidate = filtered (filter, row, above, channels);
                // On a tie the lower filter number stays, which keeps the output repeatable.
                if (best.empty() || magnitude (candidate) < magnitude (best))
                    best = std::move (candidate);
            }
            raw.insert (raw.end(), best.begin(), best.end());
            // Filters predict from unfiltered bytes, so the plain row is kept, not the chosen
            // candidate.
            above = row;
        }

        // A full flush ends the band on a byte boundary with an empty
        // dictionary: the next band's bytes decode without this one's.
        Bytes compressed (deflateBound (&stream, (uLong) raw.size()) + 64);
        stream.next_in = raw.data();
        stream.avail_in = (uInt) raw.size();
        stream.next_out = compressed.data();
        stream.avail_out = (uInt) compressed.size();
        const auto result = deflate (&stream, band + 1 == bands ? Z_FINISH : Z_FULL_FLUSH);
        // A failure only ends the loop, so that deflateEnd below still releases the stream.
        ok = (band + 1 == bands ? result == Z_STREAM_END : result == Z_OK) && stream.avail_in == 0;
        compressed.resize (compressed.size() - stream.avail_out);
        putChunk (out, "IDAT", compressed);
    }

    deflateEnd (&stream);

    if (! ok)
        return {};

    putChunk (out, "IEND", {});
    return juce::MemoryBlock (out.data(), out.size());
}
} // namespace marlume::tools
