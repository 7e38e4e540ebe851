#include "fx/OttMeterBank.h"

namespace marlume::fx
{
OttMeterBank::OttMeterBank() noexcept = default;

OttMeterBank::AtomicSlot* OttMeterBank::slotFor (int slotId) noexcept
{
    return slotId >= 1 && slotId <= numSlots ? &slots[(size_t) (slotId - 1)] : nullptr;
}

bool OttMeterBank::beginWrite (int slotId) noexcept
{
    auto* slot = slotFor (slotId);
    if (slot == nullptr)
        return false;

    slot->beginWrite();
    return true;
}

void OttMeterBank::store (int slotId, const Values& values) noexcept
{
    if (auto* slot = slotFor (slotId))
        slot->store (values);
}

void OttMeterBank::endWrite (int slotId) noexcept
{
    if (auto* slot = slotFor (slotId))
        slot->endWrite();
}

void OttMeterBank::write (int slotId, const Values& values) noexcept
{
    if (auto* slot = slotFor (slotId))
        slot->write (values);
}

OttMeterSnapshot OttMeterBank::read (int slotId, std::int64_t expectedGeneration) const noexcept
{
    if (slotId < 1 || slotId > numSlots)
        return {};

    Values v;
    if (! slots[(size_t) (slotId - 1)].tryRead (v, readAttempts))
        return {};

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
