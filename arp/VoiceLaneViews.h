#pragma once

#include "arp/VoiceLane.h"

#include <array>

namespace marlume::arp
{
/** Fills sortedOrder and playedOrder with the active lanes among the slots,
    in slot order, then sorts them (by note, channel, playOrder and by
    playOrder) and cross-indexes them. Stable insertion sorts over at most 16
    entries; no allocation. */
void rebuildLaneViews (const std::array<VoiceLane, VoiceLaneCollection::capacity>& slots,
                       VoiceLaneCollection& sortedOrder,
                       VoiceLaneCollection& playedOrder) noexcept;

/** Numbers every lane of the two views of one lane set: sortedIndex is its
    position in sortedOrder and playedIndex its position in playedOrder, in
    both views. Lanes are matched by laneKey. */
void crossIndexLaneViews (VoiceLaneCollection& sortedOrder, VoiceLaneCollection& playedOrder) noexcept;
} // namespace marlume::arp
