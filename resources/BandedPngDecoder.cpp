/*
 * Decodes PNG files whose image data is split into independently readable bands, one per IDAT
 * chunk, using several threads. readLayout walks the chunks and yields bands only if they fit
 * together; decodeBand then inflates one band straight into its own rows of the image, so the
 * threads share no output and need no lock. embedded adds a cache and makes simultaneous requests
 * for one picture wait for a single decoding. Other PNG files go to JUCE's own loader.
 */
#include "resources/BandedPngDecoder.h"

#include "resources/BandedPngFormat.h"

#include <zlib.h>

#include <cstring>
#include <future>
#include <map>
#include <mutex>
#include <system_error>
#include <vector>

namespace marlume::resources
{
namespace
{
std::uint32_t bigEndian (const std::uint8_t* p) noexcept
{
    // The bytes 00 00 01 00 give 256. The casts come first because shifting a promoted int by 24
    // could reach its sign bit.
    return ((std::uint32_t) p[0] << 24) | ((std::uint32_t) p[1] << 16) | ((std::uint32_t) p[2] << 8) | (std::uint32_t) p[3];
}

struct Span
{
    const std::uint8_t* data;
    size_t size;
};

/** What the chunks say, checked against each other; empty bands when not a banded PNG. */
struct Layout
{
    std::uint32_t width = 0, height = 0, bandRows = 0;
    int channels = 0;
    bool premultiplied = false;
    std::vector<Span> bands;

