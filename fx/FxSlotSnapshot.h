#pragma once

#include "fx/FxSlotIdentity.h"
#include "fx/ParallelFxBranch.h"

#include <juce_core/juce_core.h>

#include <cstdint>

namespace marlume::fx
{
/** A plain copy of one "fx_slot" node of the rack tree, read with the
    absent-values of the tree format. A default-constructed snapshot is an
    empty slot with slot number 0. */
struct FxSlotSnapshot
{
    std::int32_t slotId = 0;
    std::int64_t generation = 0;
    juce::String instanceUuid;
    juce::String type { "none" }; ///< registry effect id, or "none"
    std::int32_t order = -1;      ///< chain position, 0 first; -1 for an empty slot
    bool bypass = false;
    bool collapse = false;
    std::int64_t seed = 0;        ///< seed of the effect's random generators; 0: none chosen
    ParallelFxBranch branch = ParallelFxBranch::A;

    /** Holds an effect: the type is neither empty nor "none" (case-sensitive). */
    bool isActive() const noexcept { return type.isNotEmpty() && type != "none"; }

    FxSlotIdentity getIdentity() const { return { slotId, generation, instanceUuid }; }
};
} // namespace marlume::fx
