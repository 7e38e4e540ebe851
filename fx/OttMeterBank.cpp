/*
 * Copies an OTT's meters out of its sequence-locked slot into a snapshot for the editor.
 */
#include "fx/OttMeterBank.h"

namespace marlume::fx
{
OttMeterBank::OttMeterBank() noexcept = default;

OttMeterSnapshot OttMeterBank::read (int slotId, std::int64_t expectedGeneration) const noexcept
{
    Values v;
    if (! tryRead (slotId, v, readAttempts))
        return {};

    // An expected generation of 0 or less skips this check and accepts any writer's values.
    if (expectedGeneration > 0 && expectedGeneration != v.generation)
        return {};

    OttMeterSnapshot s;
    s.generation = v.generation;
    s.slotId = slotId;
    s.values = v.values;
    s.active = v.active;
    return s;
}
} // namespace marlume::fx
