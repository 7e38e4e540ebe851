#pragma once

#include <array>
#include <cstdint>

namespace marlume::fx
{
/** One short MIDI event as the rack carries it. The DSP engine fills the
    bytes, the sequence and the two offsets; the rack engine fills the
    timeline and beat positions when it queues the event. */
struct RackMidiEvent
{
    std::array<std::uint8_t, 3> data {};   ///< MIDI bytes; bytes beyond numBytes are 0
    std::int64_t timelinePosition = 0;     ///< host timeline sample when the host reports one, else the rack's counter
    double ppqPosition = 0.0;              ///< the block's ppqPosition plus the offset in quarter notes
    std::uint32_t sequence = 0;            ///< running number across blocks, wraps at 2^32
    std::int32_t sampleOffset = 0;         ///< position in the block (or chunk) the receiving effect sees
    std::int32_t sourceSampleOffset = 0;   ///< position in the block the event arrived in
    std::uint8_t numBytes = 0;             ///< 1..3
    std::uint8_t hasPpqPosition = 0;       ///< copy of the block's hasPpqPosition
};

/** The short MIDI events of one block for the FX rack: a fixed block built on
    the audio thread, never allocated. Events beyond the capacity, and events
    without data, are counted in droppedCount (saturating) instead. */
struct RackMidiEventBlock
{
    static constexpr std::size_t capacity = 512;
    static constexpr std::uint16_t maximumDropped = 65535;

    std::array<RackMidiEvent, capacity> events {};
    std::uint16_t count = 0;        ///< valid events, 0..512
    std::uint16_t droppedCount = 0; ///< events of this block not copied, saturating at 65,535
};
} // namespace marlume::fx
