/*
 * Tests a slot that passes a multi-word value from one writer to a reader without a lock. A write
 * makes the sequence odd, stores the words and makes it even again; a read that meets a write in
 * progress gives up after a set number of attempts. The tests cover the quiet case, a write frozen
 * half-way, and a real race between two threads.
 */
#include "common/SequenceLockedSlot.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <thread>

using marlume::dsp::SequenceLockedSlot;

namespace
{
// Every field holds the same count, so a value mixed from two writes shows.
struct Stamped
{
    std::int64_t stamp = 0;
    std::array<std::int32_t, 13> copies {};
    bool flag = false;

    static Stamped of (std::int64_t n) noexcept
    {
        Stamped s;
        s.stamp = n;
        s.copies.fill ((std::int32_t) n);
        s.flag = (n & 1) != 0;
        return s;
    }

    bool consistent() const noexcept
    {
        for (auto c : copies)
            if (c != (std::int32_t) stamp)
                return false;
        // The flag follows the parity of the stamp, so it differs between consecutive writes. A
        // default Stamped (0, zeros, false) also passes, which the race test needs for reads made
        // before the first write.
        return flag == ((stamp & 1) != 0);
    }
};
} // namespace

TEST (SequenceLockedSlot, HoldsItsInitialValueAndEachWriteWhole)
{
    SequenceLockedSlot<Stamped> slot (Stamped::of (7));
    Stamped read;
    ASSERT_TRUE (slot.tryRead (read, 1));
    EXPECT_EQ (read.stamp, 7);
    EXPECT_TRUE (read.consistent());

    slot.write (Stamped::of (-3));
    ASSERT_TRUE (slot.tryRead (read, 1));
    EXPECT_EQ (read.stamp, -3);
    EXPECT_TRUE (read.consistent());
    EXPECT_EQ (slot.peek().stamp, -3);
}

TEST (SequenceLockedSlot, AReaderRefusesAWriteInProgressWithoutWaiting)
{
    SequenceLockedSlot<Stamped> slot (Stamped::of (1));

    // A writer stopped half-way: half the words are new, the sequence is odd.
    slot.beginWrite();
    slot.store (Stamped::of (2));
    // The stamp 99 is written to the slot nowhere, so finding it afterwards shows that the refused
    // read did not touch its output.
    Stamped read = Stamped::of (99);
    EXPECT_FALSE (slot.tryRead (read, 8)); // returns after its attempts
    EXPECT_EQ (read.stamp, 99) << "a refused read leaves the result alone";

    slot.endWrite();
    ASSERT_TRUE (slot.tryRead (read, 1));
    EXPECT_EQ (read.stamp, 2);
}

TEST (SequenceLockedSlot, ReadsRacingAWriterAreWholeOrRefused)
{
    SequenceLockedSlot<Stamped> slot;
    std::atomic<bool> done { false };

    std::thread writer ([&] {
        for (std::int64_t n = 1; n <= 200000; ++n)
            slot.write (Stamped::of (n));
        done.store (true, std::memory_order_release);
    });

    std::int64_t accepted = 0, torn = 0, last = 0, backwards = 0;
    while (! done.load (std::memory_order_acquire))
    {
        Stamped read;
        // A refusal is a valid outcome under contention, so it is not counted; the loop looks at
        // done again and retries.
        if (! slot.tryRead (read, 8))
            continue;
        ++accepted;
        if (! read.consistent())
            ++torn;
        // Equal stamps are allowed, since the reader may see one write several times; a smaller
        // stamp would mean an older value came back.
        if (read.stamp < last)
            ++backwards;
        last = read.stamp;
    }
    writer.join();

    EXPECT_EQ (torn, 0) << "of " << accepted << " accepted reads";
    EXPECT_EQ (backwards, 0);
    Stamped final;
    ASSERT_TRUE (slot.tryRead (final, 1));
    EXPECT_EQ (final.stamp, 200000);
}
