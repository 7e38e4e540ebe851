/*
 * Reads the enabled route rows of a state tree, compiles them into a snapshot and offers it to the
 * exchange. publish and readAssignments both go through readRows, so a caller that only lists the
 * routes sees the same checks and scaling as the engine. The problems reported last are remembered
 * between publications, which keeps a timer that publishes the same bad state from logging it
 * again.
 */
#include "plugin/ModulationAssignmentPublisher.h"

#include "modulation/AssignmentSnapshotCompiler.h"
#include "modulation/AssignmentState.h"
#include "modulation/ModulationTargets.h"
#include "modulation/TargetModulation.h"

#include <cmath>

namespace marlume::product
{
namespace
{
namespace mod = marlume::modulation;
namespace rows = marlume::modulation::assignment_state;

constexpr float smallestAudibleAmount = 0.000001f;
} // namespace

ModulationAssignmentPublisher::ModulationAssignmentPublisher (mod::AssignmentSnapshotExchange& exchangeToUse, Logger loggerToUse,
                                                              const mod::KnobRangeRegistry& knobRangesToUse)
    : exchange (exchangeToUse),
      logger (std::move (loggerToUse)),
      knobRanges (knobRangesToUse)
{
}

ModulationAssignmentPublisher::Outcome ModulationAssignmentPublisher::publish (const juce::ValueTree& state)
{
    if (hooks.publishUserWavetables)
        reportWavetableResult (hooks.publishUserWavetables());

    if (hooks.publishCustomLfoShapes)
        hooks.publishCustomLfoShapes();

    if (hooks.publishExpansionControlState)
        hooks.publishExpansionControlState();

    std::vector<RejectedRow> rejected;
    const auto assignments = readRows (rows::getRoot (state), &rejected);
    reportRejections (rejected);

    Outcome outcome;
    outcome.rejectedRows = static_cast<int> (rejected.size());
    outcome.acceptedRoutes = assignments.size();

    auto snapshot = mod::AssignmentSnapshotCompiler (knobRanges).compile (assignments.data(), assignments.size());
    outcome.snapshotPublished = exchange.publish (std::move (snapshot));
    // Runs whether or not a new snapshot went out, so one retired earlier is still collected when
    // the routes have not changed.
    exchange.collectRetired();
    return outcome;
}

std::vector<mod::Assignment> ModulationAssignmentPublisher::readAssignments (const juce::ValueTree& state, int* rejectedRows) const
{
    std::vector<RejectedRow> rejected;
    auto assignments = readRows (rows::getRoot (state), &rejected);

    if (rejectedRows != nullptr)
        *rejectedRows = static_cast<int> (rejected.size());

    return assignments;
}

std::vector<mod::Assignment> ModulationAssignmentPublisher::readRows (const juce::ValueTree& root, std::vector<RejectedRow>* rejected) const
{
    std::vector<mod::Assignment> assignments;

    if (! root.isValid())
        return assignments;

    assignments.reserve (static_cast<std::size_t> (root.getNumChildren()));

    for (int i = 0; i < root.getNumChildren(); ++i)
    {
        const auto row = root.getChild (i);

        if (! row.hasType (rows::assignmentTreeType) || ! rows::isEnabled (row, false))
            continue;

        // A missing id reads as -1 and is refused as out of range, instead of passing for source
        // or target 0.
        const auto source = rows::getSourceIndex (row, -1);
        const auto target = rows::getTargetIndex (row, -1);
        const mod::SourceID sourceId (source);
        const mod::TargetID targetId (target);

        // The range checks come first: the admission function, the assignability test and the
        // table lookup below must only see ids that exist.
        if (! sourceId.isValid() || ! targetId.isValid()
            || (routeAdmission != nullptr && ! routeAdmission (sourceId, targetId))
            || ! mod::isUserAssignableTarget (targetId))
        {
            if (rejected != nullptr)
                rejected->push_back ({ i, source, target });
            continue;
        }

        const bool bipolar = rows::getPolarityIndex (row, 0) > 0;
        const auto scaled = mod::target_modulation::scaleAssignmentAmount (rows::getAmount (row, 0.0f),
                                                                           mod::getTargetTable()[targetId.index()],
                                                                           bipolar, knobRanges);

        // A NaN needs its own test, because comparing it with the threshold gives false and would
        // let it through.
        if (! std::isfinite (scaled) || std::abs (scaled) <= smallestAudibleAmount)
            continue;

        mod::Assignment assignment;
        assignment.source = sourceId;
        assignment.target = targetId;
        assignment.amount = scaled;
        assignment.polarity = bipolar ? 1 : 0;
        assignment.enabled = true;
        assignment.builtIn = false;
        assignment.expression = mod::RouteExpression::fromState (row, mod::numSources);
        assignments.push_back (assignment);
    }

    return assignments;
}

void ModulationAssignmentPublisher::reportRejections (const std::vector<RejectedRow>& rejected)
{
    // Rows compare by position, source and target, so a bad row that moves is reported again. An
    // empty list also replaces the remembered one, so a problem that goes away and comes back is
    // logged once more.
    if (rejected == reportedRejections)
        return;

    reportedRejections = rejected;

    if (! rejected.empty() && logger)
        logger ("MARLUME: rejected " + juce::String (static_cast<int> (rejected.size())) + " invalid modulation assignment(s)");
}

void ModulationAssignmentPublisher::reportWavetableResult (const juce::Result& result)
{
    // Success becomes an empty string, which resets the memory: the same failure after a good
    // publication is logged again.
    const auto error = result.failed() ? result.getErrorMessage() : juce::String();

    if (error == reportedWavetableError)
        return;

    reportedWavetableError = error;

    if (error.isNotEmpty() && logger)
        logger ("MARLUME user wavetable: " + error);
}

void ModulationAssignmentPublisher::forgetReportedProblems()
{
    reportedRejections.clear();
    reportedWavetableError.clear();
}

} // namespace marlume::product
