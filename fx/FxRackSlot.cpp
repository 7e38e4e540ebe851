/*
 * Matches a slot snapshot against the lanes still serving, and frees retired lanes once both the
 * acknowledged serial and the release flag allow it.
 */
#include "fx/FxRackSlot.h"

#include "fx/RackEffectProcessor.h"

namespace marlume::fx
{
void FxRackSlot::Lane::clear() noexcept
{
    processor.reset();
    identity = {};
    effectType = {};
    seed = 0;
    retireSerial = 0;
    released.store (true, std::memory_order_release);
}

FxRackSlot::FxRackSlot() = default;
FxRackSlot::~FxRackSlot() = default;

int FxRackSlot::findMatchingLane (const FxSlotSnapshot& slot) const
{
    for (int index = 0; index < 2; ++index)
    {
        const auto& lane = lanes[(size_t)index];
        if (lane.processor != nullptr && lane.retireSerial == 0 && lane.identity == slot.getIdentity() && lane.effectType == slot.type && lane.seed == (std::uint64_t)slot.seed)
            return index;
    }

    return -1;
}

void FxRackSlot::collectRetired (std::uint64_t acknowledgedSerial) noexcept
{
    // Serial 0 marks a serving lane, so it is skipped. With acknowledgedSerial 7, a released lane
    // retired at 7 is freed and one retired at 8 stays.
    for (auto& lane : lanes)
        if (lane.processor != nullptr && lane.retireSerial != 0 && lane.retireSerial <= acknowledgedSerial && lane.released.load (std::memory_order_acquire))
            lane.clear();
}
} // namespace marlume::fx
