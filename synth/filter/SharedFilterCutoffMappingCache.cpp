#include "synth/filter/SharedFilterCutoffMappingCache.h"

#include <algorithm>

namespace marlume::synth
{
void SharedFilterCutoffMappingCache::prepare (int samplesPerBlock)
{
    entries.resize (static_cast<std::size_t> (std::max (samplesPerBlock, 1)));
    usableEntries = static_cast<int> (entries.size());
}

float SharedFilterCutoffMappingCache::record (int index, const std::array<float, 4>& key, float valueHz) noexcept
{
    if (index >= 0 && index < usableEntries)
        entries[(std::size_t)index] = {generation, key, valueHz};
    return valueHz;
}

std::uint32_t SharedFilterCutoffMappingCache::advanceGeneration() noexcept
{
    if (generation == 0xffffffffu)
    {
        for (auto& entry : entries)
            entry.generation = 0;
        generation = 0;
    }
    return ++generation;
}

void SharedFilterCutoffMappingCache::beginBlock (int numSamples) noexcept
{
    advanceGeneration();
    usableEntries = std::clamp (numSamples, 0, static_cast<int> (entries.size()));
}

bool SharedFilterCutoffMappingCache::find (int index, const std::array<float, 4>& key, float& valueHz) const noexcept
{
    if (index < 0 || index >= usableEntries)
        return false;

    const auto& entry = entries[(std::size_t) index];
    if (entry.generation != generation || entry.key != key)
        return false;

    valueHz = entry.valueHz;
    return true;
}
} // namespace marlume::synth
