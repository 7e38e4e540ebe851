/*
 * Sizes the arrays behind the cache's stretches and fills them so that lookups miss until a voice
 * writes.
 */
#include "synth/SharedPanGainCache.h"

#include <algorithm>
#include <limits>

namespace marlume::synth
{
void SharedPanGainCache::prepare (int samplesPerBlock)
{
    capacity = std::max (samplesPerBlock, 1);
    // VCO 1 takes the first capacity entries and VCO 2 the next, matching vco * capacity + index
    // in the stretches.
    const auto size = static_cast<std::size_t> (capacity) * numVcos;
    pans.assign (size, std::numeric_limits<float>::quiet_NaN());
    left.assign (size, 0.0f);
    right.assign (size, 0.0f);
    routeBaseBits.assign (size, 0u);
    routeValues.assign (size, std::numeric_limits<float>::quiet_NaN());
    routePans.assign (size, 0.0f);
    rampRuns.assign (size, RampRun{});
    rampPans.assign (size, 0.0f);
    rampValues.assign (size, 0.0f);
}
} // namespace marlume::synth
