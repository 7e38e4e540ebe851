/*
 * Turns the flat values of a parameter block into typed micro-grain settings. fromBlock starts
 * from a default-built store and fills it field by field through a BlockReader, which deals with
 * missing and unusable values, so the numeric fields come out finite and in range. Choices go
 * through readChoice before they become enumerators. One field, the trigger sensitivity, is
 * derived from another instead of being read, which fixes part of the order. familyOf is a
 * separate table lookup.
 */
#include "fx/effects/micro_grain/MicroGrainParameterStore.h"

#include "fx/effects/micro_grain/MicroGrainAlgorithmTables.h"

#include <algorithm>
#include <cmath>

namespace marlume::fx
{
namespace
{
class BlockReader
{
public:
    explicit BlockReader (const RackEffectParameterBlock& b) noexcept
        : block (b)
    {
    }

    // Both limits matter: a count larger than the array must not lead to a read past its end. With
    // a count of 60, index 59 is present and index 60 is absent.
    bool has (int index) const noexcept { return block.count > index && index < RackEffectParameterBlock::capacity; }

    /** Non-finite (or absent) gives the default; the rest is clamped. */
    float unit (int index, float fallback, float low = 0.0f, float high = 1.0f) const noexcept
    {
        if (!has (index))
            return fallback;
        const auto v = block.values[(size_t)index];
        return std::isfinite (v) ? std::clamp (v, low, high) : fallback;
    }

    /** Not a positive finite number (or absent) gives the default; the rest is clamped. */
    float positive (int index, float fallback, float low, float high) const noexcept
    {
        if (!has (index))
            return fallback;
        const auto v = block.values[(size_t)index];
        // Zero and negatives fall back instead of clamping up: a cutoff of 0 gives the default
        // 20000 Hz, while 5 gives the lower bound of 20 Hz.
        return std::isfinite (v) && v > 0.0f ? std::clamp (v, low, high) : fallback;
    }

    /** A choice in 0..last; anything else (or absent) is 0. */
    std::uint8_t choice (int index, int last) const noexcept
    {
        if (!has (index))
            return 0;
        const auto v = MicroGrainParameterStore::readChoice (block.values[(size_t)index]);
        // The range is tested before the narrowing cast, as 257 would otherwise wrap to 1. With
        // last = 2, a value of 2.5 rounds to 3 and so gives 0.
        return v >= 0 && v <= last ? (std::uint8_t)v : std::uint8_t{0};
    }

    // A NaN fails the comparison and reads as off.
    bool toggle (int index) const noexcept { return has (index) && block.values[(size_t)index] >= 0.5f; }

private:
    const RackEffectParameterBlock& block;
};
} // namespace

std::int64_t MicroGrainParameterStore::readChoice (float value) noexcept
{
    if (!std::isfinite (value))
        return 0;
    // Far beyond every choice, and clear of llround's range.
    return std::llround ((double)std::clamp (value, -1.0e6f, 1.0e6f));
}

MicroGrainFamily MicroGrainParameterStore::familyOf (MicroGrainAlgorithm algorithm) noexcept
{
    const auto index = (size_t)algorithm < microGrainAlgorithmSpecifications.algorithms.size() ? (size_t)algorithm : 0;
    return (MicroGrainFamily)microGrainAlgorithmSpecifications.algorithms[index].family;
}

MicroGrainParameterStore MicroGrainParameterStore::fromBlock (const RackEffectParameterBlock& block, bool forceBypass) noexcept
{
    const BlockReader read (block);
    MicroGrainParameterStore s;

    s.activity = read.unit (activityIndex, s.activity);
    s.repeats = read.unit (repeatsIndex, s.repeats);
    s.shape = read.unit (shapeIndex, s.shape);
    s.time = read.unit (timeIndex, s.time);
    s.mix = read.unit (mixIndex, s.mix);
    s.modRate = read.positive (modRateIndex, s.modRate, 0.03f, 8.0f);
    s.modDepth = read.unit (modDepthIndex, s.modDepth);
    s.space = read.unit (spaceIndex, s.space);
    s.filterCutoffHz = read.positive (filterCutoffIndex, s.filterCutoffHz, 20.0f, 22000.0f);
    s.filterResonance = read.positive (filterResonanceIndex, s.filterResonance, 0.5f, 12.0f);

    s.algorithm = (MicroGrainAlgorithm)read.choice (algorithmIndex, microGrainAlgorithmCount - 1);
    s.variation = (MicroGrainVariation)read.choice (variationIndex, microGrainVariationCount - 1);
    s.triggerSource = (MicroGrainTriggerSource)read.choice (triggerSourceIndex, 2);
    // Free needs a value that rounds to exactly 1: 0.5 gives free, 1.5 rounds to 2 and gives sync.
    s.timeMode = read.has (timeModeIndex) && readChoice (block.values[(size_t)timeModeIndex]) == 1 ? MicroGrainTimeMode::free : MicroGrainTimeMode::sync;
    s.spaceMode = (MicroGrainSpaceMode)read.choice (spaceModeIndex, 3);
    s.holdEnabled = read.toggle (holdIndex);
    s.bypassed = forceBypass || read.toggle (bypassIndex);

    // Must follow the algorithm's read above, since it tests the value just stored.
    s.triggerSensitivity = s.algorithm == MicroGrainAlgorithm::layerWeave || s.algorithm == MicroGrainAlgorithm::cloudVeil ? 1.0f : 0.5f;
    return s;
}
} // namespace marlume::fx
