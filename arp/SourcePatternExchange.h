#pragma once

#include "arp/SourcePatternSnapshot.h"

#include <array>
#include <atomic>
#include <cstdint>

namespace marlume::arp
{
/**
    A ring of four source patterns from one producer thread to one consumer
    thread, without locks.

    The producer copies a snapshot into the slot at writeIndex and then
    publishes the next index (release); the consumer reads writeIndex
    (acquire), copies the newest pending snapshot and then publishes
    readIndex (release), which the producer reads (acquire) before it reuses
    a slot. With at most three snapshots pending the producer never writes
    the slot the consumer is copying. A full ring refuses the snapshot: the
    producer keeps it as unpublished and tries again later; nothing is lost,
    since the consumer only ever wants the newest.

    publish: the producer thread only. consumeLatest: the consumer thread
    only. Neither allocates; both copy whole snapshots.
*/
class SourcePatternExchange
{
public:
    static constexpr std::uint64_t slotCount = 4;

    /** False, copying nothing, when three snapshots are already pending. */
    bool publish (const SourcePatternSnapshot& snapshot) noexcept;

    /** Copies the newest pending snapshot into target and empties the ring;
        false, leaving target untouched, when nothing is pending. */
    bool consumeLatest (SourcePatternSnapshot& target) noexcept;

private:
    std::array<SourcePatternSnapshot, slotCount> slots{};
    alignas (64) std::atomic<std::uint64_t> readIndex{0};
    alignas (64) std::atomic<std::uint64_t> writeIndex{0};
};
} // namespace marlume::arp
