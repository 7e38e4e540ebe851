#pragma once

#include <array>
#include <cstdint>

namespace marlume::fx
{

/** One short MIDI event handed to the FX rack. */
struct RackMidiEvent
{
    std::array<std::uint8_t, 3> bytes {};  // MIDI data; bytes beyond size are 0
    std::uint64_t reserved0 = 0;           // reserved, left 0 by the DSP engine
    std::uint64_t reserved1 = 0;
    std::uint32_t sequence = 0;            // running number across blocks, wraps at 2^32
    std::int32_t sampleOffset = 0;         // position in the block, at least 0
    std::int32_t sourceSampleOffset = 0;   // position as written by the DSP engine (equal to sampleOffset)
    std::uint8_t size = 0;                 // 1..3
};

/** The short MIDI events of one block for the FX rack: a fixed block built on
    the audio thread's stack, never allocated. Events beyond the capacity, and
    events without data, are counted in dropped (saturating) instead. */
struct RackMidiEventBlock
{
    static constexpr std::size_t capacity = 512;
    static constexpr std::uint16_t maximumDropped = 65535;

    std::array<RackMidiEvent, capacity> events {};
    std::uint16_t count = 0;    // valid events, 0..512
    std::uint16_t dropped = 0;  // events of this block not copied, saturating at 65,535
};

} // namespace marlume::fx
