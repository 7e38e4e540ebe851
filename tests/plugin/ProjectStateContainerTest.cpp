/*
 * Pins down the byte layout that ProjectStateContainer writes and how its reader treats damaged
 * input. A container is a 16-byte header (four magic bytes, then version, XML size and chunk count
 * as little-endian ints), the XML, then the chunks, each behind a 4-byte size. The tests patch
 * single fields of a good container at offsets worked out from that layout: a bad header fails the
 * whole read, while a bad chunk just ends the chunk list.
 */
#include "plugin/ProjectStateContainer.h"

#include <gtest/gtest.h>

using marlume::presets::ProjectStateContainer;

namespace
{
juce::MemoryBlock bytesOf (std::initializer_list<int> values)
{
    juce::MemoryBlock block;
    for (auto v : values)
    {
        const auto byte = (std::uint8_t) v;
        block.append (&byte, 1);
    }
    return block;
}

juce::MemoryBlock filled (size_t size, std::uint8_t value)
{
    juce::MemoryBlock block (size);
    block.fillWith (value);
    return block;
}

// Stores the low byte first on any machine, so a patched field has the byte order that read
// expects.
void writeInt (juce::MemoryBlock& block, size_t offset, juce::int32 value)
{
    const auto little = juce::ByteOrder::swapIfBigEndian ((juce::uint32) value);
    block.copyFrom (&little, (int) offset, 4);
}
} // namespace

TEST (ProjectStateContainer, WritesHeaderAsStoredBytes)
{
    juce::MemoryBlock out;
    ProjectStateContainer::write (bytesOf ({ 1, 2, 3 }), { bytesOf ({ 9 }) }, out);

    // 24 bytes in all; the chunk's size field starts at 16 + 3 = 19 and its one data byte sits at
    // 23.
    ASSERT_EQ (out.getSize(), 16u + 3u + 4u + 1u);
    const auto* b = static_cast<const std::uint8_t*> (out.getData());
    EXPECT_EQ (b[0], 0x48); EXPECT_EQ (b[1], 0x4C); EXPECT_EQ (b[2], 0x52); EXPECT_EQ (b[3], 0x4D);
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (b + 4), 1u);
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (b + 8), 3u);
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (b + 12), 1u);
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (b + 19), 1u);
    EXPECT_EQ (b[23], 9);
}

TEST (ProjectStateContainer, RoundTripKeepsAtMostSixteenChunks)
{
    std::vector<juce::MemoryBlock> chunks;
    // Chunk i holds i + 1 bytes of value i, so no two are alike and a lost or reordered chunk
    // shows up below.
    for (int i = 0; i < 20; ++i)
        chunks.push_back (filled ((size_t) i + 1, (std::uint8_t) i));

    juce::MemoryBlock out;
    ProjectStateContainer::write (filled (100, 0x41), chunks, out);

    juce::MemoryBlock xml;
    std::vector<juce::MemoryBlock> read;
    ASSERT_TRUE (ProjectStateContainer::read (out.getData(), (int) out.getSize(), xml, read));
    EXPECT_EQ (xml, filled (100, 0x41));
    ASSERT_EQ (read.size(), 16u);
    for (size_t i = 0; i < read.size(); ++i)
        EXPECT_EQ (read[i], chunks[i]);
}

TEST (ProjectStateContainer, RejectsMalformedHeaders)
{
    juce::MemoryBlock valid;
    ProjectStateContainer::write (filled (8, 0x41), { filled (4, 1) }, valid);

    // A case changes one field of a valid container, so a rejection can be traced to that field.
    struct Case { const char* name; size_t offset; juce::int32 value; };
    const Case cases[] {
        { "wrong magic", 0, 0x12345678 },
        { "version 2", 4, 2 },
        { "version 0", 4, 0 },
        { "xml size 0", 8, 0 },
        { "negative xml size", 8, -5 },
        { "xml larger than data", 8, 1000 },
        { "chunk count 17", 12, 17 },
        { "negative chunk count", 12, -1 },
    };

    for (const auto& c : cases)
    {
        auto bytes = valid;
        writeInt (bytes, c.offset, c.value);
        juce::MemoryBlock xml;
        std::vector<juce::MemoryBlock> chunks;
        EXPECT_FALSE (ProjectStateContainer::read (bytes.getData(), (int) bytes.getSize(), xml, chunks)) << c.name;
        EXPECT_TRUE (chunks.empty()) << c.name;
    }

    juce::MemoryBlock xml;
    std::vector<juce::MemoryBlock> chunks;
    EXPECT_FALSE (ProjectStateContainer::read (nullptr, 100, xml, chunks));
    // One byte short of the 16-byte header.
    EXPECT_FALSE (ProjectStateContainer::read (valid.getData(), 15, xml, chunks));
}

TEST (ProjectStateContainer, DamagedChunkEndsTheListButKeepsEarlierChunks)
{
    juce::MemoryBlock out;
    ProjectStateContainer::write (filled (8, 0x41), { filled (4, 1), filled (4, 2), filled (4, 3) }, out);

    // truncateTo 0 leaves the length alone, and a secondChunkSize of 4 rewrites the value already
    // there.
    struct Case { const char* name; juce::int32 secondChunkSize; size_t truncateTo; size_t expectedChunks; };
    const Case cases[] {
        { "second chunk size 0", 0, 0, 1 },
        { "second chunk over 8 MiB", 8 * 1024 * 1024 + 1, 0, 1 },
        { "second chunk longer than data", 400, 0, 1 },
        { "truncated inside third chunk", 4, 16 + 8 + 8 + 8 + 6, 2 },
        { "truncated inside first size", 4, 16 + 8 + 2, 0 },
    };

    for (const auto& c : cases)
    {
        auto bytes = out;
        // Offset 32 is the second size field: header 16, XML 8, first chunk 4 + 4. Patch before
        // cutting, since a block cut to 26 bytes has no offset 32.
        writeInt (bytes, 16 + 8 + 8, c.secondChunkSize);
        if (c.truncateTo > 0)
            bytes.setSize (c.truncateTo);

        juce::MemoryBlock xml;
        std::vector<juce::MemoryBlock> chunks;
        EXPECT_TRUE (ProjectStateContainer::read (bytes.getData(), (int) bytes.getSize(), xml, chunks)) << c.name;
        EXPECT_EQ (chunks.size(), c.expectedChunks) << c.name;
        if (! chunks.empty())
        {
            EXPECT_EQ (chunks[0], filled (4, 1)) << c.name;
        }
    }
}
