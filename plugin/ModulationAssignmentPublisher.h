#pragma once

#include "modulation/Assignment.h"
#include "modulation/AssignmentSnapshotExchange.h"
#include "modulation/KnobRangeRegistry.h"

#include <juce_data_structures/juce_data_structures.h>

#include <functional>
#include <vector>

namespace marlume::product
{

// Turns the stored modulation settings into what the audio thread uses. The
// processor owns one and calls publish() at the end of construction, after
// every route edit, restore, preset load and init, and on the 30 Hz timer
// tick after any change to the state tree (the processor's
// StateChangeTracker): that is how undo and redo of route edits reach the
// audio thread.
//
// The routes are read from the "mod_assignments" rows of the state tree,
// scaled into engine units, compiled and handed to the snapshot exchange,
// which skips a snapshot equal to the one it published last; retired
// snapshots are freed here, on the message thread. The other stored
// modulation settings (user wavetables, custom LFO shapes, the expansion
// control state) are published first through hooks that their owners set.
//
// Message-thread work: every call (and every other writer-side call on the
// exchange) must be serialised by the processor's state-work lock, since a
// host may restore state from its own thread while the timer ticks.
//
// Rows with out-of-range or unassignable ids are dropped and counted; the log
// line is written when the set of rejected rows changes, not on every tick.
// Rows whose scaled amount is zero, tiny or not finite are dropped silently.
class ModulationAssignmentPublisher
{
public:
    using Logger = std::function<void (const juce::String&)>;

    // Publication steps that belong to other parts of the processor. Each is
    // optional; an unset hook is skipped.
    struct Hooks
    {
        // Hands changed user wavetables to the engine; a failure is logged
        // ("MARLUME user wavetable: " + message) and publication goes on.
        std::function<juce::Result()> publishUserWavetables;

        // Renders and hands over changed custom LFO tables.
        std::function<void()> publishCustomLfoShapes;

        // Builds the expansion control state (performance sources, envelope
        // loops, state-restore generation) and publishes it when it changed.
        std::function<void()> publishExpansionControlState;
    };

    struct Outcome
    {
        bool snapshotPublished = false;   // false when the routes were unchanged
        int rejectedRows = 0;             // out-of-range or unassignable rows
        std::size_t acceptedRoutes = 0;   // user routes in the snapshot
    };

    ModulationAssignmentPublisher (modulation::AssignmentSnapshotExchange& exchange, Logger logger,
                                   const modulation::KnobRangeRegistry& knobRanges = modulation::KnobRangeRegistry::getInstance());

    void setHooks (Hooks newHooks) { hooks = std::move (newHooks); }

    /** Which routes the edition can run; null admits every valid one. A row
        it refuses stays in the state and is counted as rejected. */
    using RouteAdmission = bool (*) (modulation::SourceID source, modulation::TargetID target);
    void setRouteAdmission (RouteAdmission admission) noexcept { routeAdmission = admission; }

    // The whole publication for the given state tree (the parameter state's tree).
    Outcome publish (const juce::ValueTree& state);

    // The user routes of one state, in row order, as the snapshot compiles
    // them; rejected rows are counted into rejectedRows when given.
    std::vector<modulation::Assignment> readAssignments (const juce::ValueTree& state, int* rejectedRows = nullptr) const;

    // Resolved routes of the snapshot published last (built-in routes included).
    std::uint64_t getPublishedAssignmentCount() const noexcept { return exchange.getPublishedAssignmentCount(); }

    // Makes the next publication report its rejected rows (and a wavetable
    // failure) even when they are the ones reported last, e.g. after a
    // wholesale state replacement.
    void forgetReportedProblems();

private:
    struct RejectedRow
    {
        int childIndex;
        int source;
        int target;

        bool operator== (const RejectedRow& other) const noexcept
        {
            return childIndex == other.childIndex && source == other.source && target == other.target;
        }
    };

    std::vector<modulation::Assignment> readRows (const juce::ValueTree& root, std::vector<RejectedRow>* rejected) const;
    void reportRejections (const std::vector<RejectedRow>& rejected);
    void reportWavetableResult (const juce::Result& result);

    modulation::AssignmentSnapshotExchange& exchange;
    Logger logger;
    const modulation::KnobRangeRegistry& knobRanges;
    Hooks hooks;
    RouteAdmission routeAdmission = nullptr;

    std::vector<RejectedRow> reportedRejections;
    juce::String reportedWavetableError;
};

} // namespace marlume::product
