/*
 * Copies an ordered slot list into a fixed-size layout, checking each entry against those already
 * accepted so that slot numbers stay distinct.
 */
#include "fx/FxRackLayout.h"

#include <algorithm>

namespace marlume::fx
{
FxRackLayout FxRackLayout::fromOrderedSlots (const std::vector<FxSlotSnapshot>& orderedSlots,
                                             bool rackBypass,
                                             const ParallelFxSettings& parallel)
{
    FxRackLayout layout;
    layout.rackBypass = rackBypass;
    layout.parallel = parallel.sanitised();

    for (const auto& slot : orderedSlots)
    {
        // The count test keeps the later write inside the array.
        const auto usable = slot.isActive() && slot.getIdentity().isValid() && layout.count < maxSlots;

        if (! usable)
            break;

        const auto taken = std::any_of (layout.slots.begin(), layout.slots.begin() + layout.count,
                                        [&] (const FxSlotSnapshot& entry) { return entry.slotId == slot.slotId; });

        // Slot ids 3, 5, 3, 7 give a count of 2, because the repeat also drops 7.
        if (taken)
            break;

        layout.slots[layout.count++] = slot;
    }

    return layout;
}
} // namespace marlume::fx
