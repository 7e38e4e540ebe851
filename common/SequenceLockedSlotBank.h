#pragma once

#include "common/SequenceLockedSlot.h"

#include <array>

namespace marlume::dsp
{
/**
    A fixed row of SequenceLockedSlots addressed by a 1-based slot id (a rack
    slot's number): the write protocol and the reader's bounded tries of
    SequenceLockedSlot, with an id outside 1..numSlots writing nothing and
    reading nothing.

    Threads: one writer per slot at a time; any number of readers. No locks,
    no allocation.
*/
template <typename Value, int NumSlots>
class SequenceLockedSlotBank
{
public:
    static constexpr int numSlots = NumSlots;

    /** Writer. The whole write protocol. */
    void write (int slotId, const Value& value) noexcept
    {
        if (auto* slot = slotFor (slotId))
            slot->write (value);
    }

    /** Writer. The halves of write, for a writer that stores in pieces;
        beginWrite answers whether the id names a slot. */
    bool beginWrite (int slotId) noexcept
    {
        auto* slot = slotFor (slotId);
        if (slot == nullptr)
            return false;

        slot->beginWrite();
        return true;
    }

    void store (int slotId, const Value& value) noexcept
    {
        if (auto* slot = slotFor (slotId))
            slot->store (value);
    }

    void endWrite (int slotId) noexcept
    {
        if (auto* slot = slotFor (slotId))
            slot->endWrite();
    }

    /** Writer. What the slot holds now (see SequenceLockedSlot::peek); the
        default value for an id outside the row. */
    Value peek (int slotId) const noexcept
    {
        const auto* slot = slotFor (slotId);
        return slot != nullptr ? slot->peek() : Value {};
    }

    /** Reader. A consistent value within attempts, or false (result untouched). */
    bool tryRead (int slotId, Value& result, int attempts) const noexcept
    {
        const auto* slot = slotFor (slotId);
        return slot != nullptr && slot->tryRead (result, attempts);
    }

private:
    using Slot = SequenceLockedSlot<Value>;

    Slot* slotFor (int slotId) noexcept { return slotId >= 1 && slotId <= numSlots ? &slots[(size_t) (slotId - 1)] : nullptr; }

    const Slot* slotFor (int slotId) const noexcept
    {
        return slotId >= 1 && slotId <= numSlots ? &slots[(size_t) (slotId - 1)] : nullptr;
    }

    std::array<Slot, (size_t) NumSlots> slots;
};
} // namespace marlume::dsp
