/*
 * Turns two captured sounds into a proposal that lets one macro move between them.
 * compareEndpoints lists the differing parameters with any reason for refusal; the caller marks
 * the wanted ones as included and passes the list to makeMacroProposal. That function checks the
 * whole list again before it builds anything, so a refusal never yields a half-built proposal. Its
 * edits go to a copy of the end snapshot's state, beside an unedited copy that serves as the
 * baseline.
 */
#include "presets/authoring/MacroEndpointCapture.h"

#include "fx/FxRackState.h"
#include "modulation/AssignmentState.h"
#include "modulation/ModulationTargets.h"
#include "presets/authoring/AuthoringRules.h"

#include <cmath>
#include <set>

namespace marlume::presets::authoring
{
namespace
{
namespace rows = modulation::assignment_state;

const juce::Identifier valueProperty{"value"};

bool validEndpoint (float value)
{
    return std::isfinite (value) && value >= 0.0f && value <= 1.0f; // -0 compares equal to 0
}

Proposal failed (const juce::String& message)
{
    Proposal proposal;
    proposal.result = juce::Result::fail (message);
    return proposal;
}

/** The slot whose state decides whether an effect target still means the
    same thing; 0 for a target outside the rack. */
int fxSlotOf (const juce::String& id)
{
    const auto target = targetForParameter (id);
    if (target < 0 || !modulation::isFxSlotTarget (modulation::TargetID (target)))
        return 0;
    return modulation::getFxSlotIdForTarget (modulation::TargetID (target));
}
} // namespace

std::vector<MacroTarget> compareEndpoints (const juce::AudioProcessorValueTreeState& parameters, const Snapshot& start,
                                           const Snapshot& end, int macro, const AuthoringPolicy& policy)
{
    std::vector<MacroTarget> targets;
    if (start.normalisedValues.empty() || end.normalisedValues.empty())
        return targets;

    // Walks the start snapshot's ids, so a parameter present only in the end snapshot is not
    // listed, and one missing from the end is skipped.
    for (const auto& [id, startValue] : start.normalisedValues)
    {
        const auto found = end.normalisedValues.find (id);
        if (found == end.normalisedValues.end() || found->second == startValue) // NaN never equals
            continue;

        const auto endValue = found->second;
        // Routes are judged against the end state, since that is the one the proposal is built on.
        // The start state is checked only for visibility. The tests further down overwrite an
        // earlier reason, so an invalid endpoint is the reason shown when several apply.
        auto rejection = routeRejection (parameters, end.state, macro, id, policy);
        if (rejection.isEmpty() && !uiAuthorable (start.state, id))
            rejection = "Target was hidden or unavailable at the start capture";

        // The comparison covers the slot's whole subtree, so any changed property in it refuses
        // the target, even if the effect type is the same.
        if (const auto slot = fxSlotOf (id); slot > 0)
            if (!fx::FxRackState::getSlotState (start.state, slot).isEquivalentTo (fx::FxRackState::getSlotState (end.state, slot)))
                rejection = "FX slot changed between endpoint captures";

        if (!validEndpoint (startValue) || !validEndpoint (endValue))
            rejection = "Invalid endpoint value";

        const auto* parameter = parameters.getParameter (id);
        targets.push_back ({id, parameter != nullptr ? parameter->getName (96) : id, startValue, endValue, false, rejection});
    }

    return targets;
}

Proposal makeMacroProposal (const juce::AudioProcessorValueTreeState& parameters, const Snapshot& end, int macro,
                            const std::vector<MacroTarget>& targets, bool confirmed, const AuthoringPolicy& policy)
{
    if (!confirmed)
        return failed ("Confirm the eligible target list before Apply");
    if (!end.state.isValid() || end.state.getType() != parameters.state.getType())
        return failed ("Invalid source state");

    const auto source = sourceIndexForMacro (macro);
    if (source < 0)
        return failed ("Invalid Macro (1-8 required)");

    std::set<juce::String> seen;
    for (const auto& target : targets)
    {
        if (!target.included)
            continue;
        // Reasons found by comparing with the start snapshot, such as a changed effect slot, can
        // only be known from this field: the start snapshot is not passed in here.
        if (target.rejection.isNotEmpty())
            return failed (target.parameterId + ": " + target.rejection);
        if (!seen.insert (target.parameterId).second)
            return failed ("Duplicate target");
        // Asked again because the list may have been made for another macro or another end state.
        if (const auto rejection = routeRejection (parameters, end.state, macro, target.parameterId, policy); rejection.isNotEmpty())
            return failed (target.parameterId + ": " + rejection);
        if (!validEndpoint (target.start) || !validEndpoint (target.end))
            return failed ("Endpoints must be finite and within 0-1");
        // Writing a property to an invalid tree has no effect, so the start value would be lost
        // without notice.
        if (!parameterNode (end.state, target.parameterId).isValid())
            return failed ("Missing parameter state");
    }

    if (seen.empty())
        return failed ("Select at least one eligible target");

    Proposal proposal;
    // createCopy is deep, so the edits to `proposed` below leave the baseline and the caller's
    // snapshot as they were.
    proposal.baseline = end.state.createCopy();
    proposal.proposed = end.state.createCopy();
    proposal.undoName = "Capture Macro " + juce::String (macro) + " endpoints";
    proposal.kind = Proposal::macroCaptureKind;
    proposal.macroNumber = macro;
    auto matrix = rows::getOrCreateRoot (proposal.proposed, nullptr);

    for (const auto& target : targets)
    {
        if (!target.included)
            continue;

        // routeRejection has proved a float parameter behind every included id.
        const auto* parameter = parameters.getParameter (target.parameterId);
        // The parameter's conversion snaps to its step, and the amount must be the distance
        // between the snapped points. With a range of 0-10 in steps of 1, a start of 0.24 becomes
        // 2 (0.2) and an end of 0.77 becomes 8 (0.8), giving an amount of 0.6 and not 0.53.
        const auto plainStart = parameter->convertFrom0to1 (target.start);
        const auto startNorm = parameter->convertTo0to1 (plainStart);
        const auto endNorm = parameter->convertTo0to1 (parameter->convertFrom0to1 (target.end));

        parameterNode (proposal.proposed, target.parameterId).setProperty (valueProperty, (double) plainStart, nullptr);

        const auto targetIndex = targetForParameter (target.parameterId);
        // An existing route from this macro is reused; otherwise the index just past the last row
        // adds a new one. The count is read afresh for each target because the matrix grows during
        // the loop.
        auto rowIndex = rows::findAssignmentRow (matrix, source, targetIndex);
        if (rowIndex < 0)
            rowIndex = matrix.getNumChildren();

        auto row = rows::ensureRow (matrix, rowIndex, nullptr);
        // The amount is negative when the end lies below the start.
        rows::setRowProperties (row, source, targetIndex, endNorm - startNorm, 0, true, nullptr);
        proposal.parameterIds.add (target.parameterId);
    }

    return proposal;
}
} // namespace marlume::presets::authoring
