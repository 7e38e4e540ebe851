/*
 * Turns a proposal into one undo step and writes a target state into the live parameter tree.
 * applyWithUndo refuses stale or incomplete input before it touches the history, then lets the
 * undo manager run the action, which calls back through applyState. writeProposalPatch works in
 * two passes, checking everything first and writing afterwards, so a refusal leaves the live state
 * untouched.
 */
#include "presets/authoring/ProposalApply.h"

#include "modulation/StoredValueReader.h"
#include "presets/PresetAttributes.h"
#include "presets/authoring/AuthoringRules.h"

#include <cmath>

namespace marlume::presets::authoring
{
namespace
{
const juce::Identifier valueProperty{"value"};
} // namespace

juce::Result applyWithUndo (const Proposal& proposal, juce::UndoManager& undoManager, const CurrentState& currentState,
                            const ApplyState& applyState, const BeginTransaction& beginTransaction, AfterApply afterApply)
{
    if (proposal.result.failed() || !proposal.baseline.isValid() || !proposal.proposed.isValid())
        return juce::Result::fail ("Invalid proposal");

    if (currentState == nullptr || applyState == nullptr || beginTransaction == nullptr)
        return juce::Result::fail ("Missing apply callbacks");

    if (!currentState().isEquivalentTo (proposal.baseline))
        return juce::Result::fail ("Preset changed since capture; capture again before Apply");

    // UndoManager::perform would return false here without running the action, and the untouched
    // result would then be reported as success.
    if (undoManager.isPerformingUndoRedo())
        return juce::Result::fail ("Cannot apply during Undo/Redo");

    beginTransaction (proposal.undoName);

    // Shared with the action, because the undo manager owns the action and deletes it when perform
    // fails.
    auto result = std::make_shared<juce::Result> (juce::Result::ok());
    const auto performed = undoManager.perform (new ProposalUndoAction (proposal, applyState, std::move (afterApply), result));
    // Closes the transaction, so that the next action does not join this undo step.
    undoManager.beginNewTransaction();

    return performed ? juce::Result::ok() : *result;
}

bool writeProposalPatch (juce::AudioProcessorValueTreeState& parameters, const juce::ValueTree& target,
                         const juce::StringArray& parameterIds, MatrixPatchContext& context)
{
    // This is a handle to the same tree, not a copy: writing to it changes the parameter state.
    auto live = parameters.state;
    if (!target.hasType (live.getType()) || !context.canApply (live, target))
        return false;

    for (const auto& id : parameterIds)
    {
        const auto targetNode = parameterNode (target, id);
        const auto* parameter = parameters.getParameter (id);
        const auto value = modulation::StoredValueReader::rawNumber (targetNode, valueProperty);
        if (!value.has_value() || !parameterNode (live, id).isValid() || parameter == nullptr)
            return false;

        const auto& range = parameter->getNormalisableRange();
        const auto plain = (float)*value;
        // Both ends are inclusive, and the finite test is needed because NaN would pass the two
        // comparisons.
        if (!std::isfinite (plain) || plain < range.start || plain > range.end)
            return false;
    }

    for (const auto& id : parameterIds)
        parameterNode (live, id).setProperty (valueProperty, parameterNode (target, id).getProperty (valueProperty), nullptr);

    context.apply (live, target);

    for (const auto& key : {attributes::id, attributes::name, attributes::category})
    {
        // A property the target lacks is removed, so that undo does not leave the variation's
        // identity behind.
        if (target.hasProperty (key))
            live.setProperty (key, target.getProperty (key), nullptr);
        else
            live.removeProperty (key, nullptr);
    }

    return true;
}
} // namespace marlume::presets::authoring
