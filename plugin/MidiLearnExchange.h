#pragma once

#include "plugin/MidiLearnRouteTable.h"
#include "common/SingleProducerRing.h"

#include <algorithm>
#include <atomic>
#include <cstdint>

namespace marlume::product
{
/**
    The audio-thread half of MIDI learn and the lock-free state it shares with
    the message thread.

    The audio thread calls handleController for every controller message of a
    block. It takes the armed manifest index (if any) with one exchange; a
    message that meets an armed index binds that index to the message's own
    channel and controller at once in the route table and reports the binding
    through the bind ring. Every message that now has a route reports its value
    (0 to 1) through the value ring. The audio thread never touches a parameter,
    a string or the heap: the message thread drains both rings in its timer,
    keeps the list of bindings, applies the values and rebuilds the table.

    Threads: handleController is the only audio-thread function; it is the
    single producer of both rings and the only writer of their write positions.
    Everything else is for the message thread, which is the single consumer.
    A full ring drops the newest record and counts it in getDroppedCount; a
    dropped learn still took effect in the route table until the next rebuild.
*/
class MidiLearnExchange
{
public:
    static constexpr std::size_t bindRingCapacity = 4096;
    static constexpr std::size_t valueRingCapacity = 8192;

    /** A binding learned on the audio thread: manifest index, channel 1 to 16, controller 0 to 127. */
    struct LearnedBinding
    {
        std::int32_t parameterIndex = -1;
        std::int32_t channel = 0;
        std::int32_t cc = -1;
    };

    /** A controller value for one manifest index, normalised to 0 to 1. */
    struct ControllerValue
    {
        std::int32_t parameterIndex = -1;
        float value = 0.0f;
    };

    static_assert (std::atomic<std::int32_t>::is_always_lock_free && std::atomic<bool>::is_always_lock_free
                       && std::atomic<std::uint64_t>::is_always_lock_free,
                   "the audio thread's atomics must never take a lock");

    MidiLearnExchange() = default;
    MidiLearnExchange (const MidiLearnExchange&) = delete;
    MidiLearnExchange& operator= (const MidiLearnExchange&) = delete;

    //==============================================================================
    /** Audio thread. One controller message: channel as the message gives it
        (1 to 16), controller number and 7-bit value; all three are clamped. */
    void handleController (int channel, int cc, int value) noexcept
    {
        const auto armed = armedIndex.exchange (-1, std::memory_order_acq_rel);
        channel = std::clamp (channel, 1, 16);
        cc = std::clamp (cc, 0, 127);

        std::int32_t target = MidiLearnRouteTable::noRoute;

        if (isValidIndex (armed))
        {
            routes.removeIndex (armed);
            routes.set (channel, cc, armed);
            pushOrCount (bindRing, LearnedBinding { armed, channel, cc });
            dirty.store (true, std::memory_order_release);
            target = armed;
        }
        else
        {
            target = routes.get (channel, cc);
            if (target < 0)
                target = routes.get (MidiLearnRouteTable::anyChannelRow, cc);
        }

        if (isValidIndex (target))
            pushOrCount (valueRing, ControllerValue { target, (float) std::clamp (value, 0, 127) / 127.0f });
    }

    //==============================================================================
    // Message thread.

    /** Arms a manifest index (-1 disarms); it replaces any armed index. */
    void arm (std::int32_t index) noexcept { armedIndex.store (index, std::memory_order_release); }
    std::int32_t getArmedIndex() const noexcept { return armedIndex.load (std::memory_order_acquire); }

    /** Disarms only when the given index is the armed one. */
    void disarmIfArmed (std::int32_t index) noexcept
    {
        auto expected = index;
        armedIndex.compare_exchange_strong (expected, -1, std::memory_order_acq_rel);
    }

    /** The number of learnable targets; indices at or above it are never routed. */
    void setManifestSize (std::uint32_t size) noexcept { manifestSize.store (size, std::memory_order_release); }
    std::uint32_t getManifestSize() const noexcept { return manifestSize.load (std::memory_order_acquire); }

    bool popBinding (LearnedBinding& binding) noexcept { return bindRing.pop (binding); }
    bool popValue (ControllerValue& value) noexcept { return valueRing.pop (value); }

    /** Empties both rings: everything published so far is forgotten. */
    void discardQueues() noexcept
    {
        bindRing.discardAll();
        valueRing.discardAll();
    }

    void markDirty() noexcept { dirty.store (true, std::memory_order_release); }
    void clearDirty() noexcept { dirty.store (false, std::memory_order_release); }
    bool isDirty() const noexcept { return dirty.load (std::memory_order_acquire); }

    /** Returns the dirty flag and clears it. */
    bool takeDirty() noexcept { return dirty.exchange (false, std::memory_order_acq_rel); }

    /** Any thread: records lost to full rings since construction. */
    std::uint64_t getDroppedCount() const noexcept { return dropped.load (std::memory_order_relaxed); }

    MidiLearnRouteTable& getRoutes() noexcept { return routes; }
    const MidiLearnRouteTable& getRoutes() const noexcept { return routes; }

private:
    bool isValidIndex (std::int32_t index) const noexcept
    {
        return index >= 0 && (std::uint32_t) index < manifestSize.load (std::memory_order_acquire);
    }

    template <typename Ring, typename Record>
    void pushOrCount (Ring& ring, const Record& record) noexcept
    {
        if (! ring.push (record))
            dropped.fetch_add (1, std::memory_order_relaxed);
    }

    MidiLearnRouteTable routes;
    SingleProducerRing<LearnedBinding, bindRingCapacity> bindRing { LearnedBinding {} };
    SingleProducerRing<ControllerValue, valueRingCapacity> valueRing { ControllerValue {} };
    std::atomic<std::int32_t> armedIndex { -1 };
    std::atomic<std::uint32_t> manifestSize { 0 };
    std::atomic<bool> dirty { false };
    std::atomic<std::uint64_t> dropped { 0 };
};
} // namespace marlume::product