    bool isValid() const noexcept { return ! bands.empty(); }
    // Rounds up: 100 rows in bands of 32 make (100 + 31) / 32 = 4 bands, the last with 4 rows.
    std::uint32_t bandCount() const noexcept { return (height + bandRows - 1) / bandRows; }
};

Layout readLayout (const void* data, size_t size)
{
    static constexpr std::uint8_t signature[] { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n' };
    const auto* bytes = static_cast<const std::uint8_t*> (data);
    Layout layout;

    if (bytes == nullptr || size < sizeof (signature) || std::memcmp (bytes, signature, sizeof (signature)) != 0)
        return {};

    bool haveHeader = false, haveBands = false, inData = false, dataEnded = false;

    // Twelve bytes are the fixed part of a chunk: length, type and the CRC after the body.
    for (size_t at = sizeof (signature); at + 12 <= size;)
    {
        const auto length = bigEndian (bytes + at);
        const auto* type = bytes + at + 4;
        const auto* body = bytes + at + 8;

        // The loop condition guarantees that the subtraction cannot wrap, whereas adding a huge
        // length to the position could. With size 100 and at 60, a body may have up to 28 bytes.
        if (length > size - at - 12)
            return {};

        const auto is = [type] (const char* name) { return std::memcmp (type, name, 4) == 0; };

        if (is ("IHDR"))
        {
            if (length != 13 || haveHeader)
                return {};
            layout.width = bigEndian (body);
            layout.height = bigEndian (body + 4);
            const auto depth = body[8], colour = body[9];
            // Colour type 6 is RGBA and 2 is RGB; the other types become 0 channels and are
            // refused below.
            layout.channels = colour == 6 ? 4 : colour == 2 ? 3 : 0;
            // The last three bytes are compression, filter method and interlacing. Interlaced
            // files are refused because the decoder expects plain rows from top to bottom.
            if (layout.width == 0 || layout.height == 0 || layout.width > 16384 || layout.height > 65536 || depth != 8
                || layout.channels == 0 || body[10] != 0 || body[11] != 0 || body[12] != 0)
                return {};
            haveHeader = true;
        }
        else if (std::memcmp (type, BandedPngFormat::chunkType, 4) == 0)
        {
            // The band chunk must follow the header, since bandCount needs the height, and precede
            // the data it describes.
            if (! haveHeader || inData || length != BandedPngFormat::chunkSize)
                return {};
            layout.bandRows = bigEndian (body);
            layout.premultiplied = (body[4] & BandedPngFormat::premultipliedFlag) != 0;
            // The minimum is tested first because bandCount divides by bandRows.
            if (layout.bandRows < BandedPngFormat::minimumBandRows || layout.bandCount() > BandedPngFormat::maximumBands)
                return {};
            haveBands = true;
        }
        else if (is ("IDAT"))
        {
            // PNG requires the IDAT chunks to be consecutive, so one that follows another chunk
            // type is refused.
            if (! haveBands || dataEnded)
                return {};
            inData = true;
            // The span points into the caller's buffer without copying, so that buffer must
            // outlive the layout.
            layout.bands.push_back ({ body, length });
        }
        else if (is ("IEND"))
        {
            break;
        }
        else if (inData)
        {
            dataEnded = true;
        }

        at += 12 + (size_t) length;
    }

    // Each band needs exactly one IDAT chunk, because decodeBand uses the band number as the index
    // into this list.
    if (! haveBands || layout.bands.size() != layout.bandCount())
        return {};

    return layout;
}

/** Undoes one row's filter in place; false for a filter type PNG does not
    have. The first pixel of a row has no left neighbour: its bytes are done
    apart, so that the loops over the rest need no test. */
bool unfilter (std::uint8_t filter, std::uint8_t* row, const std::uint8_t* above, size_t bytes, size_t stride) noexcept
{
    // The sums wrap modulo 256 as PNG defines. The row above must already be unfiltered, since the
    // predictors work on finished bytes.
    switch (filter)
    {
        case 0:
            return true;
        case 1:
            // The first pixel is left alone: its left neighbour counts as 0, so adding it would
            // change nothing.
            for (size_t i = stride; i < bytes; ++i)
                row[i] = (std::uint8_t) (row[i] + row[i - stride]);
            return true;
        case 2:
            for (size_t i = 0; i < bytes; ++i)
                row[i] = (std::uint8_t) (row[i] + above[i]);
            return true;
        case 3:
            for (size_t i = 0; i < stride; ++i)
                row[i] = (std::uint8_t) (row[i] + (above[i] >> 1));
            // The sum is made as an int, so it keeps its ninth bit: left 200 and above 100 give
            // 150.
            for (size_t i = stride; i < bytes; ++i)
                row[i] = (std::uint8_t) (row[i] + ((row[i - stride] + above[i]) >> 1));
            return true;
        case 4:
            for (size_t i = 0; i < stride; ++i) // the predictor of (0, above, 0) is above
                row[i] = (std::uint8_t) (row[i] + above[i]);
            for (size_t i = stride; i < bytes; ++i)
                row[i] = (std::uint8_t) (row[i] + BandedPngFormat::paeth (row[i - stride], above[i], above[i - stride]));
            return true;
        default:
            return false;
    }
}

struct Target
{
    std::uint8_t* pixels;
    int lineStride, pixelStride;
};

/** Inflates, unfilters and converts the band's rows into the image, the way
    JUCE's PNG reader converts them. */
bool decodeBand (const Layout& layout, std::uint32_t band, Target target)
{
    auto input = layout.bands[band];

    if (band == 0)
    {
        // The zlib header: deflate, no preset dictionary.
        if (input.size < 2 || (input.data[0] & 0x0f) != 8 || ((input.data[0] << 8) | input.data[1]) % 31 != 0
            || (input.data[1] & 0x20) != 0)
            return false;
        // Inflation below is raw, so the two header bytes are skipped by hand; later bands are
        // read as deflate data from their first byte.
        input.data += 2;
        input.size -= 2;
    }

    z_stream stream {};
    // Negative window bits select raw deflate with a 32 KB window, which lets a band start in the
    // middle of the stream.
    if (inflateInit2 (&stream, -15) != Z_OK)
        return false;

    const auto channels = layout.channels;
    const auto rowBytes = (size_t) layout.width * (size_t) channels;
    // Two rows, each with its filter byte in front. The zeros serve as the row above the first
    // one, which PNG defines as 0.
    std::vector<std::uint8_t> rows (2 * (rowBytes + 1), 0);
    auto* above = rows.data() + 1;
    // For 2 RGB pixels rowBytes is 6: the buffer has 14 bytes, above starts at 1 and current at 8,
    // each just after its filter byte.
    auto* current = rows.data() + rowBytes + 2;
    stream.next_in = const_cast<Bytef*> (input.data);
    stream.avail_in = (uInt) input.size;

    const auto first = band * layout.bandRows;
    // The last band may be short: with 100 rows in bands of 32, band 3 covers rows 96 to 99.
    const auto end = std::min (layout.height, first + layout.bandRows);
    bool ok = true;

    for (auto y = first; ok && y < end; ++y)
    {
        stream.next_out = current - 1;
        // Output is limited to one row and its filter byte, so inflate cannot write past the
        // current half of the buffer.
        stream.avail_out = (uInt) (rowBytes + 1);

        while (stream.avail_out > 0)
        {
            const auto result = inflate (&stream, Z_NO_FLUSH);
            // The stream may end only once the row is complete. Input that runs out early makes
            // inflate return something other than Z_OK, which ends the loop.
            if (result == Z_STREAM_END ? stream.avail_out > 0 : result != Z_OK)
            {
                ok = false;
                break;
            }
        }

        const auto filter = current[-1];
        // A band's first row may not look above: that row belongs to another band.
        ok = ok && ! (y == first && band > 0 && filter > 1) && unfilter (filter, current, above, rowBytes, (size_t) channels);

        if (! ok)
            break;

        auto* line = target.pixels + (size_t) y * (size_t) target.lineStride;
        const auto* source = current;

        if (channels == 4)
        {
            for (std::uint32_t x = 0; x < layout.width; ++x, source += 4, line += target.pixelStride)
            {
                auto* pixel = reinterpret_cast<juce::PixelARGB*> (line);
                pixel->setARGB (source[3], source[0], source[1], source[2]);
                // JUCE's ARGB images hold premultiplied colours; doing this to data already stored
                // that way would darken it twice.
                if (! layout.premultiplied)
                    pixel->premultiply();
            }
        }
        else
        {
            for (std::uint32_t x = 0; x < layout.width; ++x, source += 3, line += target.pixelStride)
                reinterpret_cast<juce::PixelRGB*> (line)->setARGB (0, source[0], source[1], source[2]);
        }

        // The finished row becomes the reference for the next one, and the older row is
        // overwritten.
        std::swap (above, current);
    }

    // Failures leave the loop by break, so the inflate state is released on those paths too.
    inflateEnd (&stream);
    return ok;
}
} // namespace

bool BandedPngDecoder::isBanded (const void* data, size_t size)
{
    return readLayout (data, size).isValid();
}

juce::Image BandedPngDecoder::decode (const void* data, size_t size)
{
    try
    {
        const auto layout = readLayout (data, size);

        if (! layout.isValid())
            return {};

        const auto hasAlpha = layout.channels == 4;
        // The pixels are not cleared, because the bands together cover every row and a failed
        // image is not returned.
        juce::Image image (hasAlpha ? juce::Image::ARGB : juce::Image::RGB, (int) layout.width, (int) layout.height, false);
        image.getProperties()->set ("originalImageHadAlpha", hasAlpha);
        const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::writeOnly);
        const Target target { pixels.data, pixels.lineStride, pixels.pixelStride };

        // Every band but the first on a worker of its own; the first here.
        std::vector<std::future<bool>> workers;
        std::vector<std::uint32_t> here { 0 };

        for (std::uint32_t band = 1; band < layout.bandCount(); ++band)
        {
            try
            {
                // The lambda refers to layout and to the image's pixels. Futures from std::async
                // wait in their destructor, and workers is declared after both, so neither goes
                // away under a running thread, even when an exception leaves this block.
                workers.push_back (std::async (std::launch::async, [&layout, band, target] { return decodeBand (layout, band, target); }));
            }
            catch (const std::system_error&)
            {
                here.push_back (band); // no thread to be had: decoded here
            }
        }

        bool ok = true;
        // The call stands before "&& ok" here and below, so an earlier failure does not skip a
        // band or a worker's get, which also rethrows the worker's exceptions.
        for (const auto band : here)
            ok = decodeBand (layout, band, target) && ok;
        for (auto& worker : workers)
            ok = worker.get() && ok;

        return ok ? image : juce::Image();
    }
    catch (const std::exception&) // out of memory
    {
        return {};
    }
}

juce::Image BandedPngDecoder::embedded (const void* data, int size)
{
    // The key is the address, not the content, so the bytes there must stay the same while the
    // image is cached.
    const auto key = (juce::int64) (juce::pointer_sized_int) data;
    auto image = juce::ImageCache::getFromHashCode (key);

    if (image.isValid() || data == nullptr || size <= 0)
        return image;

    // One decoding per picture: a thread that asks while another decodes it
    // (the first paint while a worker decodes the artwork) waits for that
    // decoding instead of making a second one.
    static std::mutex lock;
    static std::map<const void*, std::shared_future<juce::Image>> decoding;
    std::promise<juce::Image> made;
    {
        std::unique_lock<std::mutex> locked (lock);
        // Looks again under the lock, since another thread may have finished between the first
        // look and this point.
        image = juce::ImageCache::getFromHashCode (key);
        if (image.isValid())
            return image;
        if (const auto running = decoding.find (data); running != decoding.end())
        {
            // The future is copied before unlocking because the decoding thread erases the map
            // entry. Waiting with the lock held would keep that thread from ever delivering.
            const auto pending = running->second;
            locked.unlock();
            return pending.get();
        }
        decoding.emplace (data, made.get_future().share());
    }

    try
    {
        const auto layout = readLayout (data, (size_t) size);

        // JUCE's loader puts the image into the cache itself, so only the banded path below adds
        // it by hand.
        if (! layout.isValid())
            image = juce::ImageCache::getFromMemory (data, size);
        else
        {
            image = decode (data, (size_t) size);
            // A plain reader would misread premultiplied colours: nothing rather than that.
            if (! image.isValid() && ! layout.premultiplied)
                image = juce::ImageCache::getFromMemory (data, size);
            else if (image.isValid())
                juce::ImageCache::addImageToCache (image, key);
        }
    }
    catch (const std::exception&) // out of memory: the waiting threads get nothing too
    {
        image = {};
    }

    // Reached after a failure as well, so waiting threads always get an answer. The image is
    // cached before the entry is erased, so a newcomer finds one or the other; after a failure it
    // starts a new decoding.
    const std::scoped_lock locked (lock);
    made.set_value (image);
    decoding.erase (data);
    return image;
}

} // namespace marlume::resources
