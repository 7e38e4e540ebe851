/*
 * Checks a proposal by repeating its permitted edits on a copy of the baseline and comparing the
 * outcome with the proposed tree. Parameter values are checked and copied first, because the macro
 * routes are then replayed into that same copy. The explicit checks give a precise reason for
 * refusal, and the final comparison catches every difference they did not account for.
 */
#include "presets/authoring/ProposalValidation.h"

#include "modulation/AssignmentState.h"
#include "modulation/ModulationMatrix.h"
#include "modulation/StoredValueReader.h"
#include "presets/authoring/AuthoringRules.h"

#include <cmath>
#include <set>

namespace marlume::presets::authoring
{
namespace
{
namespace rows = modulation::assignment_state;

const juce::Identifier valueProperty{"value"};

juce::Result fail (const juce::String& text)
{
    return juce::Result::fail (text);
}

/** The stored "value" of a parameter node, when it is a number. */
std::optional<double> storedValue (const juce::ValueTree& node)
{
    return modulation::StoredValueReader::rawNumber (node, valueProperty);
}

/** Steps 8 to 10: the macro's routes. `working` holds the baseline with the
    patched values already copied in. */
juce::Result replayMacroRoutes (const juce::AudioProcessorValueTreeState& parameters, const Proposal& proposal,
                                juce::ValueTree& working, const AuthoringPolicy& policy)
{
    const auto patchedRows = rows::getRoot (proposal.proposed);
    // Rows written through this root become part of the tree that the caller compares with the
    // proposal.
    auto workingRows = rows::getOrCreateRoot (working, nullptr);
    // This count check lets the loop over the patched rows below reach every baseline row as well.
    if (!patchedRows.isValid() || patchedRows.getNumChildren() < workingRows.getNumChildren())
        return fail ("Macro proposal cannot remove Matrix rows");

    const auto source = sourceIndexForMacro (proposal.macroNumber);
    if (source < 0)
        return fail ("Invalid Macro (1-8 required)");

    for (const auto& id : proposal.parameterIds)
    {
        if (const auto rejection = routeRejection (parameters, proposal.baseline, proposal.macroNumber, id, policy); rejection.isNotEmpty())
            return fail (rejection);

        const auto target = targetForParameter (id);
        const auto rowIndex = rows::findAssignmentRow (patchedRows, source, target);
        const auto row = patchedRows.getChild (rowIndex);
        const auto start = parameters.getParameter (id)->convertTo0to1 (plainValue (proposal.proposed, id));
        // The amount is an offset in the normalised range: start 0.7 with amount 0.3 ends at 1.0
        // and passes, while amount 0.4 ends at 1.1 and fails.
        const auto end = start + rows::getAmount (row, 0.0f);

        // The small margin at both ends absorbs float rounding in the sum. A missing row gives an
        // invalid tree, which the rowIndex test refuses.
        if (rowIndex < 0 || !rows::isEnabled (row, false) || rows::getPolarityIndex (row, 0) != 0 || !std::isfinite (end) || end < -0.00001f || end > 1.00001f)
            return fail ("Missing or out-of-range Macro endpoint route: " + id);
    }

    // Holds the targets of changed rows only; a second changed row for the same target is refused.
    std::set<int> changedTargets;
    for (int i = 0; i < patchedRows.getNumChildren(); ++i)
    {
        const auto patchedRow = patchedRows.getChild (i);
        // Past the last working row this is an invalid tree, so an appended row never counts as
        // unchanged.
        const auto workingRow = workingRows.getChild (i);
        if (workingRow.isEquivalentTo (patchedRow))
            continue;

        const auto s = rows::getSourceIndex (patchedRow, -1);
        const auto t = rows::getTargetIndex (patchedRow, -1);
        int macro = 0;
        // Looks for the macro that owns the row's source index; macro stays 0 when none of the
        // eight does.
        for (int m = 1; m <= 8 && macro == 0; ++m)
            if (sourceIndexForMacro (m) == s)
                macro = m;

        // The target range is tested before t is turned into a TargetID below, and the insert
        // comes last so that only acceptable targets are recorded.
        if (macro == 0 || t < 0 || t >= modulation::numTargets || s != source || !changedTargets.insert (t).second)
            return fail ("Invalid or duplicate Macro route");

        const juce::String name (modulation::getEngineParameterId (modulation::TargetID (t)));
        const auto rejection = routeRejection (parameters, proposal.baseline, macro, name, policy);
        const auto amount = rows::getAmount (patchedRow, 0.0f);
        // The row must point at a listed parameter, so a proposal cannot add a route it does not
        // announce.
        if (!proposal.parameterIds.contains (name) || rejection.isNotEmpty() || !rows::isEnabled (patchedRow, false) || rows::getPolarityIndex (patchedRow, 0) != 0 || !std::isfinite (amount) || std::abs (amount) > 1.0f)
            return fail ("Unsupported Macro route: " + name + " " + rejection);

        if (workingRow.isValid())
        {
            // An existing row may change its amount or state but must keep its source and target.
            if (rows::getSourceIndex (workingRow, -1) != s || rows::getTargetIndex (workingRow, -1) != t)
                return fail ("Macro proposal cannot repurpose other Matrix rows");
        }
        else if (rows::findAssignmentRow (workingRows, s, t) >= 0)
        {
            // A route that already has a row must be changed in that row, not added a second time
            // at the end.
            return fail ("Macro proposal cannot append a duplicate route");
        }

        auto row = rows::ensureRow (workingRows, i, nullptr);
        // Only checked values are written, with polarity 0 and enabled. If the patched row holds
        // anything beyond them that the working row lacks, the final comparison fails.
        rows::setRowProperties (row, source, t, amount, 0, true, nullptr);
    }

    return juce::Result::ok();
}
} // namespace

juce::Result validateProposalPatch (const juce::AudioProcessorValueTreeState& parameters, const Proposal& proposal,
                                    bool variation, const AuthoringPolicy& policy)
{
    const auto emptyOrInvalid = "Empty or invalid authoring proposal";
    if (proposal.result.failed() || !proposal.baseline.isValid() || !proposal.proposed.isValid() || !proposal.baseline.hasType (policy.stateType) || proposal.parameterIds.isEmpty())
        return fail (emptyOrInvalid);

    // Any kind other than variationKind counts as a macro capture, so this compares two yes-or-no
    // answers.
    if ((proposal.kind == Proposal::variationKind) != variation)
        return fail ("Authoring proposal kind does not match the requested operation");

    auto working = proposal.baseline.createCopy();
    juce::StringArray seen;

    for (const auto& id : proposal.parameterIds)
    {
        auto workingNode = parameterNode (working, id);
        const auto patchedNode = parameterNode (proposal.proposed, id);
        const auto* parameter = dynamic_cast<const juce::AudioParameterFloat*> (parameters.getParameter (id));

        // Authorability is judged on the baseline, so a proposal cannot make a hidden parameter
        // eligible through its own edits. The seen list refuses an id that is listed twice.
        if (seen.contains (id) || !workingNode.isValid() || !patchedNode.isValid() || parameter == nullptr || !policy.declares (id) || !uiAuthorable (proposal.baseline, id) || (variation && variationSection (id) == neverVaried))
            return fail ("Unauthorized or hidden parameter: " + id);

        seen.add (id);

        const auto& range = parameter->getNormalisableRange();
        const auto value = storedValue (patchedNode);
        // The value is tested as a float, and both ends of the range are allowed: in a range of 0
        // to 1, 1.0 passes and 1.01 fails.
        if (!value.has_value() || !std::isfinite ((float)*value) || (float)*value < range.start || (float)*value > range.end)
            return fail ("Invalid parameter value: " + id);

        // Copies the stored property as it is, since a value rounded through float could differ in
        // the final comparison.
        workingNode.setProperty (valueProperty, patchedNode.getProperty (valueProperty), nullptr);
    }

    // A variation skips the replay, so a changed matrix row in it fails the comparison below.
    if (!variation)
        if (const auto routes = replayMacroRoutes (parameters, proposal, working, policy); routes.failed())
            return routes;

    // Equivalence covers types, properties and children in their order, so even a moved row is
    // refused.
    if (!working.isEquivalentTo (proposal.proposed))
        return fail ("Proposal changes protected state, metadata, or route expressions");

    return juce::Result::ok();
}
} // namespace marlume::presets::authoring
