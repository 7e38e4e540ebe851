/*
 * Decides what an offer accepts by checking the range first, then the fixed exclusions, then the
 * optional rule, and orders offers by their rule pointers.
 */
#include "modulation/ModulationOffer.h"

#include "modulation/ModulationMatrix.h"

#include <functional>

namespace marlume::modulation
{
bool isLfoWaveformTarget (int target) noexcept
{
    return target >= 80 && target <= 83;
}

bool ModulationOffer::offersSource (int source) const noexcept
{
    // Tested before the conversion, so a rule is only ever called with an id inside the table.
    if (source < 0 || source >= numSources)
        return false;
    return sourceRule == nullptr || sourceRule (SourceID (source));
}

bool ModulationOffer::offersTarget (int target) const noexcept
{
    if (target < 0 || target >= numTargets || isLfoWaveformTarget (target)
        || ! ModulationMatrix::isUserAssignableTarget (TargetID (target)))
        return false;
    return targetRule == nullptr || targetRule (TargetID (target));
}

bool ModulationOffer::operator< (const ModulationOffer& other) const noexcept
{
    using SourceRule = bool (*) (SourceID);
    using TargetRule = bool (*) (TargetID);
    // std::less orders any two function pointers consistently, which a bare < does not promise for
    // unrelated ones.
    if (sourceRule != other.sourceRule)
        return std::less<SourceRule>() (sourceRule, other.sourceRule);
    return std::less<TargetRule>() (targetRule, other.targetRule);
}
} // namespace marlume::modulation
