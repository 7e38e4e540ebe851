#pragma once

#include "fx/FxSlotIdentity.h"
#include "fx/FxSlotSnapshot.h"

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

namespace marlume::fx
{
class RackEffectProcessor;

/**
    One rack slot's two homes for effect instances. A slot holds at most one
    serving lane (in the published chain) and one retiring lane (dropped by a
    publication, ringing out or waiting to be freed), so an effect can be
    replaced while its predecessor's tail still sounds.

    A lane's life: free -> serving (installed by a publication) -> retiring
    (`retireSerial` set, `released` false) -> released (the audio thread holds
    no reference any more) -> free (deleted once the audio thread has
    acknowledged the publication that retired it).

    Threads: every field but `released` belongs to the message thread;
    `released` is also stored by the audio thread when it ends or skips a tail.
*/
class FxRackSlot
{
public:
    struct Lane
    {
        std::unique_ptr<RackEffectProcessor> processor;
        FxSlotIdentity identity;
        juce::String effectType;
        std::uint64_t seed = 0;
        std::uint64_t retireSerial = 0; ///< 0 while serving; else the serial of the publication that dropped it
        std::atomic<bool> released{true};

        /** Message thread: deletes the processor and frees the lane. */
        void clear() noexcept;
    };

    FxRackSlot();
    ~FxRackSlot();

    /** The serving lane (0 or 1, lane 0 first) whose effect is the one the
        slot snapshot names: same identity, type and seed; -1 when none. */
    int findMatchingLane (const FxSlotSnapshot& slot) const;

    /** Message thread: frees retiring lanes whose publication the audio
        thread has acknowledged and whose processor it released. */
    void collectRetired (std::uint64_t acknowledgedSerial) noexcept;

    std::array<Lane, 2> lanes;
};
} // namespace marlume::fx
