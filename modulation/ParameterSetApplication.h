#pragma once

#include <array>
#include <cstddef>

namespace marlume::modulation
{

/** Applies the parameter sets of four units (envelopes or LFOs) that
    changed, the rule both multi-engines share: the first application sets
    all four units; afterwards only the units in mask are compared (exactly,
    with the given equality, so a NaN always counts as changed) and, when
    different, given their new set and have their stored copy replaced.

    Threads: the owning engine's thread (the audio thread). No allocation.
*/
template <typename ParameterSet, typename Unit, typename SetsEqual>
void applyChangedParameterSets (std::array<ParameterSet, 4>& stored, bool& everApplied,
                                std::array<Unit, 4>& units, const std::array<ParameterSet, 4>& sets,
                                unsigned mask, SetsEqual&& setsEqual) noexcept
{
    if (! everApplied)
    {
        for (std::size_t i = 0; i < 4; ++i)
            units[i].setParameters (sets[i]);

        stored = sets;
        everApplied = true;
        return;
    }

    for (std::size_t i = 0; i < 4; ++i)
    {
        if ((mask & (1u << i)) == 0 || setsEqual (stored[i], sets[i]))
            continue;

        units[i].setParameters (sets[i]);
        stored[i] = sets[i];
    }
}

/** True when all four pairs of sets are equal under setsEqual. */
template <typename ParameterSet, typename SetsEqual>
bool allParameterSetsEqual (const std::array<ParameterSet, 4>& a, const std::array<ParameterSet, 4>& b,
                            SetsEqual&& setsEqual) noexcept
{
    for (std::size_t i = 0; i < 4; ++i)
        if (! setsEqual (a[i], b[i]))
            return false;

    return true;
}

} // namespace marlume::modulation
