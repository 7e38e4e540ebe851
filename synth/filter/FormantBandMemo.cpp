/*
 * Remembers formant builds in a direct-mapped table, where each key has a single possible slot.
 * What store writes is found again by find until another key takes the slot or invalidate runs.
 */
#include "synth/filter/FormantBandMemo.h"

#include <bit>

namespace marlume::synth
{
namespace
{
struct KeyBits
{
    std::uint32_t vowel, cutoff, resonance;
};

KeyBits bitsOf (const FormantBandMemo::Key& key) noexcept
{
    return {std::bit_cast<std::uint32_t> (key.vowel), std::bit_cast<std::uint32_t> (key.cutoffHz), std::bit_cast<std::uint32_t> (key.resonance)};
}
} // namespace

std::uint32_t FormantBandMemo::slotIndex (const Key& key) noexcept
{
    // Neighbouring settings differ in their low mantissa bits: a
    // multiplicative hash spreads them over the whole table.
    const auto bits = bitsOf (key);
    auto h = (static_cast<std::uint64_t> (bits.vowel) << 32 | bits.cutoff) * 0x9E3779B97F4A7C15ull;
    h ^= static_cast<std::uint64_t> (bits.resonance) * 0xC2B2AE3D27D4EB4Full;
    // The top 10 bits give 0 to 1023. The sample rate is not hashed, so one setting at two rates
    // competes for one slot.
    return static_cast<std::uint32_t> (h >> 54) & (tableSize - 1);
}

const FormantBandBuild* FormantBandMemo::find (const Key& key) noexcept
{
    const auto bits = bitsOf (key);
    const auto& entry = entries[slotIndex (key)];
    if (entry.valid && entry.vowelBits == bits.vowel && entry.cutoffBits == bits.cutoff && entry.resonanceBits == bits.resonance
        && std::bit_cast<std::uint64_t> (entry.sampleRate) == std::bit_cast<std::uint64_t> (key.sampleRate))
    {
        ++hits;
        // Points into the table: a later store to this slot changes the build behind the pointer.
        return &entry.build;
    }
    ++misses;
    return nullptr;
}

void FormantBandMemo::store (const Key& key, const FormantBandBuild& build) noexcept
{
    const auto bits = bitsOf (key);
    entries[slotIndex (key)] = {bits.vowel, bits.cutoff, bits.resonance, true, key.sampleRate, build};
}

void FormantBandMemo::invalidate() noexcept
{
    // Clearing the flags is enough, since find tests valid first; the counters run on.
    for (auto& entry : entries)
        entry.valid = false;
}
} // namespace marlume::synth
