#pragma once

#include "modulation/AssignmentSnapshot.h"
#include "modulation/KnobRangeRegistry.h"

#include <cstddef>
#include <vector>

namespace marlume::modulation
{

// Compiles the built-in route and the user's routes into an immutable
// AssignmentSnapshot.
//
// Everything that can be decided per route is decided here, on the message
// thread: which scoped plans a route belongs to, its voice/pitch/filter slots,
// its source kind, the target ranges, the expression tables and the summary
// masks that let voices and the engine skip producers no route needs. The
// audio thread then only runs short linear passes over the plans
// (SnapshotEvaluator).
//
// The registry supplies knob spans for the pitch quantiser's units per
// semitone; the process-wide one unless a test or tool passes its own.
class AssignmentSnapshotCompiler
{
public:
    explicit AssignmentSnapshotCompiler (const KnobRangeRegistry& registry = KnobRangeRegistry::getInstance()) noexcept
        : knobRanges (registry)
    {
    }

    // Compiles the built-in routes followed by the accepted user routes
    // (enabled, source 0-29, target 1-1725; amounts clamped to the target's
    // range, expressions sanitised, a quantiser or semitone step dropped where
    // the target cannot use it). Rejected routes leave no trace.
    // Message thread; allocates.
    AssignmentSnapshot compile (const Assignment* assignments, std::size_t count) const;

    // The process-wide built-in route list: ENV 1 -> amp level, amount 1,
    // unipolar. Built on first use (message thread), lives for the process.
    static const std::vector<Assignment>& getDefaultAssignments();

    // Equality used to skip republishing: routes, plan targets, masks and
    // flags; generation and other derived fields are not compared. Any thread.
    static bool snapshotsEqual (const AssignmentSnapshot& a, const AssignmentSnapshot& b) noexcept;

private:
    const KnobRangeRegistry& knobRanges;
};

} // namespace marlume::modulation
