#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace marlume::presets
{
/**
    The bytes a host stores for one plug-in instance.

    Layout (all integers 32-bit signed little-endian):

        0   magic       0x4D524C48 ("MRLH", stored as 48 4C 52 4D)
        4   version     1
        8   xmlSize     size of the XML block, >= 1
        12  chunkCount  number of hold chunks, 0 to 16
        16  XML block   the state tree as JUCE binary XML ("VC2!" + length + text + NUL)
        ..  chunks      per chunk: a 4-byte size (1 to 8 MiB), then that many bytes

    Chunks follow one another without padding. Their contents are opaque here:
    the micro-grain effect makes and reads them.

    Reading never trusts a size: every length is checked against the bytes that
    remain before anything is allocated for it. Any thread; no shared state.
*/
struct ProjectStateContainer
{
    static constexpr juce::uint32 magic = 0x4D524C48;
    static constexpr int version = 1;
    static constexpr int headerSize = 16;
    static constexpr int maximumChunks = 16;
    static constexpr int maximumChunkSize = 8 * 1024 * 1024;

    /** Replaces the destination's content with a container holding the XML
        block and at most the first 16 chunks. */
    static void write (const juce::MemoryBlock& xmlData,
                       const std::vector<juce::MemoryBlock>& chunks,
                       juce::MemoryBlock& destination);

    /** True when the bytes hold a container header and a complete XML block.
        The chunks read are appended to the emptied vector; a damaged chunk ends
        the list, keeping the chunks before it. */
    static bool read (const void* data, int size,
                      juce::MemoryBlock& xmlData,
                      std::vector<juce::MemoryBlock>& chunks);
};
} // namespace marlume::presets
