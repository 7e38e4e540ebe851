#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>

namespace marlume::dsp
{

/** Lock-free hand-over of a plain value from the message thread to the audio
    thread.

    Three slots of T. At any moment one belongs to the writer, one to the reader
    and one sits in the middle; the three indices are always a permutation of
    {0, 1, 2}. The writer fills its own slot and swaps it into the middle with one
    atomic exchange, setting bit 2 ("fresh") of the middle word; the reader, when
    it sees that bit, swaps its slot with the middle one and copies the value out.
    Neither side ever touches the slot the other one owns, so a copy is never
    torn and the reader never waits. Several publications between two takes
    leave only the newest in the middle: the reader sees the latest value, not a
    queue.

    Threads: publish() on any non-audio thread, serialised by the writer lock
    (which the audio thread never takes); take() on the audio thread only.
    T must be copy-assignable without allocating for take() to be real-time safe.
*/
template <typename T>
class TripleBuffer
{
public:
    TripleBuffer() = default;

    /** Fills all three slots with the same initial value. */
    explicit TripleBuffer (const T& initialValue)
    {
        slots.fill (initialValue);
    }

    TripleBuffer (const TripleBuffer&) = delete;
    TripleBuffer& operator= (const TripleBuffer&) = delete;

    /** Writer side: makes a copy of the value the newest one. Message thread. */
    void publish (const T& value)
    {
        const std::lock_guard<std::mutex> lock (writerLock);
        publishUnlocked (value);
    }

    /** Reader side: when a value was published since the last take, copies the
        newest into destination and returns true; otherwise leaves destination
        alone and returns false. Audio thread; never blocks, never allocates. */
    bool take (T& destination) noexcept
    {
        if ((middle.load (std::memory_order_acquire) & freshBit) == 0)
            return false;

        readerIndex = middle.exchange (readerIndex, std::memory_order_acq_rel) & indexMask;
        destination = slots[readerIndex];
        return true;
    }

    /** The writer lock, for owners that must publish together with other
        writer-side bookkeeping. Never to be taken on the audio thread. */
    std::mutex& getWriterLock() noexcept { return writerLock; }

    /** Publishes while the caller already holds getWriterLock(). */
    void publishUnlocked (const T& value)
    {
        slots[writerIndex] = value;
        writerIndex = middle.exchange (writerIndex | freshBit, std::memory_order_acq_rel) & indexMask;
    }

private:
    static constexpr std::uint32_t indexMask = 3u;
    static constexpr std::uint32_t freshBit = 4u;

    std::array<T, 3> slots {};
    std::atomic<std::uint32_t> middle { 1u };
    std::uint32_t readerIndex = 0;   // audio thread only
    std::uint32_t writerIndex = 2;   // under writerLock only
    std::mutex writerLock;
};

/** A triple buffer that publishes only changes: a value equal (operator==) to
    the last one published is dropped, so the reader sees nothing new and skips
    its own update work. The first publication always goes through.

    Threads: as TripleBuffer.
*/
template <typename T>
class ChangeOnlyTripleBuffer
{
public:
    ChangeOnlyTripleBuffer() = default;

    /** Fills the three slots and the last-published copy with the initial value. */
    explicit ChangeOnlyTripleBuffer (const T& initialValue)
        : buffer (initialValue), lastPublished (initialValue)
    {
    }

    /** Returns true when the value was new and has been published. Message thread. */
    bool publish (const T& value)
    {
        const std::lock_guard<std::mutex> lock (buffer.getWriterLock());

        if (hasPublished && value == lastPublished)
            return false;

        lastPublished = value;
        hasPublished = true;
        buffer.publishUnlocked (value);
        return true;
    }

    /** Audio thread; see TripleBuffer::take. */
    bool take (T& destination) noexcept { return buffer.take (destination); }

private:
    TripleBuffer<T> buffer;
    T lastPublished {};      // under the writer lock only
    bool hasPublished = false;
};

} // namespace marlume::dsp
