#include "synth/filter/SharedFilterCutoffMappingCache.h"

#include <algorithm>

namespace marlume::synth
{
void SharedFilterCutoffMappingCache::prepare (int samplesPerBlock)
{
    entries.resize (static_cast<std::size_t> (std::max (samplesPerBlock, 1)) * numFilters);
    usableEntries = getCapacity();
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
    usableEntries = std::clamp (numSamples, 0, getCapacity());
}
} // namespace marlume::synth
