#pragma once

#include "arp/ScheduledMidiBlock.h"
#include "arp/transport/TransportSnapshot.h"
#include "common/UnclearedStorage.h"

#include <array>
#include <atomic>
#include <cstdint>

namespace marlume::arp
{
/**
    The generative arpeggiator's notes for the editor's particle view: a
    single-producer, single-consumer ring of 16,384 events from the audio
    thread to the message thread, without locks.

    Each side owns one counter, on its own cache line; the counters only
    grow (modulo 2^32) and the ring holds their difference. The producer
    writes an entry and then publishes writeCount (release); the consumer
    copies an entry and then publishes readCount (release); each reads the
    other's counter with acquire ordering. A full ring drops new events and
    counts them; the audio thread never waits and never overwrites.

    The consumer switches posting on and off through the epoch: odd while
    the view is shown, even while it is hidden, advanced by one at every
    change, so each shown period has its own epoch and events left over from
    an earlier one can be told apart. With an even epoch the producer posts
    nothing. Offline rendering posts a single clear event and nothing else.
    Event times are the transport clock's free-running seconds, which never
    jump.

    Producer side (publish, postClear): the audio thread, or the thread that
    resets the engine while audio is stopped. Consumer side (setConsumerActive,
    pop, discardPending and the getters): the message thread.
*/
class NuvraArpVisualEvents
{
public:
    static constexpr std::uint32_t capacity = 16384;

    enum Kind : std::int32_t
    {
        noteOnKind = 0,
        noteOffKind = 1,
        clearKind = 2
    };

    struct Event
    {
        std::uint64_t noteId = 0; // shared by a note-on and its note-off; 0 in a clear event
        double timeSeconds = 0.0; // free-running seconds of the message's sample
        std::uint64_t epoch = 0;  // the epoch when posted
        std::int32_t note = 0;
        std::int32_t velocity = 0; // 0 for a note-off
        std::int32_t kind = noteOnKind;
    };

    // Producer --------------------------------------------------------------

    /** Posts every message of the block (see the class comment). */
    void publish (const ScheduledMidiBlock& block, const TransportSnapshot& transport) noexcept;

    /** Posts a clear event when the epoch is odd. */
    void postClear() noexcept;

    // Consumer --------------------------------------------------------------

    /** Makes the epoch odd (active) or even, advancing it by one when its
        parity must change. */
    void setConsumerActive (bool active) noexcept;

    /** Copies the oldest entry and frees it; false when the ring is empty. */
    bool pop (Event& destination) noexcept;

    /** Frees every entry without reading it (after a drop, whose gap makes
        the backlog meaningless). */
    void discardPending() noexcept;

    std::uint64_t getEpoch() const noexcept { return epoch.load (std::memory_order_acquire); }
    std::uint64_t getDroppedCount() const noexcept { return droppedCount.load (std::memory_order_relaxed); }

    /** The free-running time at the end of the last published block; advisory. */
    double getNewestTimeSeconds() const noexcept { return newestTimeSeconds.load (std::memory_order_relaxed); }

    std::uint32_t getPendingCount() const noexcept
    {
        return writeCount.load (std::memory_order_acquire) - readCount.load (std::memory_order_acquire);
    }

private:
    bool post (const Event& event) noexcept;

    // Read only between the counters, each entry written whole first: left
    // uncleared, so its 640 KiB stay out of the resident set until the view
    // asks for events.
    common::UnclearedStorage<Event> events{capacity};
    alignas (64) std::atomic<std::uint32_t> writeCount{0};
    alignas (64) std::atomic<std::uint32_t> readCount{0};
    alignas (64) std::atomic<std::uint64_t> epoch{0};
    std::atomic<std::uint64_t> droppedCount{0};
    std::atomic<double> newestTimeSeconds{0.0};
    bool offlineClearPosted = false;

    static_assert (std::atomic<double>::is_always_lock_free);
    static_assert (std::atomic<std::uint64_t>::is_always_lock_free);
};
} // namespace marlume::arp
