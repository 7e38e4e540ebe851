#pragma once

#include <array>
#include <cstdint>

namespace marlume::fx
{
/** Up to 512 short MIDI events of one block, copied for the rack. */
struct RackMidiEvent
{
    std::array<std::uint8_t, 3> bytes {};
    std::int64_t reserved0 = 0;
    std::int64_t reserved1 = 0;
    std::uint32_t sequence = 0;
    std::int32_t sampleOffset = 0;
    std::int32_t sourceSampleOffset = 0;
    std::uint8_t size = 0;
};

struct RackMidiEventBlock
{
    static constexpr int capacity = 512;

    std::array<RackMidiEvent, capacity> events {};
    std::uint16_t count = 0;
    std::uint16_t dropped = 0;
};
} // namespace marlume::fx
