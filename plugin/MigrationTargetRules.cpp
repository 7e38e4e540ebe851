/*
 * Wraps plain integer ids as target ids and passes them to the modulation table's own functions,
 * so the answers follow that table.
 */
#include "plugin/MigrationTargetRules.h"

#include "modulation/ModulationTargets.h"

namespace marlume::product
{
namespace
{
modulation::TargetID toTarget (int targetId) noexcept { return modulation::TargetID { targetId }; }
bool isInTable (int targetId) noexcept { return targetId >= 0 && targetId < modulation::numTargets; }
} // namespace

bool MigrationTargetRules::isUserAssignableTarget (int targetId) noexcept
{
    return modulation::isUserAssignableTarget (toTarget (targetId));
}

bool MigrationTargetRules::isFxSlotTarget (int targetId) noexcept
{
    // The range test runs first and short-circuits, so an id such as -1 or numTargets gives false
    // without reaching the table function.
    return isInTable (targetId) && modulation::isFxSlotTarget (toTarget (targetId));
}

bool MigrationTargetRules::isMultimodeFilterSlotTarget (int targetId) noexcept
{
    return isInTable (targetId) && modulation::isMultimodeFilterSlotTarget (toTarget (targetId));
}

int MigrationTargetRules::getFxSlotIdForTarget (int targetId) noexcept
{
    return isInTable (targetId) ? modulation::getFxSlotIdForTarget (toTarget (targetId)) : 0;
}
} // namespace marlume::product
