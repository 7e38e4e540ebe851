#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace marlume::dsp
{
/**
    Hands one whole object from the message thread to the audio thread, which
    takes it at the start of its next block. Used where restored data (for
    example held audio from a saved state) must reach an object the audio
    thread is running: the message thread never writes into that object.

    Ownership never crosses to the audio thread. The message thread keeps every
    posted item and frees it once the audio thread has reported, through
    `consumedGeneration`, that it has finished with it, or once a newer post has
    replaced it before the audio thread took it. A post replaces any item still
    waiting: only the newest matters.

    post, collectGarbage, hasPending: message thread (one writer).
    consume: audio thread (one reader); lock-free, allocation-free.
*/
template <typename ItemType>
class SingleSlotMailbox
{
public:
    SingleSlotMailbox() = default;
    SingleSlotMailbox (const SingleSlotMailbox&) = delete;
    SingleSlotMailbox& operator= (const SingleSlotMailbox&) = delete;

    ~SingleSlotMailbox() { pending.store (nullptr); }

    /** Message thread. Replaces whatever is waiting with the new item. */
    void post (std::unique_ptr<ItemType> item)
    {
        collectGarbage();

        auto entry = std::make_unique<Entry> (Entry { std::move (item), ++lastGeneration });
        auto* raw = entry.get();
        owned.push_back (std::move (entry));

        if (auto* replaced = pending.exchange (raw, std::memory_order_acq_rel))
            release (replaced);
    }

    /** Audio thread. Calls fn with the waiting item, if any; true when it did. */
    template <typename Function>
    bool consume (Function&& fn) noexcept
    {
        auto* entry = pending.exchange (nullptr, std::memory_order_acq_rel);
        if (entry == nullptr)
            return false;

        if (entry->item != nullptr)
            fn (*entry->item);

        consumedGeneration.store (entry->generation, std::memory_order_release);
        return true;
    }

    /** Message thread. Frees every item the audio thread has finished with. */
    void collectGarbage()
    {
        const auto consumed = consumedGeneration.load (std::memory_order_acquire);
        const auto* waiting = pending.load (std::memory_order_acquire);

        std::erase_if (owned, [consumed, waiting] (const std::unique_ptr<Entry>& entry)
        {
            return entry.get() != waiting && (entry->generation <= consumed || entry->abandoned);
        });
    }

    /** Message thread. True while an item waits for the audio thread. */
    bool hasPending() const noexcept { return pending.load (std::memory_order_acquire) != nullptr; }

    /** Message thread. Number of items still owned (waiting or not yet collected). */
    size_t getNumOwned() const noexcept { return owned.size(); }

private:
    struct Entry
    {
        std::unique_ptr<ItemType> item;
        std::uint64_t generation = 0;
        bool abandoned = false;
    };

    /** An entry swapped out before the audio thread took it was never seen there. */
    void release (Entry* replaced) noexcept { replaced->abandoned = true; }

    std::atomic<Entry*> pending { nullptr };
    std::atomic<std::uint64_t> consumedGeneration { 0 };
    std::uint64_t lastGeneration = 0;
    std::vector<std::unique_ptr<Entry>> owned;
};
} // namespace marlume::dsp
