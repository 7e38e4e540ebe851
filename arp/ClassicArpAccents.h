#pragma once

#include <array>
#include <cstdint>

namespace marlume::arp::classic
{
/**
    The classic arpeggiator's accent pattern (MIDI velocities). Step s (1 to 32) starts
    with the velocity accents[(s - 1) % 8]; the parameter defaults, the state migration and
    the step editor all read this one table.
*/
inline constexpr std::array<std::int32_t, 8> accents { 110, 62, 83, 48, 98, 58, 75, 40 };
} // namespace marlume::arp::classic
