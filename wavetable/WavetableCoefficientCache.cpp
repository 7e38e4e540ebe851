#include "wavetable/WavetableCoefficientCache.h"

#include "wavetable/SixPointCubic.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <new>

namespace marlume::wavetable
{
namespace
{
constexpr std::align_val_t entryAlignment{ 64 };
static_assert (alignof (WavetableCoefficientCache::Entry) == 64);
static_assert (offsetof (WavetableCoefficientCache::Entry, rows) % 16 == 0);
} // namespace

WavetableCoefficientCache::~WavetableCoefficientCache()
{
    freeStorage();
}

void WavetableCoefficientCache::freeStorage() noexcept
{
    if (entries != nullptr)
        ::operator delete (entries, entryAlignment);

    entries = nullptr;
    capacity = 0;
}

bool WavetableCoefficientCache::prepareStorage() noexcept
{
    if (entries != nullptr && capacity == entryCapacity)
        return true;

    if (activeReferences != 0)
        return entries != nullptr && capacity == entryCapacity;

    void* memory = ::operator new (sizeof (Entry) * entryCapacity, entryAlignment, std::nothrow);

    if (memory == nullptr)
        return false;

    auto* fresh = static_cast<Entry*> (memory);

    // Default-initialised, not zeroed: the rows of an entry are written
    // before they are published, and never read before, so the 4.5 MiB of
    // rows stay untouched (and out of the host's resident memory) until
    // voices first play the frames an entry is built for.
    for (std::uint64_t i = 0; i < entryCapacity; ++i)
        new (fresh + i) Entry;

    freeStorage();
    entries = fresh;
    capacity = entryCapacity;
    useClock = 0;
    return true;
}

WavetableCoefficientCache::Request WavetableCoefficientCache::requestOf (const WavetablePreparedLevelReadView& view, float blend,
                                                                         std::uint64_t key) noexcept
{
    const bool blended = view.frameA != view.frameB && blend > 0.0f;
    return { view.frameA, blended ? view.frameB : view.frameA, view.size, blended ? blend : 0.0f, key };
}

bool WavetableCoefficientCache::matches (const Entry& entry, const Request& request) noexcept
{
    const bool sameFrames = entry.frameA == request.frameA && entry.frameB == request.frameB && entry.size == request.size;
    return sameFrames && entry.blend == request.blend && entry.key == request.key;
}

bool WavetableCoefficientCache::isValid (const Handle& handle) const noexcept
{
    return entries != nullptr && handle.index < capacity && handle.generation != 0 && handle.generation == entries[handle.index].generation;
}

WavetableCoefficientCache::Handle WavetableCoefficientCache::acquire (const WavetablePreparedLevelReadView& view, float blend,
                                                                      std::uint64_t key) noexcept
{
    const bool usableView = view.frameA != nullptr && view.frameB != nullptr && view.size >= 4 && view.size <= maxRows;

    if (entries == nullptr || capacity == 0 || ! usableView || ! view.hasWrapGuards)
        return invalidHandle();

    const auto request = requestOf (view, blend, key);

    for (std::uint64_t i = 0; i < capacity; ++i)
    {
        auto& entry = entries[i];

        if (matches (entry, request) && entry.references < 0xFFFF)
        {
            ++entry.references;
            ++activeReferences;
            entry.lastUse = ++useClock;
            return { (std::uint16_t) i, entry.generation };
        }
    }

    // The victim: the first empty unreferenced entry, else the least recently
    // acquired unreferenced one (the first of equals).
    Entry* victim = nullptr;

    for (std::uint64_t i = 0; i < capacity; ++i)
    {
        auto& entry = entries[i];

        if (entry.references != 0)
            continue;

        if (entry.frameA == nullptr || entry.size < 4)
        {
            victim = &entry;
            break;
        }

        if (victim == nullptr || entry.lastUse < victim->lastUse)
            victim = &entry;
    }

    if (victim == nullptr)
        return invalidHandle();

    victim->frameA = request.frameA;
    victim->frameB = request.frameB;
    victim->size = request.size;
    victim->blend = request.blend;
    victim->key = request.key;
    victim->rowsPrepared = 0;
    victim->published = nullptr;
    victim->generation = victim->generation == 0xFFFFFFFFu ? 1u : victim->generation + 1u;
    victim->references = 1;
    ++activeReferences;
    victim->lastUse = ++useClock;
    return { (std::uint16_t) (victim - entries), victim->generation };
}

bool WavetableCoefficientCache::prepareThrough (const Handle& handle, const WavetablePreparedLevelReadView& view, float blend,
                                                std::int32_t end, std::uint64_t key) noexcept
{
    if (! isValid (handle))
        return false;

    auto& entry = entries[handle.index];

    if (! matches (entry, requestOf (view, blend, key)))
        return false;

    end = std::clamp (end, 0, entry.size);

    if (entry.rowsPrepared >= end)
        return true;

    const float* a = entry.frameA;
    const float* b = entry.frameB;
    const float t = entry.blend;

    // The frames carry wrap guards: indices -2 .. size + 2 are readable.
    for (std::int32_t i = entry.rowsPrepared; i < end; ++i)
    {
        float y[6];

        for (int k = 0; k < 6; ++k)
            y[k] = t > 0.0f ? std::fma (b[i + k - 2] - a[i + k - 2], t, a[i + k - 2]) : a[i + k - 2];

        entry.rows[i] = interpolation::sixPointCoefficients (y[0], y[1], y[2], y[3], y[4], y[5]);
    }

    entry.rowsPrepared = end;

    if (end >= view.size)
        entry.published = entry.rows;

    return true;
}

void WavetableCoefficientCache::release (Handle& handle) noexcept
{
    if (isValid (handle) && entries[handle.index].references > 0)
    {
        --entries[handle.index].references;
        --activeReferences;
    }

    handle = invalidHandle();
}

const CoefficientRow* const* WavetableCoefficientCache::publishedSlot (const Handle& handle) const noexcept
{
    return isValid (handle) ? &entries[handle.index].published : nullptr;
}
} // namespace marlume::wavetable
