#pragma once

#include <cstdint>

namespace marlume::arp
{
/** How the generative arpeggiator keeps lanes after their keys are released
    ("nuvra_arp_latch_mode"). */
enum class LatchMode : std::uint8_t
{
    off = 0,    // the held lanes drive the pattern
    on = 1,     // the first chord into an empty latch is kept; later keys are ignored until it empties
    add = 2,    // every note-on adds a latched lane, up to 16
    replace = 3 // the first key of a new chord replaces the latched lanes
};
} // namespace marlume::arp
