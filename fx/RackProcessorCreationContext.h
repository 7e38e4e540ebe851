#pragma once

#include "fx/FxSlotIdentity.h"

#include <atomic>
#include <cstdint>

namespace marlume::fx
{
class MultimodeFilterTelemetryBank;
class OttMeterBank;

/** What a processor factory receives; the processor keeps a copy for its
    lifetime. The bank pointers and the telemetry switch belong to the rack
    engine, which outlives every processor it creates. */
struct RackProcessorCreationContext
{
    FxSlotIdentity identity;
    std::int32_t slotIndex = 0;            ///< slot id minus 1
    std::uint64_t seed = 0;                ///< the slot's random seed
    MultimodeFilterTelemetryBank* filterTelemetry = nullptr;
    OttMeterBank* ottMeters = nullptr;
    const std::atomic<bool>* telemetryEnabled = nullptr; ///< the rack's UI-telemetry switch

    /** A valid identity whose slot index is its slot id minus 1. */
    bool isConsistent() const noexcept { return identity.isValid() && slotIndex == identity.slotId - 1; }

    /** Audio thread: whether telemetry may be published now (no switch, or the switch on). */
    bool isTelemetryAllowed() const noexcept
    {
        return telemetryEnabled == nullptr || telemetryEnabled->load (std::memory_order_relaxed);
    }
};

/** What an editor factory receives: the slot's identity, copied whole. */
struct RackEditorCreationContext
{
    FxSlotIdentity identity;
};
} // namespace marlume::fx
