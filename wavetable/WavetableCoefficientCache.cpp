/*
 * Keeps six-point cubic coefficient rows for a pair of wavetable frames at a fixed blend, so that
 * equal requests share one set of rows. After prepareStorage, acquire finds or assigns a slot and
 * returns a counted handle, prepareThrough fills its rows in steps, and release gives the
 * reference back. Slots and entries run in parallel by index: the slot holds the request, counts
 * and links, the entry the rows. Live requests are found through hash buckets, and unreferenced
 * slots also sit in an idle list from which acquire takes its victim. No method here takes a lock.
 */
#include "wavetable/WavetableCoefficientCache.h"

#include "wavetable/SixPointCubic.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <new>

namespace marlume::wavetable
{
namespace
{
constexpr std::align_val_t entryAlignment{ 64 };
static_assert (alignof (WavetableCoefficientCache::Entry) == 64);
// With entries on 64-byte boundaries, this offset puts the first row of each entry on a 16-byte
// boundary.
static_assert (offsetof (WavetableCoefficientCache::Entry, rows) % 16 == 0);
} // namespace

WavetableCoefficientCache::~WavetableCoefficientCache()
{
    freeStorage();
}

void WavetableCoefficientCache::freeStorage() noexcept
{
    // Entries were placed in raw aligned memory, so the block goes back through the matching
    // aligned delete; no entry destructor runs.
    if (entries != nullptr)
        ::operator delete (entries, entryAlignment);

    delete[] slots;
    entries = nullptr;
    slots = nullptr;
    capacity = 0;
}

bool WavetableCoefficientCache::prepareStorage() noexcept
{
    if (entries != nullptr && capacity == entryCapacity)
        return true;

    // Handles index into the slots, and publishedSlot hands out addresses inside them, so storage
    // is not replaced while references are out.
    if (activeReferences != 0)
        return entries != nullptr && capacity == entryCapacity;

    void* memory = ::operator new (sizeof (Entry) * entryCapacity, entryAlignment, std::nothrow);

    if (memory == nullptr)
        return false;

    auto* freshSlots = new (std::nothrow) Slot[entryCapacity];

    if (freshSlots == nullptr)
    {
        ::operator delete (memory, entryAlignment);
        return false;
    }

    auto* fresh = static_cast<Entry*> (memory);

    // Default-initialised, not zeroed: the rows of an entry are written
    // before they are published, and never read before, so the 4.5 MiB of
    // rows stay untouched (and out of the host's resident memory) until
    // voices first play the frames an entry is built for.
    for (std::uint64_t i = 0; i < entryCapacity; ++i)
        new (fresh + i) Entry;

    // The old storage goes only once both new blocks exist, so a failed allocation above leaves
    // the cache as it was.
    freeStorage();
    entries = fresh;
    slots = freshSlots;
    capacity = entryCapacity;
    useClock = 0;
    resetIndex();
    return true;
}

void WavetableCoefficientCache::forgetEntries() noexcept
{
    if (entries == nullptr || activeReferences != 0)
        return;

    // Slots reassigned from here on take a new generation, so no old handle
    // can reach them.
    resetIndex();
    useClock = 0;
}

// Empties the lookup without touching the slots. With assignedSlots back at 0, acquire hands out
// slots from index 0 again, and their generations count on from where they stood.
void WavetableCoefficientCache::resetIndex() noexcept
{
    std::fill (std::begin (buckets), std::end (buckets), noSlot);
    oldestIdle = noSlot;
    newestIdle = noSlot;
    assignedSlots = 0;
}

// Equal requests must land in the same bucket. The blend is hashed by its bits, which works
// because requestOf turns a negative zero into plain 0. The top eight bits of the product pick the
// bucket, and the mask needs bucketCount to be a power of two.
std::uint32_t WavetableCoefficientCache::bucketOf (const Request& request) noexcept
{
    std::uint32_t blendBits = 0;
    std::memcpy (&blendBits, &request.blend, sizeof (blendBits));

    std::uint64_t h = (std::uint64_t) reinterpret_cast<std::uintptr_t> (request.frameA);
    h = (h ^ (std::uint64_t) reinterpret_cast<std::uintptr_t> (request.frameB)) * 0x9E3779B97F4A7C15ull;
    h = (h ^ ((std::uint64_t) blendBits << 32 | (std::uint32_t) request.size)) * 0x9E3779B97F4A7C15ull;
    h = (h ^ request.key) * 0x9E3779B97F4A7C15ull;
    return (std::uint32_t) (h >> 56) & (bucketCount - 1);
}

// Recomputes the bucket from the slot's own fields, so it has to run before those are overwritten.
// Walking a pointer to the link treats the bucket head and a middle element alike.
void WavetableCoefficientCache::unlinkFromBucket (std::uint16_t index) noexcept
{
    auto& slot = slots[index];
    auto* link = &buckets[bucketOf ({ slot.frameA, slot.frameB, slot.size, slot.blend, slot.key })];

    while (*link != noSlot && *link != index)
        link = &slots[*link].nextInBucket;

    if (*link == index)
        *link = slot.nextInBucket;

    slot.nextInBucket = noSlot;
}

void WavetableCoefficientCache::unlinkIdle (std::uint16_t index) noexcept
{
    auto& slot = slots[index];
    (slot.olderIdle != noSlot ? slots[slot.olderIdle].newerIdle : oldestIdle) = slot.newerIdle;
    (slot.newerIdle != noSlot ? slots[slot.newerIdle].olderIdle : newestIdle) = slot.olderIdle;
    slot.olderIdle = noSlot;
    slot.newerIdle = noSlot;
}

void WavetableCoefficientCache::linkIdle (std::uint16_t index) noexcept
{
    // Kept in order of last use; a slot given back is usually the newest.
    auto& slot = slots[index];
    // lastUse is stamped in acquire, not in release. With idle slots last used at 3 and 8, a slot
    // stamped 5 steps past 8 and is linked between the two.
    auto older = newestIdle;

    while (older != noSlot && slots[older].lastUse > slot.lastUse)
        older = slots[older].olderIdle;

    const auto newer = older != noSlot ? slots[older].newerIdle : oldestIdle;
    slot.olderIdle = older;
    slot.newerIdle = newer;
    (older != noSlot ? slots[older].newerIdle : oldestIdle) = index;
    (newer != noSlot ? slots[newer].olderIdle : newestIdle) = index;
}

// Reduces requests that give the same rows to one form: equal frames, or a blend that is not above
// 0, become frame A twice with blend 0. Frames A and B at blend 0 thus share an entry with A and A
// at blend 0.4.
WavetableCoefficientCache::Request WavetableCoefficientCache::requestOf (const WavetablePreparedLevelReadView& view, float blend,
                                                                         std::uint64_t key) noexcept
{
    const bool blended = view.frameA != view.frameB && blend > 0.0f;
    return { view.frameA, blended ? view.frameB : view.frameA, view.size, blended ? blend : 0.0f, key };
}

bool WavetableCoefficientCache::matches (const Slot& slot, const Request& request) noexcept
{
    const bool sameFrames = slot.frameA == request.frameA && slot.frameB == request.frameB && slot.size == request.size;
    return sameFrames && slot.blend == request.blend && slot.key == request.key;
}

bool WavetableCoefficientCache::isValid (const Handle& handle) const noexcept
{
    return entries != nullptr && handle.index < capacity && handle.generation != 0 && handle.generation == slots[handle.index].generation;
}

WavetableCoefficientCache::Handle WavetableCoefficientCache::acquire (const WavetablePreparedLevelReadView& view, float blend,
                                                                      std::uint64_t key) noexcept
{
    const bool usableView = view.frameA != nullptr && view.frameB != nullptr && view.size >= 4 && view.size <= maxRows;

    if (entries == nullptr || capacity == 0 || ! usableView || ! view.hasWrapGuards)
        return invalidHandle();

    const auto request = requestOf (view, blend, key);
    const auto bucket = bucketOf (request);

    // The lowest matching slot that can take one more reference.
    auto found = noSlot;

    // Starting from noSlot works because it compares above every real index. A slot already at
    // 0xFFFF references is passed over, so the same request can then occupy a second slot.
    for (auto i = buckets[bucket]; i != noSlot; i = slots[i].nextInBucket)
        if (i < found && matches (slots[i], request) && slots[i].references < 0xFFFF)
            found = i;

    if (found != noSlot)
    {
        auto& slot = slots[found];

        if (slot.references == 0)
            unlinkIdle (found);

        ++slot.references;
        ++activeReferences;
        slot.lastUse = ++useClock;
        return { found, slot.generation };
    }

    // The victim: the first never-used entry, else the least recently
    // acquired unreferenced one.
    std::uint16_t index = noSlot;

    if (assignedSlots < capacity)
    {
        index = assignedSlots++;
    }
    else if (oldestIdle != noSlot)
    {
        index = oldestIdle;
        unlinkIdle (index);
        // Must come before the new request is stored below, since the old fields locate the old
        // bucket.
        unlinkFromBucket (index);
    }

    if (index == noSlot)
        return invalidHandle();

    auto* victim = slots + index;
    victim->nextInBucket = buckets[bucket];
    buckets[bucket] = index;
    victim->frameA = request.frameA;
    victim->frameB = request.frameB;
    victim->size = request.size;
    victim->blend = request.blend;
    victim->key = request.key;
    victim->rowsPrepared = 0;
    victim->published = nullptr;
    // A new generation invalidates handles from the slot's earlier use. The count wraps to 1
    // because isValid treats 0 as no handle.
    victim->generation = victim->generation == 0xFFFFFFFFu ? 1u : victim->generation + 1u;
    victim->references = 1;
    ++activeReferences;
    victim->lastUse = ++useClock;
    return { index, victim->generation };
}

bool WavetableCoefficientCache::prepareThrough (const Handle& handle, const WavetablePreparedLevelReadView& view, float blend,
                                                std::int32_t end, std::uint64_t key) noexcept
{
    if (! isValid (handle))
        return false;

    auto& entry = entries[handle.index];
    auto& slot = slots[handle.index];

    if (! matches (slot, requestOf (view, blend, key)))
        return false;

    // An end of 0 or less asks for no rows and succeeds; one past the frame stops at its size.
    end = std::clamp (end, 0, slot.size);

    if (slot.rowsPrepared >= end)
        return true;

    const float* a = slot.frameA;
    const float* b = slot.frameB;
    const float t = slot.blend;

    // The frames carry wrap guards: indices -2 .. size + 2 are readable.
    // Neighbouring rows share five of their six blended samples: the window
    // slides on by one sample per row.
    const auto blended = [a, b, t] (std::int32_t i) { return t > 0.0f ? std::fma (b[i] - a[i], t, a[i]) : a[i]; };
    const std::int32_t first = slot.rowsPrepared;
    float y[6];

    // Seeds the window one place to the right, as the loop shifts before it reads. From row 0,
    // y[1] to y[5] take samples -2 to 2; after the shift, sample 3 completes the row.
    for (int k = 0; k < 5; ++k)
        y[k + 1] = blended (first + k - 2);

    for (std::int32_t i = first; i < end; ++i)
    {
        for (int k = 0; k < 5; ++k)
            y[k] = y[k + 1];

        y[5] = blended (i + 3);
        entry.rows[i] = interpolation::sixPointCoefficients (y[0], y[1], y[2], y[3], y[4], y[5]);
    }

    slot.rowsPrepared = end;

    // Published only when the last row exists: for 2048 rows, a call with end 512 leaves the
    // pointer null.
    if (end >= view.size)
        slot.published = entry.rows;

    return true;
}

// Clears the caller's handle in every case, so releasing it twice counts once. An idle slot stays
// in its bucket with its rows, and a later equal request can take it up again.
void WavetableCoefficientCache::release (Handle& handle) noexcept
{
    if (isValid (handle) && slots[handle.index].references > 0)
    {
        --activeReferences;

        if (--slots[handle.index].references == 0)
            linkIdle (handle.index);
    }

    handle = invalidHandle();
}

// Gives the address of the pointer rather than its value, so a holder can see it change from null
// to the rows when prepareThrough finishes.
const CoefficientRow* const* WavetableCoefficientCache::publishedSlot (const Handle& handle) const noexcept
{
    return isValid (handle) ? &slots[handle.index].published : nullptr;
}
} // namespace marlume::wavetable
