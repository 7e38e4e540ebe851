#pragma once

#include <array>
#include <bit>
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

    Runs of mappings (FilterCutoffKnobMappingCache::applyRun) are kept as
    well, each at its first sample index: its inputs, and its modulations
    and results in the run arrays from that index on. A voice that maps the
    same run in the same block takes the results at once instead of testing
    the entries sample by sample. A run is kept only while its entries hold
    its keys, so taking it finds what those tests would: a write to one of
    its entries, or a run kept over some of them, drops it.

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
        std::uint32_t keptRun = 0; // 1 + the slot of the kept run whose samples include this one; 0: none
    };

    /** A run's inputs but its modulations: the generation it was kept in,
        its length, the samples mapped (mask), and the base cutoff and the
        limits as bits. */
    struct Run
    {
        std::uint32_t generation = 0;
        std::uint32_t length = 0;
        std::uint64_t mask = 0;
        std::array<std::uint32_t, 3> baseLowerUpper{};

        bool operator== (const Run&) const noexcept = default;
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
            write (entries[slot (index, filter)], key, valueHz);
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
    void write (Entry& entry, const std::array<float, 4>& key, float valueHz) noexcept
    {
        if (entry.keptRun != 0)
            runs[entry.keptRun - 1].length = 0;
        entry = {generation, key, valueHz, 0};
    }

    /** The inputs of a run of length samples (at most 64) in this block. */
    Run runInputs (float base, std::uint64_t mask, int length, float lower, float upper) const noexcept
    {
        return {generation, static_cast<std::uint32_t> (length), mask,
                {std::bit_cast<std::uint32_t> (base), std::bit_cast<std::uint32_t> (lower), std::bit_cast<std::uint32_t> (upper)}};
    }

    /** When filter's run kept at firstIndex has these inputs and the same
        modulations (bit for bit): its results for the samples of the mask
        into valuesHz (the others left as they are), and true. */
    bool takeRun (int firstIndex, Filter filter, const Run& inputs, const float* modulations, float* valuesHz) const noexcept;

    /** Keeps a run at firstIndex of filter's runs (in place of the one
        there) when it lies within this block's entries, its entries hold its
        keys (it was just mapped through them) and each of those keys can
        match (no NaN). */
    void keepRun (int firstIndex, Filter filter, const Run& inputs, const float* modulations, const float* valuesHz) noexcept;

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

    /** Where filter's run from firstIndex is kept: its floats side by side,
        filter 1's runs before filter 2's; all bits set when out of this
        block. */
    std::size_t runSlot (int firstIndex, int length, Filter filter) const noexcept;

    std::vector<Entry> entries;
    std::vector<Run> runs;
    std::vector<float> runModulations, runValuesHz;
    int usableEntries = 0;
    std::uint32_t generation = 0;
};
} // namespace marlume::synth
