#pragma once

#include "common/SequenceLockedSlotBank.h"

#include <array>
#include <cstdint>

namespace marlume::fx
{
/** One OTT's band meters as the editor reads them. The default is the empty
    snapshot a failed or refused read returns. */
struct OttMeterSnapshot
{
    static constexpr int numValues = 12;

    std::int64_t generation = 0;
    std::int32_t slotId = 0;
    /** Low, mid, high; per band: input level dB (floor -160), upward, downward and applied gain dB. */
    std::array<float, numValues> values { -160.0f, 0.0f, 0.0f, 0.0f, -160.0f, 0.0f, 0.0f, 0.0f, -160.0f, 0.0f, 0.0f, 0.0f };
    bool active = false; ///< the OTT is not bypassed
};

/**
    The OTT effects' band meters, one slot per rack slot (index = slot id - 1),
    under the same sequence protocol as MultimodeFilterTelemetryBank: a writer
    makes the slot's sequence odd, stores every field and makes it even
    again; a reader accepts a read whose two sequence loads are equal and
    even, tries 8 times and then answers the empty snapshot. Values are passed
    on as written.

    Threads: one writer per slot (the OTT in that slot, on the audio thread,
    while the rack's telemetry switch is on); readers on the message thread.
*/
/** The fields an OTT writes into its slot of the OttMeterBank. */
struct OttMeterValues
{
    std::int64_t generation = 0;
    std::array<float, OttMeterSnapshot::numValues> values = OttMeterSnapshot {}.values;
    bool active = false;
};

class OttMeterBank : private dsp::SequenceLockedSlotBank<OttMeterValues, 16>
{
    using Slots = dsp::SequenceLockedSlotBank<OttMeterValues, 16>;

public:
    using Values = OttMeterValues;

    using Slots::numSlots;
    static constexpr int readAttempts = 8;

    OttMeterBank() noexcept;

    /** Audio thread. The whole write protocol (write), or its halves for a
        writer that stores in pieces; a slot id outside 1..16 writes nothing. */
    using Slots::write;
    using Slots::beginWrite;
    using Slots::store;
    using Slots::endWrite;

    /** Message thread. */
    OttMeterSnapshot read (int slotId, std::int64_t expectedGeneration) const noexcept;
};
} // namespace marlume::fx
