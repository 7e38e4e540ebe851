#include "resources/ResourceImage.h"

#include "resources/ResourceLookups.h"

#include <charconv>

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
} // namespace marlume::resources
