#pragma once

#include "fx/RackHostContext.h"
#include "fx/RackMidiEventBlock.h"

#include <array>
#include <cstdint>

namespace marlume::fx
{
/** What one chain position receives per block (or chunk), filled by the rack
    engine. The host context is the first member, so a block context can be
    read as a host context. */
struct RackBlockContext
{
    RackHostContext host {};
    std::array<RackMidiEvent, RackMidiEventBlock::capacity> events {};
    std::uint16_t eventCount = 0;
    std::uint16_t droppedEventCount = 0;     ///< events due here that did not fit, saturating at 65,535
    std::int32_t latencyOffsetSamples = 0;   ///< latency of everything ahead of this effect in its chain or lane
    std::uint64_t chainSerial = 0;           ///< serial of the chain snapshot being processed
};
} // namespace marlume::fx
