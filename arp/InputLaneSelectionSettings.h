#pragma once

#include <cstdint>

namespace marlume::arp
{
/** How the generative arpeggiator reduces its input lanes (held or latched)
    to the ones that drive the pattern. The seed of the random orders travels
    beside it. */
struct InputLaneSelectionSettings
{
    bool voicingMode = false;           // false: candidates in sorted order ("Preserve"), true: in played order
    std::uint8_t duplicateHandling = 0; // 0 keep, 1 merge exact MIDI notes, 2 merge pitch classes
    std::uint8_t lanePriority = 3;      // 0 random, 1 lowest, 2 highest, 3 outer voices, 4 played order, 5 velocity
    std::int32_t maxLanes = 8;          // 1..16

    friend bool operator== (const InputLaneSelectionSettings&, const InputLaneSelectionSettings&) = default;
};
} // namespace marlume::arp
