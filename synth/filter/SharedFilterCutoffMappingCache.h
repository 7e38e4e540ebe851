#pragma once

#include <array>
#include <cstdint>
#include <emmintrin.h>
#include <vector>

namespace marlume::synth
{
/**
    The synth engine's shared record of mapped filter cutoffs: one entry per
    sample of a block and filter (filter 1's and filter 2's entries apart, so
    the two mappings of a voice never overwrite each other), each holding the
    knob-mapping key a voice used, the cutoff in Hz that came out and the
    generation it was written in, so a voice can tell this block's entries
    from stale ones. Which entries the voices reuse and when the generation
    advances is the voices' policy; this class only holds the entries and
    bounds every write.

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

    /** The filter whose mappings an entry holds. */
    enum class Filter : std::size_t
    {
        first = 0,
        second = 1
    };
    static constexpr std::size_t numFilters = 2;

    /** max(samplesPerBlock, 1) entries per filter; entries added by growing are zero-filled. */
    void prepare (int samplesPerBlock);

    /** Writes {current generation, key, valueHz} at index of filter's
        entries when 0 ≤ index < getEntryCount(), else nothing; returns
        valueHz unchanged either way, so it can sit inside the mapping
        expression. */
    float record (int index, const std::array<float, 4>& key, float valueHz, Filter filter = Filter::first) noexcept
    {
        if (index >= 0 && index < usableEntries)
            entries[slot (index, filter)] = {generation, key, valueHz};
        return valueHz;
    }

    /** Starts a new generation and returns it. After the largest generation
        every entry's stamp is cleared and the count restarts at 1, so no old
        entry can look current. */
    std::uint32_t advanceGeneration() noexcept;

    /** A new block of numSamples samples: a new generation, and only the
        first min(numSamples, capacity) entries usable (none for 0 or less). */
    void beginBlock (int numSamples) noexcept;

    /** The stored value when filter's entry at index belongs to the current
        generation and holds exactly this key; false otherwise. */
    bool find (int index, const std::array<float, 4>& key, float& valueHz, Filter filter = Filter::first) const noexcept
    {
        if (index < 0 || index >= usableEntries)
            return false;

        const auto& entry = entries[slot (index, filter)];
        if (entry.generation != generation || !sameKey (entry.key, key))
            return false;

        valueHz = entry.valueHz;
        return true;
    }
    std::uint32_t getGeneration() const noexcept { return generation; }

    /** filter's entry at index when 0 ≤ index < getEntryCount(), else null:
        for a caller that looks a key up and, missing it, records its value
        at the same place (holds, then write), with one bounds test. */
    Entry* usableEntry (int index, Filter filter) noexcept
    {
        return index >= 0 && index < usableEntries ? &entries[slot (index, filter)] : nullptr;
    }

    /** find's test on an entry of usableEntry. */
    bool holds (const Entry& entry, const std::array<float, 4>& key) const noexcept
    {
        return entry.generation == generation && sameKey (entry.key, key);
    }

    /** record's write on an entry of usableEntry. */
    void write (Entry& entry, const std::array<float, 4>& key, float valueHz) const noexcept { entry = {generation, key, valueHz}; }

    /** Entries per filter in this block, and at most. */
    int getEntryCount() const noexcept { return usableEntries; }
    int getCapacity() const noexcept { return static_cast<int> (entries.size() / numFilters); }

    /** filter's entry at index (0 ≤ index < getEntryCount()). */
    const Entry& getEntry (int index, Filter filter = Filter::first) const noexcept { return entries[slot (index, filter)]; }

private:
    // The four floats compared at once, each as ==: a NaN never matches, -0 matches +0.
    static bool sameKey (const std::array<float, 4>& a, const std::array<float, 4>& b) noexcept
    {
        return _mm_movemask_ps (_mm_cmpeq_ps (_mm_loadu_ps (a.data()), _mm_loadu_ps (b.data()))) == 0xf;
    }

    // A sample's entries side by side, so growing keeps every entry where it was.
    static std::size_t slot (int index, Filter filter) noexcept
    {
        return (std::size_t)index * numFilters + static_cast<std::size_t> (filter);
    }

    std::vector<Entry> entries;
    int usableEntries = 0;
    std::uint32_t generation = 0;
};
} // namespace marlume::synth
