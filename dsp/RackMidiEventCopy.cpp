/*
 * Copies short MIDI events into a fixed-size block. Constructing the writer restarts the block,
 * while the sequence number lives with the caller and runs on from block to block.
 */
#include "dsp/RackMidiEventCopy.h"

#include <algorithm>

namespace marlume::dsp
{

RackMidiEventWriter::RackMidiEventWriter (fx::RackMidiEventBlock& blockToFill, std::uint32_t& runningSequence) noexcept
    : block (blockToFill), sequence (runningSequence)
{
    block.count = 0;
    block.droppedCount = 0;
}

void RackMidiEventWriter::add (const std::uint8_t* data, int size, int samplePosition) noexcept
{
    if (size > 3)
        return;

    // The number is taken before the drop test, so dropped events leave gaps: if 7 is dropped, the
    // next stored event carries 8.
    const auto number = sequence++;

    if (data == nullptr || size <= 0 || block.count >= fx::RackMidiEventBlock::capacity)
    {
        if (block.droppedCount < fx::RackMidiEventBlock::maximumDropped)
            ++block.droppedCount;
        return;
    }

    auto& event = block.events[block.count++];
    // Entries are reused between blocks, so clearing first stops a 2-byte event from keeping an
    // old third byte.
    event = fx::RackMidiEvent {};
    std::copy (data, data + size, event.data.begin());
    event.numBytes = static_cast<std::uint8_t> (size);
    event.sequence = number;
    event.sampleOffset = std::max (0, samplePosition);
    event.sourceSampleOffset = event.sampleOffset;
}

void copyRackMidiEvents (const juce::MidiBuffer& midi, fx::RackMidiEventBlock& block, std::uint32_t& sequence) noexcept
{
    RackMidiEventWriter writer (block, sequence);

    for (const auto metadata : midi)
        writer.add (metadata.data, metadata.numBytes, metadata.samplePosition);
}

} // namespace marlume::dsp
