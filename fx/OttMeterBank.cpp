#include "fx/OttMeterBank.h"

namespace marlume::fx
{
namespace
{
constexpr auto relaxed = std::memory_order_relaxed;
} // namespace

OttMeterBank::AtomicSlot::AtomicSlot() noexcept
{
    const OttMeterSnapshot idle;
    for (size_t i = 0; i < values.size(); ++i)
        values[i].store (idle.values[i], relaxed);
}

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

    slot->sequence.fetch_add (1, relaxed);
    std::atomic_thread_fence (std::memory_order_release);
    return true;
}

void OttMeterBank::store (int slotId, const Values& v) noexcept
{
    auto* slot = slotFor (slotId);
    if (slot == nullptr)
        return;

    slot->generation.store (v.generation, relaxed);
    for (size_t i = 0; i < v.values.size(); ++i)
        slot->values[i].store (v.values[i], relaxed);
    slot->active.store (v.active, relaxed);
}

void OttMeterBank::endWrite (int slotId) noexcept
{
    if (auto* slot = slotFor (slotId))
        slot->sequence.fetch_add (1, std::memory_order_release);
}

void OttMeterBank::write (int slotId, const Values& values) noexcept
{
    if (! beginWrite (slotId))
        return;

    store (slotId, values);
    endWrite (slotId);
}

OttMeterSnapshot OttMeterBank::read (int slotId, std::int64_t expectedGeneration) const noexcept
{
    if (slotId < 1 || slotId > numSlots)
        return {};

    const auto& slot = slots[(size_t) (slotId - 1)];

    for (int attempt = 0; attempt < readAttempts; ++attempt)
    {
        const auto before = slot.sequence.load (std::memory_order_acquire);
        if ((before & 1) != 0)
            continue;

        OttMeterSnapshot s;
        s.generation = slot.generation.load (relaxed);
        for (size_t i = 0; i < s.values.size(); ++i)
            s.values[i] = slot.values[i].load (relaxed);
        s.active = slot.active.load (relaxed);

        std::atomic_thread_fence (std::memory_order_acquire);
        if (slot.sequence.load (relaxed) != before)
            continue;

        if (expectedGeneration > 0 && expectedGeneration != s.generation)
            return {};

        s.slotId = slotId;
        return s;
    }

    return {};
}
} // namespace marlume::fx
