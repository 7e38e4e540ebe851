#pragma once

#include "synth/filter/SharedFilterCutoffMappingCache.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>

namespace marlume::parameters::filterCutoffMapping
{
class LookupTable;
}

namespace marlume::synth
{
/**
    Turns a voice's base cutoff plus a modulation in cutoff-knob travel into
    Hz. The knob position of the last base is kept (one logarithm per change
    of base), positions are read back through the engine's lookup table, and
    while every voice would compute the same value at the same sample (the
    voice's sharing policy) results are exchanged through the engine's
    shared cache, valid for the current block only.

    Threads: audio thread only; one per voice. No allocation, no lock.
*/
class FilterCutoffKnobMappingCache
{
public:
    explicit FilterCutoffKnobMappingCache (const parameters::filterCutoffMapping::LookupTable* table = nullptr) noexcept
        : cutoffLookupTable (table)
    {
    }

    /** Cutoff in Hz, limited to lower..upper (a value below lower gives lower).
        index is the sample's index within the render call, for sharing. */
    float apply (float base, float modulation, float lower, float upper, int index) noexcept;

    /** apply on a run of samples with one base: out[s] = apply (base,
        modulations[s], lower, upper, firstIndex + s) for each s in 0 .. n
        whose bit is set in mask (at most 64 samples); the others are left
        as they are. The same results, shared entries and counts as those
        calls, in one pass; a run the shared cache keeps for the same
        inputs in this block gives its results at once (the entries are
        left as its first mapping left them). */
    void applyRun (float base, const float* modulations, std::uint64_t mask, int n, float lower, float upper, int firstIndex,
                   float* out) noexcept;

    void setSharedCache (SharedFilterCutoffMappingCache* cache) noexcept { sharedCutoffMappingCache = cache; }
    /** The shared entries this cache reads and writes: its filter's (filter 1's unless set). */
    void setSharedFilter (SharedFilterCutoffMappingCache::Filter filter) noexcept { sharedFilter = filter; }
    void setUseSharedCache (bool use) noexcept { useSharedCutoffMappingCache = use; }
    bool isUsingSharedCache() const noexcept { return useSharedCutoffMappingCache; }
    /** How many results came from the shared cache. */
    std::uint64_t getSharedHitsForDebug() const noexcept { return sharedHits; }

private:
    float positionToHz (float position) const noexcept;
    /** apply without the shared cache. */
    float map (float base, float modulation, float lower, float upper) noexcept;
    /** apply's body, inlined into apply and applyRun. */
    float applyAt (float base, float modulation, float lower, float upper, int index) noexcept;

    const juce::NormalisableRange<float>* knobRange = nullptr;
    float cachedBaseCutoff = 0.0f;
    float cachedBasePosition = 0.0f;
    bool valid = false;
    const parameters::filterCutoffMapping::LookupTable* cutoffLookupTable = nullptr;
    SharedFilterCutoffMappingCache* sharedCutoffMappingCache = nullptr;
    SharedFilterCutoffMappingCache::Filter sharedFilter = SharedFilterCutoffMappingCache::Filter::first;
    bool useSharedCutoffMappingCache = false;
    std::uint64_t sharedHits = 0;
};
} // namespace marlume::synth
