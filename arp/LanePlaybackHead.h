#pragma once

#include "arp/VoiceLane.h"

#include <cstdint>

namespace marlume::arp
{
/** Where one lane's clone of the source pattern stands. */
struct LanePlaybackHead
{
    VoiceLane lane{};                    // copy of the lane it plays
    double sourcePosition = 0.0;         // in source beats, not wrapped
    double playbackRate = 1.0;           // pitch ratio of the lane's note to the original key
    double effectivePlaybackRate = 1.0;  // speed through the pattern
    std::int64_t nextSamplePosition = 0; // transport sample from which the head continues
    bool active = false;
};
} // namespace marlume::arp
