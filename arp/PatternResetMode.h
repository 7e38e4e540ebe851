#pragma once

#include <cstdint>

namespace marlume::arp
{
/** When the generative pattern starts over ("nuvra_arp_pattern_reset_mode"). */
enum class PatternResetMode : std::uint8_t
{
    resetOnChord = 0, // at the first note-on of a block
    freeRun = 1,      // never on its own (transport events still restart it)
    legatoReset = 2,  // at the first note-on while no key is held
    barSync = 3       // on bar lines, loop wraps and position jumps
};
} // namespace marlume::arp
