#pragma once

#include "arp/InputLaneSelectionSettings.h"
#include "arp/VoiceLane.h"

#include <cstdint>

namespace marlume::arp
{
/**
    Chooses which input lanes drive the generative pattern: at most
    maxLanes of them, optionally one per MIDI note or per pitch class,
    ranked by one of six priorities.

    The random orders ("Random", and the inner voices of "Outer Voices") rank
    lanes by a seeded hash of each lane's velocity, note, channel and position
    in the input's played view, so the same input and seed choose the same
    lanes in every block, whatever their laneKeys.

    The published views keep the input's sorted and played orders; the
    priority only decides which lanes are in them. Audio thread only; works
    on local copies of at most 16 lanes, no allocation.
*/
class InputLaneSelector
{
public:
    void reset() noexcept;

    void update (const VoiceLaneCollection& sortedIn,
                 const VoiceLaneCollection& playedIn,
                 const InputLaneSelectionSettings& settings,
                 std::uint32_t seed) noexcept;

    const VoiceLaneCollection& getSortedOrder() const noexcept { return sortedOrder; }
    const VoiceLaneCollection& getPlayedOrder() const noexcept { return playedOrder; }
    int getSelectedLaneCount() const noexcept { return sortedOrder.count; }

    /** The rank of a lane in the random orders (a SplitMix64 finaliser). */
    static std::uint64_t hashLane (const VoiceLane& lane, std::uint32_t seed) noexcept;

private:
    VoiceLaneCollection sortedOrder;
    VoiceLaneCollection playedOrder;
};
} // namespace marlume::arp
