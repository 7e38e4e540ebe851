/*
 * Keeps the engine's list of user routes and recompiles the whole snapshot from it after each
 * change, so the two agree when a call returns. Disabled routes stay in the list and are passed to
 * the compiler as well.
 */
#include "modulation/ModulationMatrix.h"

#include <algorithm>
#include <cmath>

namespace marlume::modulation
{

const ModulationMatrix::AssignmentSnapshot& ModulationMatrix::getEmptyAssignmentSnapshot()
{
    static const AssignmentSnapshot empty = makeAssignmentSnapshot (nullptr, 0);
    return empty;
}

ModulationMatrix::ModulationMatrix()
    : snapshot (makeAssignmentSnapshot (nullptr, 0))
{
}

void ModulationMatrix::prepare (double newSampleRate, int newBlockSize)
{
    sampleRate = newSampleRate;
    blockSize = newBlockSize;
    rebuildAssignmentSnapshot();
}

void ModulationMatrix::rebuildAssignmentSnapshot()
{
    snapshot = makeAssignmentSnapshot (userAssignments.data(), userAssignments.size());
}

void ModulationMatrix::clearUserAssignments()
{
    userAssignments.clear();
    rebuildAssignmentSnapshot();
}

bool ModulationMatrix::addUserAssignment (Assignment assignment)
{
    if (! assignment.source.isValid() || ! assignment.target.isValid() || assignment.target.value == 0)
        return false;

    const auto& target = getTargetTable()[assignment.target.index()];
    // Every comparison with NaN is false, so std::clamp would let it through into the snapshot; it
    // is stored as 0 instead. With a target range of -1 to 1, an amount of 3 becomes 1.
    assignment.amount = std::isnan (assignment.amount) ? 0.0f : std::clamp (assignment.amount, target.min, target.max);
    assignment.builtIn = false;
    userAssignments.push_back (assignment);
    rebuildAssignmentSnapshot();
    return true;
}

std::vector<Assignment> ModulationMatrix::getResolvedAssignments() const
{
    std::vector<Assignment> resolved = getDefaultAssignments();

    // User routes keep the order in which they were added, and duplicates are not merged.
    for (const auto& assignment : userAssignments)
        if (assignment.enabled)
            resolved.push_back (assignment);

    return resolved;
}

} // namespace marlume::modulation
