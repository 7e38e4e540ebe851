#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

namespace marlume::fx
{
/** Which effect instance a slot holds. The generation counts the instance
    changes of the slot and the id is drawn afresh with each change, so an
    identity told apart from the one a reader knew means a new instance, also
    across undo, save and restore. {0, 0, ""} is the empty identity that an
    operation returns when it did nothing. */
struct FxSlotIdentity
{
    std::int32_t slotId = 0;      ///< 1 to 16 when valid
    std::int64_t generation = 0;  ///< above 0 when valid
    juce::String instanceUuid;    ///< 32 lowercase hex digits; never empty when valid

    bool isValid() const noexcept
    {
        return slotId >= 1 && slotId <= 16 && generation > 0 && instanceUuid.isNotEmpty();
    }

    bool operator== (const FxSlotIdentity& other) const noexcept
    {
        return slotId == other.slotId && generation == other.generation && instanceUuid == other.instanceUuid;
    }
};
} // namespace marlume::fx
