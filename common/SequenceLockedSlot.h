#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace marlume::dsp
{
/**
    One value of a trivially copyable type, written by one thread and read by
    others without locks or waiting (a sequence lock).

    Protocol. The writer increments the sequence (odd: a write is in
    progress), stores the value and increments it again (even). A reader
    loads the sequence, and when it is even loads the value and the sequence
    again; equal loads make a consistent read. It gives up after the attempts
    it is given, so it never waits. The value is held as relaxed atomic words,
    so a reader racing a writer reads stale or mixed words (which the
    sequence then rejects) but never a data race.

    Threads: one writer at a time (write, beginWrite/store/endWrite, peek);
    any number of readers (tryRead). No locks, no allocation.
*/
template <typename Value>
class SequenceLockedSlot
{
    static_assert (std::is_trivially_copyable_v<Value>, "the slot copies its value word by word");

public:
    explicit SequenceLockedSlot (const Value& initial = Value {}) noexcept { store (initial); }

    SequenceLockedSlot (const SequenceLockedSlot&) = delete;
    SequenceLockedSlot& operator= (const SequenceLockedSlot&) = delete;

    /** Writer. The whole write protocol. */
    void write (const Value& value) noexcept
    {
        beginWrite();
        store (value);
        endWrite();
    }

    /** Writer. The halves of write, for a writer that stores in pieces:
        beginWrite makes the sequence odd, endWrite even again. */
    void beginWrite() noexcept
    {
        sequence.fetch_add (1, std::memory_order_relaxed);
        std::atomic_thread_fence (std::memory_order_release);
    }

    void store (const Value& value) noexcept
    {
        Words copy {};
        std::memcpy (copy.data(), &value, sizeof (Value));
        for (size_t i = 0; i < numWords; ++i)
            words[i].store (copy[i], std::memory_order_relaxed);
    }

    void endWrite() noexcept { sequence.fetch_add (1, std::memory_order_release); }

    /** Writer. What the slot holds now, without the sequence check: only the
        writer itself (which no one else writes past) may use it. */
    Value peek() const noexcept { return fromWords (loadWords()); }

    /** Reader. Copies a consistent value into result and answers true, or
        answers false (result untouched) when none was read within attempts. */
    bool tryRead (Value& result, int attempts) const noexcept
    {
        for (int attempt = 0; attempt < attempts; ++attempt)
        {
            const auto before = sequence.load (std::memory_order_acquire);
            if ((before & 1u) != 0)
                continue;

            const auto copy = loadWords();

            std::atomic_thread_fence (std::memory_order_acquire);
            if (sequence.load (std::memory_order_relaxed) != before)
                continue;

            result = fromWords (copy);
            return true;
        }

        return false;
    }

private:
    using Word = std::uint32_t;
    static constexpr size_t numWords = (sizeof (Value) + sizeof (Word) - 1) / sizeof (Word);
    using Words = std::array<Word, numWords>;

    Words loadWords() const noexcept
    {
        Words copy;
        for (size_t i = 0; i < numWords; ++i)
            copy[i] = words[i].load (std::memory_order_relaxed);
        return copy;
    }

    static Value fromWords (const Words& copy) noexcept
    {
        // Trivially copyable (asserted above), though its default member
        // initialisers make it non-trivial to construct.
        Value value;
        std::memcpy (static_cast<void*> (&value), copy.data(), sizeof (Value));
        return value;
    }

    std::atomic<std::uint32_t> sequence { 0 };
    std::array<std::atomic<Word>, numWords> words {};
};
} // namespace marlume::dsp
