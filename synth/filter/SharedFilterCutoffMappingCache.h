#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace marlume::synth
{
/**
    The synth engine's shared record of mapped filter cutoffs: one entry per
    sample of a block, each holding the knob-mapping key a voice used, the
    cutoff in Hz that came out and the generation it was written in, so a
    voice can tell this block's entries from stale ones. Which entries the
    voices reuse and when the generation advances is the voices' policy; this
    class only holds the entries and bounds every write.

    record and find run per voice and sample, so they are inline.

    Threads: prepare on the message thread with audio stopped (it sizes the
    entries); record and the reads on the audio thread, no allocation, no lock.
*/
class SharedFilterCutoffMappingCache
{
public:
    struct Entry
    {
        std::uint32_t generation = 0;
        std::array<float, 4> key{};
        float valueHz = 0.0f;
    };

    /** max(samplesPerBlock, 1) entries; entries added by growing are zero-filled. */
    void prepare (int samplesPerBlock);

    /** Writes {current generation, key, valueHz} at index when
        0 ≤ index < getEntryCount(), else nothing; returns valueHz unchanged
        either way, so it can sit inside the mapping expression. */
    float record (int index, const std::array<float, 4>& key, float valueHz) noexcept
    {
        if (index >= 0 && index < usableEntries)
            entries[(std::size_t)index] = {generation, key, valueHz};
        return valueHz;
    }

    /** Starts a new generation and returns it. After the largest generation
        every entry's stamp is cleared and the count restarts at 1, so no old
        entry can look current. */
    std::uint32_t advanceGeneration() noexcept;

    /** A new block of numSamples samples: a new generation, and only the
        first min(numSamples, capacity) entries usable (none for 0 or less). */
    void beginBlock (int numSamples) noexcept;

    /** The stored value when the entry at index belongs to the current
        generation and holds exactly this key; false otherwise. */
    bool find (int index, const std::array<float, 4>& key, float& valueHz) const noexcept
    {
        if (index < 0 || index >= usableEntries)
            return false;

        const auto& entry = entries[(std::size_t)index];
        if (entry.generation != generation || entry.key != key)
            return false;

        valueHz = entry.valueHz;
        return true;
    }
    std::uint32_t getGeneration() const noexcept { return generation; }

    int getEntryCount() const noexcept { return usableEntries; }
    int getCapacity() const noexcept { return static_cast<int> (entries.size()); }

    /** The entry at index (0 ≤ index < getEntryCount()). */
    const Entry& getEntry (int index) const noexcept { return entries[(std::size_t)index]; }

private:
    std::vector<Entry> entries;
    int usableEntries = 0;
    std::uint32_t generation = 0;
};
} // namespace marlume::synth
