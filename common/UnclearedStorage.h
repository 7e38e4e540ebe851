#pragma once

#include <cstddef>
#include <new>
#include <type_traits>
#include <utility>

namespace marlume::common
{
/**
    A fixed array of records that its owner always writes before it reads
    them (a ring that reads only between its counters, a delay line that
    reads only its written history). The memory is allocated but never
    constructed or cleared, so a large ring costs no resident memory until
    its pages are first written; a zeroed one would touch every page at
    construction.

    T is a plain record: trivially copyable and trivially destructible (an
    aggregate or arithmetic type), so writing a record into the storage
    begins its life. Reading a record that was never written is the owner's
    fault. Not copyable; a move hands the memory over.

    Threads: construction, moves and destruction on the owner's set-up
    thread (allocation); element access wherever the owner allows, without
    allocating or locking.
*/
template <typename T>
class UnclearedStorage
{
    static_assert (std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>,
                   "the records start their life when written");

public:
    UnclearedStorage() noexcept = default;

    /** Allocates count records; throws std::bad_alloc as new does. */
    explicit UnclearedStorage (std::size_t count)
        : records (count > 0 ? static_cast<T*> (::operator new (count * sizeof (T), std::align_val_t { alignof (T) }))
                             : nullptr),
          numRecords (count)
    {
    }

    UnclearedStorage (UnclearedStorage&& other) noexcept
        : records (std::exchange (other.records, nullptr)), numRecords (std::exchange (other.numRecords, 0))
    {
    }

    UnclearedStorage& operator= (UnclearedStorage&& other) noexcept
    {
        if (this != &other)
        {
            release();
            records = std::exchange (other.records, nullptr);
            numRecords = std::exchange (other.numRecords, 0);
        }
        return *this;
    }

    UnclearedStorage (const UnclearedStorage&) = delete;
    UnclearedStorage& operator= (const UnclearedStorage&) = delete;

    ~UnclearedStorage() { release(); }

    T& operator[] (std::size_t index) noexcept { return records[index]; }
    const T& operator[] (std::size_t index) const noexcept { return records[index]; }

    T* data() noexcept { return records; }
    const T* data() const noexcept { return records; }
    std::size_t size() const noexcept { return numRecords; }

private:
    void release() noexcept
    {
        if (records != nullptr)
            ::operator delete (records, std::align_val_t { alignof (T) });
    }

    T* records = nullptr;
    std::size_t numRecords = 0;
};
} // namespace marlume::common
