/*
 * Opens an encrypted pack, checks the whole file against an expected digest, turns its sealed
 * index into a map of entries and then decrypts single entries on request. Control runs from the
 * constructor through load, which deals with raw bytes, to loadIndex, which deals with the parsed
 * JSON. Both give up by throwing through fail, and the constructor turns that into the failed
 * state. Later reads combine the map, the open file, dataStart and the key, none of which change
 * after construction.
 */
#include "resources/ProtectedResources.h"

#include "resources/PackEntryReader.h"
#include "resources/PackStreamDigest.h"

#include <cmath>
#include <vector>
#include <stdexcept>

namespace marlume::resources
{
namespace
{
[[noreturn]] void fail (const char* message)
{
    throw std::runtime_error (message);
}

// The JSON parser recurses once per nesting level; a hostile index of
// "[[[[..." would exhaust the stack long before 1 MiB. The index format needs
// a depth of three (object, entries array, entry object).
bool nestingWithin (const char* text, std::size_t length, int maxDepth) noexcept
{
    int depth = 0;
    bool inString = false;

    for (std::size_t i = 0; i < length; ++i)
    {
        const auto c = text[i];

        if (inString)
        {
            // Skips the character after a backslash, so that an escaped quote does not end the
            // string and expose its brackets to the count.
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        }
        else if (c == '"')
        {
            inString = true;
        }
        else if (c == '[' || c == '{')
        {
            // With a limit of 8 the ninth bracket open at once ends the scan.
            if (++depth > maxDepth)
                return false;
        }
        else if (c == ']' || c == '}')
        {
            --depth;
        }
    }

    return true;
}

// JUCE's 64-bit conversion, except that a double outside the int64 range
// (undefined behaviour to convert) reads as -1, which every rule rejects.
std::int64_t integer (const juce::var& value)
{
    if (value.isDouble())
    {
        const auto d = static_cast<double> (value);

        // The bound lies just inside the int64 range, which ends near 9.223e18, so a double that
        // passes can be converted.
        if (! std::isfinite (d) || d < -9.2e18 || d > 9.2e18)
            return -1;
    }

    return static_cast<juce::int64> (value);
}

/** SHA-256 of the whole file in chunks of 1 MiB; a read that comes back short
    (the file shrank) fails the integrity check. */
juce::String wholeFileDigest (const PackFile& file)
{
    constexpr std::size_t chunkBytes = 1 << 20;
    // A file smaller than 1 MiB gets a buffer of its own size.
    std::vector<std::uint8_t> chunk (static_cast<std::size_t> (std::min<std::int64_t> (chunkBytes, file.size())));
    pack::PackStreamDigest digest;

    for (std::int64_t done = 0; done < file.size();)
    {
        // The last piece is cut to what remains: a file of 2.5 MiB is read as 1 MiB, 1 MiB and 512
        // KiB.
        const auto n = static_cast<std::size_t> (std::min<std::int64_t> (static_cast<std::int64_t> (chunk.size()), file.size() - done));

        if (! file.readAt (done, chunk.data(), n))
            fail ("Protected resource integrity check failed");

        if (! digest.update (chunk.data(), n))
            fail ("Resource checksum unavailable");

        done += static_cast<std::int64_t> (n);
    }

    pack::Digest sum {};

    if (! digest.finish (sum))
        fail ("Resource checksum unavailable");

    return juce::String (pack::toHex (sum.data(), sum.size()));
}

// Copies N bytes without looking at the block's size, so it relies on PackCipher::hex to deliver N
// bytes for text it accepts.
template <std::size_t N>
std::array<std::uint8_t, N> decodeHex (const juce::String& text)
{
    const auto block = PackCipher::hex (text, N);
    std::array<std::uint8_t, N> out {};
    std::memcpy (out.data(), block.getData(), N);
    return out;
}
} // namespace

ProtectedResources::ProtectedResources (const juce::File& packFile, PackIdentity identityToUse)
    : identity (std::move (identityToUse))
{
    try
    {
        load (packFile);
    }
    catch (const std::runtime_error& e)
    {
        // Format and authentication failures: the store stays failed for good.
        errorText = e.what();
        // loadIndex fills the map and the folder set entry by entry, so a bad entry late in the
        // index leaves earlier ones behind. They are cleared here, so that no partly loaded pack
        // can be seen.
        entryMap.clear();
        folderSet.clear();
        file.reset();
        dataStart = 0;
        juce::Logger::writeToLog (errorText);
    }
}

void ProtectedResources::load (const juce::File& packFile)
{
    const auto sizeOnDisk = packFile.getSize();

    // JUCE gives size 0 for a missing file, so this test covers absent packs as well as truncated
    // and oversized ones.
    if (sizeOnDisk < static_cast<juce::int64> (pack::headerBytes) || sizeOnDisk > pack::maxFileBytes)
        fail ("Protected resources are missing or damaged");

    file = std::make_unique<PackFile> (packFile);
    const auto length = file->size();
    std::uint8_t header[pack::headerBytes] {};

    // The file may have changed since its size was read: from here on only
    // the length it was opened with counts, and every read must come back
    // whole.
    if (! file->isOpen() || length < static_cast<std::int64_t> (pack::headerBytes) || length > pack::maxFileBytes
        || ! file->readAt (0, header, sizeof (header)) || std::memcmp (header, pack::magic.data(), pack::magic.size()) != 0)
        fail ("Protected resource integrity check failed");

    // The digests are compared as text, so expectedDigest must use the same letter case as
    // pack::toHex.
    if (wholeFileDigest (*file) != identity.expectedDigest)
        fail ("Protected resource integrity check failed");

    const auto* bytes = header;
    const auto indexBytes = static_cast<std::int64_t> (juce::ByteOrder::littleEndianInt (bytes + pack::indexBytesOffset));
    const auto available = length - static_cast<std::int64_t> (pack::headerBytes);

    // The length is checked before it sizes a buffer. Index and data area share the bytes after
    // the header, so the index can be no longer than those.
    if (indexBytes < 1 || indexBytes > pack::maxIndexBytes || indexBytes > available)
        fail ("Invalid resource index");

    PackCipher::Nonce nonce;
    PackCipher::Tag tag;
    std::memcpy (nonce.data(), bytes + pack::indexNonceOffset, nonce.size());
    std::memcpy (tag.data(), bytes + pack::indexTagOffset, tag.size());

    std::vector<std::uint8_t> sealedIndex (static_cast<std::size_t> (indexBytes));

    if (! file->readAt (static_cast<std::int64_t> (pack::headerBytes), sealedIndex.data(), sealedIndex.size()))
        fail ("Protected resource integrity check failed");

    // The product text goes into the additional data, which ties the sealed index to its product.
    const auto plainIndex = PackCipher::decrypt (identity.key, sealedIndex.data(), indexBytes, nonce, tag,
                                                 pack::indexAdditionalData (identity.product.toStdString()));

    const auto* indexText = static_cast<const char*> (plainIndex.getData());

    // Both checks must come before the parse below, which recurses on this text.
    if (! juce::CharPointer_UTF8::isValidString (indexText, static_cast<int> (plainIndex.getSize()))
        || ! nestingWithin (indexText, plainIndex.getSize(), 8))
        fail ("Invalid resource index");

    juce::var index;

    if (juce::JSON::parse (juce::String::fromUTF8 (indexText, static_cast<int> (plainIndex.getSize())), index).failed())
        fail ("Invalid resource index");

    // Entry offsets count from the first byte after the sealed index. What is left of the file
    // from there is the data area that the entries must fill.
    dataStart = static_cast<std::int64_t> (pack::headerBytes) + indexBytes;
    loadIndex (index, available - indexBytes);
}

void ProtectedResources::loadIndex (const juce::var& index, std::int64_t dataLength)
{
    // getArray gives nullptr when the value is missing or not an array, so the null test below has
    // to precede any use of the list.
    const auto* list = index["entries"].getArray();

    if (integer (index["version"]) != pack::indexVersion)
        fail ("Invalid resource index");

    if (index["product"].toString() != identity.product || list == nullptr || list->isEmpty())
        fail ("Invalid resource index");

    if (static_cast<std::size_t> (list->size()) > pack::maxEntries)
        fail ("Invalid resource index");

    // Total size of the entries accepted so far, and also the one offset the next entry may have.
    // Sizes of 100 and 50 require offsets 0 and 100 and a data area of 150 bytes.
    std::int64_t runningSum = 0;

    for (const auto& element : *list)
    {
        const auto path = element["path"].toString();
        const auto offset = integer (element["offset"]);
        const auto bytes = integer (element["bytes"]);
        const auto plainBytes = integer (element["plainBytes"]);
        const auto compression = element["compression"].toString();

        // A repeated path is refused here because emplace would quietly keep the first entry and
        // drop the second.
        if (! pack::isSafeEntryPath (path.toStdString()) || entryMap.count (path) != 0)
            fail ("Invalid resource entry");

        const bool deflate = compression == juce::String (pack::compressionDeflate.data());
        const bool stored = compression == juce::String (pack::compressionNone.data());

        // The remaining space is found by subtraction, since adding an unchecked size to an offset
        // could overflow. A stored entry is not inflated, so its two sizes must agree.
        if (offset < 0 || bytes < 1 || bytes > pack::maxEntryBytes || offset != runningSum || offset > dataLength
            || dataLength - runningSum < bytes || plainBytes < 1 || plainBytes > pack::maxEntryBytes
            || ! (deflate || stored) || (stored && plainBytes != bytes))
            fail ("Invalid resource entry");

        Entry entry;
        entry.offset = offset;
        entry.bytes = bytes;
        entry.plainBytes = plainBytes;
        entry.deflate = deflate;
        entry.nonce = decodeHex<pack::nonceBytes> (element["nonce"].toString());
        entry.tag = decodeHex<pack::tagBytes> (element["tag"].toString());
        entry.sha256 = element["sha256"].toString();
        // Called only for its check of the text; the decoded bytes are dropped and the entry keeps
        // its digest as text.
        PackCipher::hex (entry.sha256, pack::digestBytes);

        entryMap.emplace (path, std::move (entry));

        // Walks up the path one slash at a time: "presets/bass/a.xml" adds "presets/bass" and then
        // "presets". The set absorbs folders that sibling entries have already added.
        for (auto slash = path.lastIndexOfChar ('/'); slash > 0; slash = path.substring (0, slash).lastIndexOfChar ('/'))
            folderSet.insert (path.substring (0, slash));

        runningSum += bytes;
    }

    // Bytes after the last entry belong to nothing in the index, so they fail the pack.
    if (runningSum != dataLength)
        fail ("Unexpected resource payload");
}

// The pointer leads into entryMap, which stays as it is after construction, so it is valid as long
// as the store lives.
const ProtectedResources::Entry* ProtectedResources::find (const juce::String& path) const
{
    const auto it = entryMap.find (path);
    return it != entryMap.end() ? &it->second : nullptr;
}

juce::MemoryBlock ProtectedResources::read (const juce::String& path) const
{
    const auto* entry = find (path);

    if (entry == nullptr || file == nullptr)
        fail ("Resource not found");

    // Path and plain size are part of the additional data, so one entry's sealed bytes cannot pass
    // for those of another path.
    auto content = PackEntryReader (*file, dataStart, identity.key)
                       .read (*entry, pack::entryAdditionalData (identity.product.toStdString(), path.toStdString(),
                                                                 entry->plainBytes));

    // Reached only when the read did not throw. Relaxed order is enough because no other data
    // depends on the counter.
    readCount.fetch_add (1, std::memory_order_relaxed);
    return content;
}
} // namespace marlume::resources
