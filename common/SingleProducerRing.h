#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace marlume::product
{
/**
    A fixed single-producer, single-consumer ring of plain records.

    One thread (the producer) pushes, one other thread (the consumer) pops;
    neither ever waits, locks or allocates. The producer writes the record
    first and publishes it by storing the new write position with release
    order; the consumer loads the write position with acquire order before it
    reads a record, and frees the slot by storing the read position with
    release order. Positions are slot numbers (0 to capacity - 1) that wrap,
    so one slot always stays empty: the ring holds at most capacity - 1
    records, and a push into a full ring drops the record and reports it.

    The records live inside the object (no heap), so a ring is as large as
    capacity records plus two cache lines.
*/
template <typename Record, std::size_t capacity>
class SingleProducerRing
{
    static_assert (capacity >= 2, "one slot always stays empty");
    static_assert (std::is_trivially_copyable_v<Record>, "records are copied by value between threads");
    static_assert (std::atomic<std::uint64_t>::is_always_lock_free, "positions must never take a lock");

public:
    /** Every slot starts as a copy of the given record (the "empty" value). */
    explicit SingleProducerRing (const Record& emptyRecord = {}) noexcept
    {
        slots.fill (emptyRecord);
    }

    SingleProducerRing (const SingleProducerRing&) = delete;
    SingleProducerRing& operator= (const SingleProducerRing&) = delete;

    /** Producer thread only. False, and nothing stored, when the ring is full. */
    bool push (const Record& record) noexcept
    {
        const auto write = writePosition.load (std::memory_order_relaxed);
        const auto next = advance (write);

        if (next == readPosition.load (std::memory_order_acquire))
            return false;

        slots[(std::size_t) write] = record;
        writePosition.store (next, std::memory_order_release);
        return true;
    }

    /** Consumer thread only. False when the ring is empty. */
    bool pop (Record& destination) noexcept
    {
        const auto read = readPosition.load (std::memory_order_relaxed);

        if (read == writePosition.load (std::memory_order_acquire))
            return false;

        destination = slots[(std::size_t) read];
        readPosition.store (advance (read), std::memory_order_release);
        return true;
    }

    /** Consumer thread only: forgets every record published so far. */
    void discardAll() noexcept
    {
        readPosition.store (writePosition.load (std::memory_order_acquire), std::memory_order_release);
    }

private:
    static constexpr std::uint64_t advance (std::uint64_t position) noexcept
    {
        return position + 1 == capacity ? 0 : position + 1;
    }

    std::array<Record, capacity> slots;
    alignas (64) std::atomic<std::uint64_t> writePosition { 0 };
    alignas (64) std::atomic<std::uint64_t> readPosition { 0 };
};
} // namespace marlume::product
