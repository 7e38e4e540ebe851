#include "resources/ResourceImage.h"

#include "resources/ResourceLookups.h"

#include <charconv>
#include <cstring>

namespace marlume::resources
{
namespace
{
// The first 16 hex digits of the content's SHA-256 with bit 63 set, which
// keeps these keys apart from the file-based hash codes of ordinary images.
juce::int64 cacheKey (const juce::String& sha256)
{
    const auto digits = sha256.substring (0, 16).toStdString();
    std::uint64_t value = 0;
    std::from_chars (digits.data(), digits.data() + digits.size(), value, 16);
    return static_cast<juce::int64> (value | (std::uint64_t { 1 } << 63));
}
} // namespace

juce::Image imageFrom (const VirtualFolder& folder, const juce::File& file)
{
    if (! folder.isProtected (file))
        return juce::ImageCache::getFromFile (file);

    const auto digest = folder.contentDigest (file);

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
        const auto width = readSide (16), height = readSide (20);
        if (width == 0 || height == 0 || width > (std::uint32_t) bounds.maximumSide || height > (std::uint32_t) bounds.maximumSide)
            return {};

        juce::MemoryBlock encoded (header, sizeof (header));
        if (stream->readIntoMemoryBlock (encoded, total - (juce::int64) sizeof (header)) != (size_t) (total - (juce::int64) sizeof (header)))
            return {};

        juce::PNGImageFormat png;
        juce::MemoryInputStream input (encoded, false);
        auto decoded = png.decodeImage (input);
        if (! decoded.isValid() || (std::uint32_t) decoded.getWidth() != width || (std::uint32_t) decoded.getHeight() != height)
            return {};
        return decoded;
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
