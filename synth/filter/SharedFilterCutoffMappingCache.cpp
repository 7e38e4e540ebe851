/*
 * Replays a stretch of cutoff mappings from flat arrays when a voice repeats one already mapped in
 * the same block. beginBlock opens a generation and bounds the usable indices, keepRun stores a
 * mapped run, and takeRun returns it only on an exact match of inputs and modulations. Entries
 * point back at the run covering them, so overwriting an entry can cancel that run by zeroing its
 * length.
 */
#include "synth/filter/SharedFilterCutoffMappingCache.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace marlume::synth
{
namespace
{
constexpr auto noRunSlot = ~std::size_t{0};
} // namespace

void SharedFilterCutoffMappingCache::prepare (int samplesPerBlock)
{
    entries.resize (static_cast<std::size_t> (std::max (samplesPerBlock, 1)) * numFilters);
    // The runs are replaced by empty ones below, so a back-reference left in a surviving entry
    // would cancel an unrelated later run.
    for (auto& entry : entries)
        entry.keptRun = 0;
    runs.assign (entries.size(), Run{});
    runModulations.assign (entries.size(), 0.0f);
    runValuesHz.assign (entries.size(), 0.0f);
    usableEntries = getCapacity();
}

std::uint32_t SharedFilterCutoffMappingCache::advanceGeneration() noexcept
{
    if (generation == 0xffffffffu)
    {
        for (auto& entry : entries)
            entry.generation = 0;
        // Runs carry the generation in their compared inputs, so they need clearing along with the
        // entries.
        for (auto& run : runs)
            run.generation = 0;
        generation = 0;
    }
    return ++generation;
}

void SharedFilterCutoffMappingCache::beginBlock (int numSamples) noexcept
{
    advanceGeneration();
    usableEntries = std::clamp (numSamples, 0, getCapacity());
}

std::size_t SharedFilterCutoffMappingCache::runSlot (int firstIndex, int length, Filter filter) const noexcept
{
    if (firstIndex < 0 || length <= 0 || firstIndex + length > usableEntries)
        return noRunSlot;
    // With 128 entries per filter, the second filter's run at index 10 gets slot 138, while that
    // sample's entry sits at 21. The bound above keeps a run inside its own filter's half.
    return static_cast<std::size_t> (filter) * (runs.size() / numFilters) + static_cast<std::size_t> (firstIndex);
}

bool SharedFilterCutoffMappingCache::takeRun (int firstIndex, Filter filter, const Run& inputs, const float* modulations,
                                              float* valuesHz) const noexcept
{
    const auto slot = runSlot (firstIndex, static_cast<int> (inputs.length), filter);
    // A cancelled run has length 0 and runSlot refuses that length, so it cannot match here. The
    // modulations are compared over the whole length, unmapped samples included.
    if (slot == noRunSlot || !(runs[slot] == inputs)
        || std::memcmp (&runModulations[slot], modulations, sizeof (float) * inputs.length) != 0)
        return false;

    // A route that moves on every sample maps them all.
    if (inputs.mask == (inputs.length < 64 ? (std::uint64_t{1} << inputs.length) - 1 : ~std::uint64_t{0}))
    {
        std::memcpy (valuesHz, &runValuesHz[slot], sizeof (float) * inputs.length);
        return true;
    }
    // Each pass clears the lowest set bit: mask 20 visits samples 2 and 4.
    for (auto mask = inputs.mask; mask != 0; mask &= mask - 1)
    {
        const auto s = static_cast<std::size_t> (__builtin_ctzll (mask));
        valuesHz[s] = runValuesHz[slot + s];
    }
    return true;
}

void SharedFilterCutoffMappingCache::keepRun (int firstIndex, Filter filter, const Run& inputs, const float* modulations,
                                              const float* valuesHz) noexcept
{
    const auto slot = runSlot (firstIndex, static_cast<int> (inputs.length), filter);
    if (slot == noRunSlot)
        return;
    // A key with a NaN never matches an entry: such samples are mapped anew.
    const auto bitsNaN = [] (std::uint32_t bits) { return (bits & 0x7fffffffu) > 0x7f800000u; };
    if (bitsNaN (inputs.baseLowerUpper[0]) || bitsNaN (inputs.baseLowerUpper[1]) || bitsNaN (inputs.baseLowerUpper[2]))
        return;
    for (auto mask = inputs.mask; mask != 0; mask &= mask - 1)
        if (std::isnan (modulations[__builtin_ctzll (mask)]))
            return;

    // One kept run per entry: those kept over any of these entries are dropped.
    for (std::uint32_t s = 0; s < inputs.length; ++s)
    {
        // Qualified because the local slot hides the function.
        auto& entry = entries[SharedFilterCutoffMappingCache::slot (firstIndex + static_cast<int> (s), filter)];
        // Keeping samples 4 to 11 over a run of 0 to 7 cancels the older run whole.
        if (entry.keptRun != 0 && entry.keptRun - 1 != slot)
            runs[entry.keptRun - 1].length = 0;
        entry.keptRun = static_cast<std::uint32_t> (slot) + 1;
    }
    runs[slot] = inputs;
    std::memcpy (&runModulations[slot], modulations, sizeof (float) * inputs.length);
    std::memcpy (&runValuesHz[slot], valuesHz, sizeof (float) * inputs.length);
}
} // namespace marlume::synth
