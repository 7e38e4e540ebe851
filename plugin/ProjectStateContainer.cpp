/*
 * Packs one plug-in state, an XML block plus opaque chunks, into a single little-endian run of
 * bytes and unpacks it again. The writer puts a fixed header first and then the payloads, each
 * chunk behind its own size. The reader walks the same order with a cursor that refuses any
 * request larger than what is left. A bad header or XML block fails the whole read, while a bad
 * chunk only ends the chunk list.
 */
#include "plugin/ProjectStateContainer.h"

#include <algorithm>
#include <cstring>

namespace marlume::presets
{
namespace
{
void appendInt32 (juce::MemoryBlock& block, juce::int32 value)
{
    const auto littleEndian = juce::ByteOrder::swapIfBigEndian (static_cast<juce::uint32> (value));
    block.append (&littleEndian, sizeof (littleEndian));
}

/** A bounds-checked cursor over the caller's bytes. */
class ByteReader
{
public:
    // Borrows the bytes, which must outlive the reader.
    ByteReader (const void* data, size_t size) noexcept
        : bytes (static_cast<const std::uint8_t*> (data)), total (size) {}

    // Cannot wrap below zero: position moves only after a size check, so it stays at or under
    // total.
    size_t remaining() const noexcept { return total - position; }

    bool readInt32 (juce::int32& out) noexcept
    {
        if (remaining() < 4)
            return false;

        out = static_cast<juce::int32> (juce::ByteOrder::littleEndianInt (bytes + position));
        position += 4;
        return true;
    }

    bool readBlock (size_t size, juce::MemoryBlock& out)
    {
        if (remaining() < size)
            return false;

        out.replaceAll (bytes + position, size);
        position += size;
        return true;
    }

private:
    const std::uint8_t* bytes;
    size_t total;
    size_t position = 0;
};
} // namespace

void ProjectStateContainer::write (const juce::MemoryBlock& xmlData,
                                   const std::vector<juce::MemoryBlock>& chunks,
                                   juce::MemoryBlock& destination)
{
    // Chunks past the limit are dropped, since read() rejects a count above it.
    const auto chunkCount = static_cast<int> (std::min<size_t> (chunks.size(), maximumChunks));

    size_t total = headerSize + xmlData.getSize();
    for (int i = 0; i < chunkCount; ++i)
        total += 4 + chunks[(size_t) i].getSize();

    destination.reset();
    destination.ensureSize (total);
    destination.setSize (0);

    appendInt32 (destination, static_cast<juce::int32> (magic));
    appendInt32 (destination, version);
    appendInt32 (destination, static_cast<juce::int32> (xmlData.getSize()));
    appendInt32 (destination, chunkCount);
    destination.append (xmlData.getData(), xmlData.getSize());

    for (int i = 0; i < chunkCount; ++i)
    {
        const auto& chunk = chunks[(size_t) i];
        appendInt32 (destination, static_cast<juce::int32> (chunk.getSize()));
        destination.append (chunk.getData(), chunk.getSize());
    }
}

bool ProjectStateContainer::read (const void* data, int size,
                                  juce::MemoryBlock& xmlData,
                                  std::vector<juce::MemoryBlock>& chunks)
{
    xmlData.reset();
    chunks.clear();

    // Also turns away a negative size, which the cast to size_t below would make huge. With 16
    // bytes present the four header reads cannot fail, so their results go unchecked.
    if (data == nullptr || size < headerSize)
        return false;

    ByteReader reader (data, static_cast<size_t> (size));
    juce::int32 storedMagic = 0, storedVersion = 0, xmlSize = 0, chunkCount = 0;
    reader.readInt32 (storedMagic);
    reader.readInt32 (storedVersion);
    reader.readInt32 (xmlSize);
    reader.readInt32 (chunkCount);

    if (static_cast<juce::uint32> (storedMagic) != magic || storedVersion != version)
        return false;

    // The unsigned compare covers both ends: a count of -1 becomes 4294967295 and fails just as 17
    // does. Both outputs are still empty when this returns false.
    if (xmlSize < 1
        || static_cast<juce::uint32> (chunkCount) > static_cast<juce::uint32> (maximumChunks)
        || reader.remaining() < static_cast<size_t> (xmlSize))
        return false;

    if (! reader.readBlock (static_cast<size_t> (xmlSize), xmlData))
        return false;

    chunks.reserve (static_cast<size_t> (chunkCount));

    for (int i = 0; i < chunkCount; ++i)
    {
        juce::int32 chunkSize = 0;
        // Without a usable size the start of the next chunk is unknown, so reading stops instead
        // of skipping ahead.
        if (! reader.readInt32 (chunkSize)
            || chunkSize < 1 || chunkSize > maximumChunkSize
            || reader.remaining() < static_cast<size_t> (chunkSize))
            break;

        juce::MemoryBlock chunk;
        if (! reader.readBlock (static_cast<size_t> (chunkSize), chunk))
            break;

        chunks.push_back (std::move (chunk));
    }

    return true;
}
} // namespace marlume::presets
