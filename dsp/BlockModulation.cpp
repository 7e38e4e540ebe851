/*
 * Evaluates block-level modulation in two passes that share one target array. The global pass
 * zeroes what the previous block recorded, records this snapshot's targets for the next block and
 * then calculates. The effects pass writes its own scope into the same array without clearing, so
 * it depends on the global pass having run earlier in the block. Both work on a cleaned copy of
 * the synth's sources, which leaves the caller's array unchanged.
 */
#include "dsp/BlockModulation.h"

#include "common/SampleSanitiser.h"
#include "modulation/ModulationMatrix.h"

#include <algorithm>
#include <cmath>

namespace marlume::dsp
{
namespace
{
using modulation::SourceValueArray;

constexpr std::size_t firstMacro = modulation::firstMacroSource;
constexpr std::size_t xyPadXSource = 22;
constexpr std::size_t xyPadYSource = 23;

// NaN gives 0; infinities clamp like any value.
float unitValue (float value) noexcept
{
    // The NaN test has to come first: std::clamp compares with less-than, which is false for NaN,
    // and would hand the NaN back. 1.7 gives 1 and minus infinity gives 0.
    return std::isnan (value) ? 0.0f : std::clamp (value, 0.0f, 1.0f);
}

SourceValueArray withBlockMacros (const SourceValueArray& synthSources, const BlockModulation::MacroValues& macros) noexcept
{
    SourceValueArray sources;

    for (std::size_t i = 0; i < sources.size(); ++i)
        sources[i] = SampleSanitiser::finiteOrZero (synthSources[i]);

    // Runs after the copy so that the block's macros replace the synth's own macro values; macro m
    // lands at firstMacro + m.
    for (std::size_t m = 0; m < macros.size(); ++m)
        sources[firstMacro + m] = unitValue (macros[m]);

    return sources;
}
} // namespace

BlockModulation::BlockModulation() noexcept = default;

void BlockModulation::reset() noexcept
{
    targetValues.fill (0.0f);
    // Forgetting the list is correct only because the whole array was just zeroed; otherwise the
    // listed values would never be cleared.
    touchedTargetCount = 0;
}

float BlockModulation::getTargetValue (modulation::TargetID target) const noexcept
{
    return modulation::ModulationMatrix::getTargetValue (targetValues, target);
}

void BlockModulation::clearAndRecordTouchedTargets (const modulation::AssignmentSnapshot* snapshot) noexcept
{
    // Needs the old list and count, so it must finish before either is overwritten below.
    for (std::uint64_t i = 0; i < touchedTargetCount; ++i)
        targetValues[touchedTargets[(std::size_t) i]] = 0.0f;

    touchedTargetCount = 0;

    if (snapshot == nullptr)
        return;

    // One entry per modulated target, so at most 1,726 valid ids.
    for (const auto& entry : snapshot->fullPlan.targets)
    {
        // Keeps both array writes below in bounds. A skipped entry is neither recorded nor zeroed.
        if (entry.target >= modulation::numTargets || touchedTargetCount >= touchedTargetCapacity)
            continue;

        touchedTargets[(std::size_t) touchedTargetCount++] = entry.target;
        targetValues[entry.target] = 0.0f;
    }
}

void BlockModulation::evaluateBlockGlobal (const modulation::AssignmentSnapshot* snapshot,
                                           const SourceValueArray& synthSources,
                                           const MacroValues& macros,
                                           float xyPadX,
                                           float xyPadY) noexcept
{
    auto sources = withBlockMacros (synthSources, macros);
    sources[xyPadXSource] = unitValue (xyPadX);
    sources[xyPadYSource] = unitValue (xyPadY);

    // Has to precede the calculation, whose results it would otherwise erase.
    clearAndRecordTouchedTargets (snapshot);

    if (snapshot != nullptr)
        modulation::ModulationMatrix::calculateTargetValuesInto (targetValues, *snapshot, sources,
                                                                 modulation::EvaluationScope::BlockGlobal);
}

void BlockModulation::evaluateBlockEffects (const modulation::AssignmentSnapshot* snapshot,
                                            const SourceValueArray& synthSources,
                                            const MacroValues& macros) noexcept
{
    // Leaves the array as the global pass left it.
    if (snapshot == nullptr)
        return;

    const auto sources = withBlockMacros (synthSources, macros);
    modulation::ModulationMatrix::calculateTargetValuesInto (targetValues, *snapshot, sources,
                                                             modulation::EvaluationScope::BlockEffects);
}
} // namespace marlume::dsp
