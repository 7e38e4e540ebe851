/*
 * Maps a base cutoff and a modulation to a limited cutoff in Hz, reusing results at two levels.
 * applyAt first looks for a shared entry with the same four inputs, and otherwise calls map, which
 * converts the base to a knob position only when it changes, adds the modulation there and
 * converts back. applyRun does this for the samples picked by a bit mask, after trying to take the
 * whole run from the shared cache. Both store what they had to compute, so that a later call with
 * the same inputs can find it.
 */
#include "synth/FilterCutoffKnobMappingCache.h"

#include "common/FilterCutoffLookupTable.h"
#include "modulation/ModulationMatrix.h"
#include "synth/filter/SharedFilterCutoffMappingCache.h"

#include <algorithm>
#include <cmath>

namespace marlume::synth
{
namespace
{
using modulation::ModulationMatrix;
using modulation::TargetID;

constexpr TargetID cutoffTarget{23};

// Unlike std::clamp, this is defined when the bounds cross: with lower 100 and upper 20, a value
// of 50 gives 100 and 150 gives 20. A NaN value gives upper.
float limit (float value, float lower, float upper) noexcept
{
    return value < lower ? lower : std::min (upper, value);
}
} // namespace

// Inline: apply maps a position on every modulated sample it does not find shared.
inline float FilterCutoffKnobMappingCache::positionToHz (float position) const noexcept
{
    if (cutoffLookupTable != nullptr && cutoffLookupTable->isPrepared())
        return cutoffLookupTable->valueFromPosition (std::max (position, 0.0f));
    return parameters::filterCutoffMapping::valueFromPosition (position);
}

// Inline: apply's one call, on every modulated sample it does not find shared.
[[gnu::always_inline]] inline float FilterCutoffKnobMappingCache::map (float base, float modulation, float lower, float upper) noexcept
{
    // A base equal to the cached one is already finite and inside the knob range, so the checks
    // below can be skipped. A NaN base never compares equal and takes the long way.
    if (valid && cutoffLookupTable != nullptr && base == cachedBaseCutoff && std::isfinite (modulation))
        return modulation == 0.0f ? limit (cachedBaseCutoff, lower, upper)
                                  : limit (positionToHz (std::clamp (cachedBasePosition + modulation, 0.0f, 1.0f)), lower, upper);

    const auto safeBase = std::isfinite (base) ? base : 8.0f;
    const auto safeModulation = std::isfinite (modulation) ? modulation : 0.0f;
    const auto* range = knobRange != nullptr ? knobRange : ModulationMatrix::getTargetKnobRange (cutoffTarget);

    if (range == nullptr)
        return ModulationMatrix::applyTargetModulation (cutoffTarget, safeBase, safeModulation, lower, upper);

    // Returned without the trip through knob position, so an unmodulated base comes back exactly,
    // even from outside the knob range, limited only by lower and upper.
    if (safeModulation == 0.0f)
        return limit (safeBase, lower, upper);

    const auto clampedBase = limit (safeBase, range->start, range->end);
    if (!valid || range != knobRange || clampedBase != cachedBaseCutoff)
    {
        knobRange = range;
        cachedBaseCutoff = clampedBase;
        cachedBasePosition = parameters::filterCutoffMapping::positionFromValue (clampedBase);
        valid = true;
    }

    // Modulation adds in knob travel, not Hz: position 0.7 plus 0.5 is held at 1.0, the top of the
    // knob.
    const auto value = positionToHz (std::clamp (cachedBasePosition + safeModulation, 0.0f, 1.0f));
    return limit (std::isfinite (value) ? value : clampedBase, lower, upper);
}

// Inline: apply's and applyRun's body.
inline float FilterCutoffKnobMappingCache::applyAt (float base, float modulation, float lower, float upper, int index) noexcept
{
    const std::array<float, 4> key{base, modulation, lower, upper};
    SharedFilterCutoffMappingCache::Entry* shared = nullptr;
    if (useSharedCutoffMappingCache && sharedCutoffMappingCache != nullptr)
    {
        // One place for this sample and filter: read it, or write the value mapped below into it.
        shared = sharedCutoffMappingCache->usableEntry (index, sharedFilter);
        if (shared != nullptr && sharedCutoffMappingCache->holds (*shared, key))
        {
            ++sharedHits;
            return shared->valueHz;
        }
    }

    const auto result = map (base, modulation, lower, upper);
    if (shared != nullptr)
        sharedCutoffMappingCache->write (*shared, key, result);
    return result;
}

float FilterCutoffKnobMappingCache::apply (float base, float modulation, float lower, float upper, int index) noexcept
{
    return applyAt (base, modulation, lower, upper, index);
}

void FilterCutoffKnobMappingCache::applyRun (float base, const float* modulations, std::uint64_t mask, int n, float lower, float upper,
                                             int firstIndex, float* out) noexcept
{
    // Drops bits at n and above: n = 3 keeps 0b111, and a negative n keeps nothing. A shift by 64
    // would be undefined, hence the test.
    if (n < 64)
        mask &= (std::uint64_t{1} << std::max (n, 0)) - 1;
    // Entries for the whole run, or apply's own tests per sample.
    auto* cache = useSharedCutoffMappingCache ? sharedCutoffMappingCache : nullptr;
    // The pass below dereferences usableEntry without a null test, so the whole run must fit the
    // entries before it starts.
    if (cache == nullptr || firstIndex < 0 || firstIndex + n > cache->getEntryCount())
    {
        // Clearing the lowest set bit visits only the chosen samples: 0b0110 gives s = 1, then s =
        // 2.
        for (; mask != 0; mask &= mask - 1)
        {
            const auto s = __builtin_ctzll (mask);
            out[s] = applyAt (base, modulations[s], lower, upper, firstIndex + s);
        }
        return;
    }

    // The same run kept in this block (the same inputs, bit for bit): its results.
    const auto inputs = cache->runInputs (base, mask, n, lower, upper);
    if (cache->takeRun (firstIndex, sharedFilter, inputs, modulations, out))
    {
        sharedHits += static_cast<std::uint64_t> (__builtin_popcountll (mask));
        return;
    }

    for (auto pending = mask; pending != 0; pending &= pending - 1)
    {
        const auto s = __builtin_ctzll (pending);
        const std::array<float, 4> key{base, modulations[s], lower, upper};
        auto& entry = *cache->usableEntry (firstIndex + s, sharedFilter);
        if (cache->holds (entry, key))
        {
            ++sharedHits;
            out[s] = entry.valueHz;
            continue;
        }
        out[s] = map (base, modulations[s], lower, upper);
        cache->write (entry, key, out[s]);
    }

    // Comes last, once out holds a result for every sample in mask.
    cache->keepRun (firstIndex, sharedFilter, inputs, modulations, out);
}
} // namespace marlume::synth
