/*
 * Produces juce images from files by two routes. imageFrom leaves ordinary paths to JUCE's image
 * cache and decodes protected ones from the folder's stream, caching them by content digest.
 * boundedImageFrom checks the encoded size and the PNG header before it reads the rest and passes
 * it to decodePng, and it caches nothing. Both log a standard exception and return a null image
 * instead.
 */
#include "resources/ResourceImage.h"

#include "resources/ResourceLookups.h"

#include <png.h>

#include <charconv>
#include <cstring>
#include <vector>

namespace marlume::resources
{
namespace
{
// The first 16 hex digits of the content's SHA-256 with bit 63 set, which
// keeps these keys apart from the file-based hash codes of ordinary images.
juce::int64 cacheKey (const juce::String& sha256)
{
    // Sixteen hex digits fill 64 bits exactly, so the value cannot overflow. Digits
    // "00000000000000ff" give the key 0x80000000000000ff.
    const auto digits = sha256.substring (0, 16).toStdString();
    std::uint64_t value = 0;
    std::from_chars (digits.data(), digits.data() + digits.size(), value, 16);
    return static_cast<juce::int64> (value | (std::uint64_t { 1 } << 63));
}
// Decodes through libpng's simplified interface, which reports a damaged
// stream as a failure. (JUCE 7's own PNG reader, built against the system
// libpng, returns from libpng's error callback, and libpng then aborts the
// process: outside content must not reach it.)
juce::Image decodePng (const juce::MemoryBlock& encoded, std::uint32_t width, std::uint32_t height)
{
    png_image png {};
    png.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_memory (&png, encoded.getData(), encoded.getSize()) == 0)
        return {};

    // The caller checked these sides against its limits, so libpng must have read the same ones
    // before they size the buffers. After a successful begin the png holds libpng state, which an
    // early return has to free.
    if (png.width != width || png.height != height)
    {
        png_image_free (&png);
        return {};
    }

    // The format is set after the begin call, which fills in the file's own format, and before
    // PNG_IMAGE_SIZE, which depends on it. libpng then converts the pixels to four bytes each.
    png.format = PNG_FORMAT_RGBA;
    std::vector<std::uint8_t> pixels (PNG_IMAGE_SIZE (png));
    // A row stride of 0 asks for rows without padding, as the row arithmetic below expects.
    if (png_image_finish_read (&png, nullptr, pixels.data(), 0, nullptr) == 0)
    {
        png_image_free (&png);
        return {};
    }

    // The image is not cleared because the loops write every pixel.
    juce::Image image (juce::Image::ARGB, (int) width, (int) height, false);
    const juce::Image::BitmapData destination (image, juce::Image::BitmapData::writeOnly);
    for (std::uint32_t y = 0; y < height; ++y)
    {
        const auto* source = pixels.data() + (size_t) y * width * 4;
        for (std::uint32_t x = 0; x < width; ++x, source += 4)
        {
            // PixelARGB takes alpha first, while the source has it last. JUCE's ARGB images hold
            // premultiplied colour, so red 255 at alpha 128 drops to about half.
            juce::PixelARGB pixel (source[3], source[0], source[1], source[2]);
            pixel.premultiply();
            *reinterpret_cast<juce::PixelARGB*> (destination.getPixelPointer ((int) x, (int) y)) = pixel;
        }
    }
    return image;
}
} // namespace

juce::Image imageFrom (const VirtualFolder& folder, const juce::File& file)
{
    if (! folder.isProtected (file))
        return juce::ImageCache::getFromFile (file);

    const auto digest = folder.contentDigest (file);

    // Without this return every path that has no digest would share the key with only bit 63 set.
    if (digest.isEmpty())
        return {};

    const auto key = cacheKey (digest);
    auto cached = juce::ImageCache::getFromHashCode (key);

    if (cached.isValid())
        return cached;

    try
    {
        const auto stream = folder.open (file);

        if (stream == nullptr)
            return {};

        juce::MemoryBlock encoded;
        stream->readIntoMemoryBlock (encoded);
        auto decoded = juce::ImageFileFormat::loadFrom (encoded.getData(), encoded.getSize());

        // Only a valid image is cached, so a failed decode is tried again on the next call.
        if (decoded.isValid())
            juce::ImageCache::addImageToCache (decoded, key);

        return decoded;
    }
    catch (const std::exception& e)
    {
        juce::Logger::writeToLog (e.what());
    }

    return {};
}

juce::Image image (const juce::File& file)
{
    return imageFrom (virtualFolder(), file);
}

juce::Image boundedImageFrom (const VirtualFolder& folder, const juce::File& file, ImageBounds bounds)
{
    try
    {
        const auto stream = folder.isProtected (file) ? folder.open (file)
                                                      : std::unique_ptr<juce::InputStream> (file.createInputStream());
        if (stream == nullptr)
            return {};

        const auto total = stream->getTotalLength();
        // 24 bytes are the signature (8), the IHDR length and type (4 each) and the two sides (4
        // each). An unknown length, which JUCE gives as -1, is refused here too.
        if (total < 24 || total > bounds.maximumBytes)
            return {};

        // Signature, IHDR length and type, then width and height (big-endian).
        std::uint8_t header[24] {};
        if (stream->read (header, (int) sizeof (header)) != (int) sizeof (header))
            return {};

        static constexpr std::uint8_t signature[] { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R' };
        if (std::memcmp (header, signature, sizeof (signature)) != 0)
            return {};

        const auto readSide = [&header] (int offset) {
            return ((std::uint32_t) header[offset] << 24) | ((std::uint32_t) header[offset + 1] << 16)
                 | ((std::uint32_t) header[offset + 2] << 8) | (std::uint32_t) header[offset + 3];
        };
        // The bytes 0, 0, 4, 0 give a side of 1024.
        const auto width = readSide (16), height = readSide (20);
        // The comparison is unsigned, so a side of 2^31 or more is refused and does not turn
        // negative. At the default limit of 2048 the decoded pixels take at most 16 MiB.
        if (width == 0 || height == 0 || width > (std::uint32_t) bounds.maximumSide || height > (std::uint32_t) bounds.maximumSide)
            return {};

        // The stream already stands behind the header, so the block starts with those 24 bytes and
        // the rest is appended. A short read gives up.
        juce::MemoryBlock encoded (header, sizeof (header));
        if (stream->readIntoMemoryBlock (encoded, total - (juce::int64) sizeof (header)) != (size_t) (total - (juce::int64) sizeof (header)))
            return {};

        return decodePng (encoded, width, height);
    }
    catch (const std::exception& e)
    {
        juce::Logger::writeToLog (e.what());
    }
    return {};
}

juce::Image boundedImage (const juce::File& file, ImageBounds bounds)
{
    return boundedImageFrom (virtualFolder(), file, bounds);
}
} // namespace marlume::resources
