#pragma once

#include "wavetable/WavetableReadViews.h"

#include <cstdint>

namespace marlume::wavetable
{
/**
    Precomputed six-point cubics for the frame pairs the voices are playing.

    A wavetable oscillator whose wave position holds still asks for the entry
    of its prepared level (the exact frames, frame blend and user-table
    generation) once the position has held long enough for the rows to be
    due, builds them with prepareThrough, and once the entry publishes points
    its view's coefficients at the published slot.
    The lane readers then evaluate one stored cubic per lane instead of
    gathering six (or twelve, when two frames blend) samples and forming the
    polynomial. Voices playing the same frames share one entry and the work
    of building it; the least recently acquired unreferenced entry is reused
    for a new request.

    Memory: 144 entries of 2048 rows of four floats, 64-byte aligned (about
    4.5 MiB of address space), and their 144 small search slots, allocated
    by the owning engine's prepare through prepareStorage() and freed by the
    destructor; a row's memory
    becomes resident when the row is first built. Everything else runs on the
    audio thread: no allocation, no lock, no atomic. Every failure (no
    storage, an unusable view, all entries held, a stale handle) makes the
    caller read directly, which costs time but not sound.
*/
class WavetableCoefficientCache
{
public:
    static constexpr std::uint64_t entryCapacity = 144;
    static constexpr std::int32_t maxRows = 2048;

    /** An entry index and the generation the entry had when it was handed
        out; stale as soon as the entry is reassigned. */
    static constexpr std::uint16_t noSlot = 0xFFFF;

    struct Handle
    {
        std::uint16_t index = 0xFFFF;
        std::uint32_t generation = 0;
    };

    static constexpr Handle invalidHandle() noexcept { return {}; }

    /** What a request is compared with, kept apart from the rows: a search
        walks one small array instead of touching every 32 KiB entry. */
    struct Slot
    {
        const float* frameA = nullptr; // null in a never-used entry
        const float* frameB = nullptr; // equal to frameA when not blended
        std::int32_t size = 0;
        float blend = 0.0f;
        std::uint64_t key = 0; // user-table generation; 0 for built-in tables
        std::uint64_t lastUse = 0;
        std::uint32_t generation = 0;
        std::uint16_t references = 0;
        std::uint16_t nextInBucket = noSlot; // the chain of slots whose request hashes alike
        std::uint16_t olderIdle = noSlot; // the idle list: assigned, unreferenced, by last use
        std::uint16_t newerIdle = noSlot;
        const CoefficientRow* published = nullptr; // the entry's rows, once all size rows are built
        std::int32_t rowsPrepared = 0;
    };

    struct alignas (64) Entry
    {
        CoefficientRow rows[maxRows];
    };

    WavetableCoefficientCache() = default;
    ~WavetableCoefficientCache();

    WavetableCoefficientCache (const WavetableCoefficientCache&) = delete;
    WavetableCoefficientCache& operator= (const WavetableCoefficientCache&) = delete;

    /** The engine's prepare (audio stopped): allocates zeroed entries when
        there are none or their number is not 144, and only while no handle is
        out. Never throws; on failure the old entries stay. Returns whether
        the cache has its 144 entries. */
    bool prepareStorage() noexcept;

    /** The entry for (view, blend, key), found or newly assigned, with one
        more reference; the invalid handle when the cache has no storage, the
        view has no guards or a size outside 4 .. 2048, or every entry is held. */
    Handle acquire (const WavetablePreparedLevelReadView& view, float blend, std::uint64_t key) noexcept;

    /** Builds the entry's rows up to end (limited to its size) and publishes
        them once all are built. False for a stale handle or an entry that
        does not match the request; true otherwise, also when nothing was left. */
    bool prepareThrough (const Handle& handle, const WavetablePreparedLevelReadView& view, float blend, std::int32_t end,
                         std::uint64_t key) noexcept;

    /** The engine's reset: forgets every entry, so the rows are built again as
        a new cache builds them. Rows read a rounding apart from direct reads,
        and when the voices take them over depends on what the cache holds:
        without this a reset would not render what a new instance renders.
        Does nothing while a handle is out; the storage stays. */
    void forgetEntries() noexcept;

    /** Gives a valid handle back and makes it invalid; ignores stale ones. */
    void release (Handle& handle) noexcept;

    /** What a prepared view's coefficients field takes for this entry: the
        address of its published rows (null until built); null when stale. */
    const CoefficientRow* const* publishedSlot (const Handle& handle) const noexcept;

    bool isValid (const Handle& handle) const noexcept;
    std::uint64_t getCapacity() const noexcept { return capacity; }
    std::uint64_t getActiveReferences() const noexcept { return activeReferences; }

private:
    struct Request
    {
        const float* frameA;
        const float* frameB;
        std::int32_t size;
        float blend;
        std::uint64_t key;
    };

    static Request requestOf (const WavetablePreparedLevelReadView& view, float blend, std::uint64_t key) noexcept;
    static bool matches (const Slot& slot, const Request& request) noexcept;
    static std::uint32_t bucketOf (const Request& request) noexcept;
    void unlinkFromBucket (std::uint16_t index) noexcept;
    void unlinkIdle (std::uint16_t index) noexcept;
    void linkIdle (std::uint16_t index) noexcept;
    void resetIndex() noexcept;
    void freeStorage() noexcept;

    Entry* entries = nullptr;
    Slot* slots = nullptr;

    // A search finds a request through its bucket, and a victim at the head
    // of the idle list (else the first never-used slot): the same entry a
    // walk of all slots would pick, at the cost of a chain or two links.
    static constexpr std::uint32_t bucketCount = 256;
    std::uint16_t buckets[bucketCount]{};
    std::uint16_t oldestIdle = noSlot;
    std::uint16_t newestIdle = noSlot;
    std::uint16_t assignedSlots = 0; // slots are assigned in index order; the rest were never used
    std::uint64_t capacity = 0;
    std::uint64_t activeReferences = 0;
    std::uint64_t useClock = 0;
};
} // namespace marlume::wavetable
