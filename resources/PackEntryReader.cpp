#include "resources/PackEntryReader.h"

#include "resources/PackStreamCipher.h"
#include "resources/PackStreamDigest.h"

#include <zlib.h>

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <vector>

namespace marlume::resources
{
namespace
{
[[noreturn]] void fail (const char* message)
{
    throw std::runtime_error (message);
}

/** Raw deflate into a fixed destination: done when the destination is full
    and the stream has nothing more to give (its end, or its input used up,
    as a stream reader would see it). */
class Inflater
{
public:
    Inflater (std::uint8_t* destination, std::size_t destinationBytes, pack::PackStreamDigest& contentDigest)
        : out (destination), capacity (destinationBytes), digest (contentDigest)
    {
        broken = inflateInit2 (&stream, -15) != Z_OK;
        ready = ! broken;
    }

    ~Inflater()
    {
        if (ready)
            inflateEnd (&stream);
    }

    /** Inflates the next piece of the stream; once broken or ended, ignores the rest. */
    void feed (std::uint8_t* input, std::size_t length)
    {
        stream.next_in = input;
        stream.avail_in = (uInt) length;
        run();
    }

    /** After the last piece: exactly `capacity` bytes and nothing beyond. */
    bool complete()
    {
        // Output zlib still holds back for want of room shows up here as the
        // byte too many.
        stream.avail_in = 0;
        run();
        return ! broken && produced == capacity;
    }

private:
    void run()
    {
        while (! broken && ! ended && (stream.avail_in > 0 || produced == capacity))
        {
            // A full destination takes one more byte into a spare: if one
            // arrives, the stream is longer than the entry says.
            std::uint8_t spare = 0;
            const bool full = produced == capacity;
            stream.next_out = full ? &spare : out + produced;
            stream.avail_out = full ? 1u : (uInt) std::min<std::size_t> (capacity - produced, std::size_t (1) << 30);
            const auto room = stream.avail_out;
            const auto result = inflate (&stream, Z_NO_FLUSH);
            const auto made = (std::size_t) (room - stream.avail_out);

            if (full && made > 0)
            {
                broken = true;
                return;
            }

            if (made > 0)
            {
                digest.update (out + produced, made);
                produced += made;
            }

            if (result == Z_STREAM_END)
                ended = true;
            else if (result == Z_BUF_ERROR)
                return; // no progress possible: wants more input
            else if (result != Z_OK)
                broken = true;
        }
    }

    z_stream stream {};
    std::uint8_t* out;
    std::size_t capacity;
    pack::PackStreamDigest& digest;
    std::size_t produced = 0;
    bool ready = false;
    bool broken = false;
    bool ended = false;
};
} // namespace

PackEntryReader::PackEntryReader (const PackFile& fileToRead, std::int64_t dataAreaStart, const PackCipher::Key& keyToUse)
    : file (fileToRead), dataStart (dataAreaStart), key (keyToUse)
{
}

juce::MemoryBlock PackEntryReader::read (const ProtectedResources::Entry& entry, const std::string& additionalData) const
{
    if (entry.bytes < 1 || entry.bytes > pack::maxEntryBytes || entry.plainBytes < 1 || entry.plainBytes > pack::maxEntryBytes)
        fail ("Invalid resource length");

    const auto cipherBytes = static_cast<std::size_t> (entry.bytes);
    const auto plainBytes = static_cast<std::size_t> (entry.plainBytes);
    juce::MemoryBlock content (plainBytes, false);
    auto* destination = static_cast<std::uint8_t*> (content.getData());

    pack::PackStreamCipher cipher (key, entry.nonce, additionalData);
    pack::PackStreamDigest digest;
    std::vector<std::uint8_t> chunk (std::min (chunkBytes, cipherBytes));
    std::vector<std::uint8_t> plain (entry.deflate ? chunk.size() : 0);
    std::optional<Inflater> inflater;

    if (entry.deflate)
        inflater.emplace (destination, plainBytes, digest);

    bool readable = true;

    for (std::size_t done = 0; done < cipherBytes && readable;)
    {
        const auto n = std::min (chunk.size(), cipherBytes - done);
        readable = file.readAt (dataStart + entry.offset + static_cast<std::int64_t> (done), chunk.data(), n);

        if (! readable)
            break;

        if (entry.deflate)
        {
            readable = cipher.update (chunk.data(), n, plain.data());
            inflater->feed (plain.data(), n);
        }
        else
        {
            readable = cipher.update (chunk.data(), n, destination + done);
            digest.update (destination + done, n);
        }

        done += n;
    }

    if (! readable || ! cipher.finish (entry.tag))
        fail ("Resource authentication failed");

    if (entry.deflate && ! inflater->complete())
        fail ("Invalid compressed resource");

    pack::Digest sum {};

    if (! digest.finish (sum))
        fail ("Resource checksum unavailable");

    if (juce::String (pack::toHex (sum.data(), sum.size())) != entry.sha256)
        fail ("Resource checksum mismatch");

    return content;
}
} // namespace marlume::resources
