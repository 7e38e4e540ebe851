#pragma once

#include "fx/FxSlotSnapshot.h"
#include "fx/ParallelFxSettings.h"

#include <array>
#include <cstdint>
#include <vector>

namespace marlume::fx
{
/** The whole arrangement of the rack as one value: what the processor hands
    the rack engine on the message thread, built from the state tree on every
    rack edit and timer tick. The engine compares it with the chain it runs
    and publishes only what changed. */
struct FxRackLayout
{
    static constexpr int maxSlots = 16;

    std::array<FxSlotSnapshot, maxSlots> slots; ///< the first `count` are the active slots in chain order
    std::uint8_t count = 0;
    bool rackBypass = false;
    ParallelFxSettings parallel;

    /** Builds a layout from the active slots in chain order (as read from the
        tree, with any bypass mirroring already applied). Takes the longest
        valid prefix: it stops at the first entry that is empty, has a slot
        number outside 1 to 16, a generation of 0 or below or an empty
        instance id, repeats a slot number already taken, or would be a
        seventeenth entry. For a repaired rack that is the whole chain.
        The parallel settings are stored sanitised. Message thread. */
    static FxRackLayout fromOrderedSlots (const std::vector<FxSlotSnapshot>& orderedSlots,
                                          bool rackBypass,
                                          const ParallelFxSettings& parallel);
};
} // namespace marlume::fx
