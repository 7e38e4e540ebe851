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
} // namespace marlume::synth
