#include "synth/filter/FilterControlMemo.h"

#include <cstring>
#include <type_traits>

namespace marlume::synth
{
static_assert (std::is_trivially_copyable_v<FilterControlMemo::Key>);
static_assert (std::is_trivially_copyable_v<FilterControlMemo::Result>);
static_assert (sizeof (FilterControlMemo::Key) % sizeof (std::uint64_t) == 0);

FilterControlMemo::Key FilterControlMemo::makeKey() noexcept
{
    Key key;
    std::memset (static_cast<void*> (&key), 0, sizeof key);
    return key;
}

std::uint32_t FilterControlMemo::slotIndex (const Key& key) noexcept
{
    // Successive refreshes differ in the low mantissa bits of a few values:
    // the words are folded together (independent operations, no chain of
    // multiplies) and one multiplicative mix spreads the result.
    std::array<std::uint64_t, sizeof (Key) / sizeof (std::uint64_t)> words;
    std::memcpy (words.data(), &key, sizeof key);
    std::uint64_t folded = 0;
    for (std::size_t i = 0; i < words.size(); ++i)
        folded ^= words[i] + (words[i] >> (23 + i % 16));
    const auto h = (folded ^ (folded >> 32)) * 0x9E3779B97F4A7C15ull;
    return static_cast<std::uint32_t> (h >> 54) & (tableSize - 1);
}

const FilterControlMemo::Result* FilterControlMemo::find (const Key& key) noexcept
{
    const auto& entry = entries[slotIndex (key)];
    if (entry.valid && std::memcmp (&entry.key, &key, sizeof key) == 0)
    {
        ++hits;
        return &entry.result;
    }
    ++misses;
    return nullptr;
}

void FilterControlMemo::store (const Key& key, const Result& result) noexcept
{
    auto& entry = entries[slotIndex (key)];
    std::memcpy (static_cast<void*> (&entry.key), &key, sizeof key);
    entry.valid = true;
    entry.result = result;
}

void FilterControlMemo::invalidate() noexcept
{
    for (auto& entry : entries)
        entry.valid = false;
}
} // namespace marlume::synth
