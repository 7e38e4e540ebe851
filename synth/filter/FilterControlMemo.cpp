/*
 * Keeps filter control results in a ring log and finds them again by key. A lookup tries the
 * caller's cursor, then a table of log positions picked by hash; a miss hands the hash back so
 * store need not take it again. Table positions can go stale as the ring wraps, so an indexed hit
 * rests on the key's bytes.
 */
#include "synth/filter/FilterControlMemo.h"

#include <cstring>
#include <type_traits>

namespace marlume::synth
{
static_assert (std::is_trivially_copyable_v<FilterControlMemo::Key>);
static_assert (std::is_trivially_copyable_v<FilterControlMemo::Result>);
// hashOf copies the key into whole 64-bit words, so a remainder would overrun that array.
static_assert (sizeof (FilterControlMemo::Key) % sizeof (std::uint64_t) == 0);

FilterControlMemo::Key FilterControlMemo::makeKey() noexcept
{
    Key key;
    std::memset (static_cast<void*> (&key), 0, sizeof key);
    return key;
}

std::uint64_t FilterControlMemo::hashOf (const Key& key) noexcept
{
    // Successive refreshes differ in the low mantissa bits of a few values:
    // the words are folded together (independent operations, no chain of
    // multiplies) and one multiplicative mix spreads the result.
    std::array<std::uint64_t, sizeof (Key) / sizeof (std::uint64_t)> words;
    std::memcpy (words.data(), &key, sizeof key);
    std::uint64_t folded = 0;
    for (std::size_t i = 0; i < words.size(); ++i)
        folded ^= words[i] + (words[i] >> (23 + i % 16));
    return (folded ^ (folded >> 32)) * 0x9E3779B97F4A7C15ull;
}

namespace
{
bool sameKey (const FilterControlMemo::Key& a, const FilterControlMemo::Key& b) noexcept
{
    return FilterControlMemo::sameBytes<sizeof a> (&a, &b);
}
} // namespace

namespace
{
std::size_t slotOf (std::uint64_t hash) noexcept
{
    // The shift leaves 12 bits, 0 to 4095, which just spans indexSize; a larger table would need a
    // smaller shift.
    return static_cast<std::size_t> (hash >> 52) & (FilterControlMemo::indexSize - 1);
}

std::uint32_t tagOf (std::uint64_t hash) noexcept
{
    // Bit 0 is forced on so that no hash gives 0, the tag of an empty slot.
    return static_cast<std::uint32_t> (hash) | 1u;
}
} // namespace

const FilterControlMemo::Result* FilterControlMemo::hitAt (std::uint32_t entry, Cursor& cursor) noexcept
{
    // Adding logSize carries the step over the ring's end: from hit 1022 to entry 2 it is 4, so
    // next becomes 6.
    const auto step = (entry + logSize - cursor.lastHit) % logSize;
    cursor.stride = step >= 1 && step <= 4 ? step : 1;
    cursor.lastHit = entry;
    cursor.next = (entry + cursor.stride) % logSize;
    ++hits;
    return &log[entry].result;
}

const FilterControlMemo::Result* FilterControlMemo::find (const Key& key, Cursor& cursor, std::uint64_t* missHash) noexcept
{
    if (const auto* result = findAtCursor (cursor, [&key] (const Key& kept) noexcept { return sameKey (kept, key); }))
        return result;
    return findIndexed (key, cursor, missHash);
}

const FilterControlMemo::Result* FilterControlMemo::findIndexed (const Key& key, Cursor& cursor, std::uint64_t* missHash) noexcept
{
    const auto hash = hashOf (key);
    const auto& position = positions[slotOf (hash)];
    if (position.tag == tagOf (hash))
    {
        const auto& entry = log[position.entry];
        // A later store may have overwritten this entry, so a matching tag alone proves nothing.
        if (valid[position.entry] && sameKey (entry.key, key))
            return hitAt (position.entry, cursor);
    }

    ++misses;
    if (missHash != nullptr)
        *missHash = hash;
    return nullptr;
}

void FilterControlMemo::store (const Key& key, std::uint64_t hash, const Result& result, Cursor& cursor) noexcept
{
    auto& entry = log[head];
    std::memcpy (static_cast<void*> (&entry.key), &key, sizeof key);
    valid[head] = true;
    entry.result = result;
    positions[slotOf (hash)] = {tagOf (hash), head};
    // With head at 1023, next becomes 0, which is also the new head, so findAtCursor declines
    // until another store moves head on.
    cursor = {(head + 1) % logSize, head, 1};
    head = (head + 1) % logSize;
}

void FilterControlMemo::invalidate() noexcept
{
    // Filters' cursors are not reset here; clearing valid makes their old places miss.
    valid.fill (false);
    positions.fill ({});
    head = 0;
}

} // namespace marlume::synth
