/*
 * Rewrites the assignment rows of a live state tree without replacing the nodes that other code
 * may hold. The constructor fixes the list of usable nodes: the live rows first, then detached
 * copies of the rows the proposal adds. canApply compares the live tree with that list and must
 * have returned true before apply, which indexes the list unchecked. Apply and undo use the same
 * path and differ only in the target they pass.
 */
#include "presets/authoring/MatrixPatchContext.h"

#include "modulation/AssignmentState.h"

namespace marlume::presets::authoring
{
namespace
{
namespace rows = modulation::assignment_state;

juce::ValueTree copyOrInvalid (const juce::ValueTree& tree)
{
    return tree.isValid() ? tree.createCopy() : juce::ValueTree();
}
} // namespace

MatrixPatchContext::MatrixPatchContext (const juce::ValueTree& liveState, const Proposal& proposal)
    : state (liveState)
    , baselineRows (copyOrInvalid (rows::getRoot (proposal.baseline)))
    , patchedRows (copyOrInvalid (rows::getRoot (proposal.proposed)))
    , changesRows (!baselineRows.isEquivalentTo (patchedRows))
{
    // With equal rows liveRows stays invalid and both methods return early, so later matrix edits
    // do not block the proposal.
    if (!changesRows)
        return;

    liveRows = rows::getRoot (state);
    if (!liveRows.isValid())
        liveRows = juce::ValueTree (rows::rootTreeType);

    for (const auto& row : liveRows)
        rowNodes.push_back (row);

    // Starts at the live count: with 3 live rows and 5 patched ones, only patched rows 3 and 4 are
    // copied.
    for (int i = liveRows.getNumChildren(); i < patchedRows.getNumChildren(); ++i)
        rowNodes.push_back (patchedRows.getChild (i).createCopy());
}

bool MatrixPatchContext::canApply (const juce::ValueTree& liveState, const juce::ValueTree& target) const
{
    if (!changesRows)
        return true;

    // ValueTree's operators compare the shared node, not the content, so an equal-looking
    // replacement state is refused too.
    if (liveState != state)
        return false;

    const auto targetRows = rows::getRoot (target);
    if (!targetRows.isEquivalentTo (baselineRows) && !targetRows.isEquivalentTo (patchedRows))
        return false;

    if (const auto current = rows::getRoot (liveState); current.isValid())
    {
        if (current != liveRows || liveRows.getParent() != state)
            return false;
    }
    else if (baselineRows.isValid() || liveRows.getParent().isValid())
    {
        // A missing live root is accepted only if the baseline had none and liveRows is still
        // detached.
        return false;
    }

    if ((size_t)liveRows.getNumChildren() > rowNodes.size() || (size_t)targetRows.getNumChildren() > rowNodes.size())
        return false;

    for (int i = 0; i < liveRows.getNumChildren(); ++i)
        if (liveRows.getChild (i) != rowNodes[(size_t)i])
            return false;

    for (const auto& node : rowNodes)
        if (node.getParent().isValid() && node.getParent() != liveRows)
            return false;

    return true;
}

void MatrixPatchContext::apply (juce::ValueTree& liveState, const juce::ValueTree& target)
{
    if (!changesRows)
        return;

    const auto targetRows = rows::getRoot (target);
    if (!targetRows.isValid())
    {
        liveState.removeChild (liveRows, nullptr);
        return;
    }

    liveRows.copyPropertiesFrom (targetRows, nullptr);
    // Removing from the end keeps the remaining indices in step with rowNodes, which keeps the
    // removed nodes alive.
    while (liveRows.getNumChildren() > targetRows.getNumChildren())
        liveRows.removeChild (liveRows.getNumChildren() - 1, nullptr);

    for (int i = 0; i < targetRows.getNumChildren(); ++i)
    {
        auto& node = rowNodes[(size_t)i];
        node.copyPropertiesFrom (targetRows.getChild (i), nullptr);
        if (i >= liveRows.getNumChildren())
            liveRows.appendChild (node, nullptr);
    }

    if (!liveRows.getParent().isValid())
        liveState.addChild (liveRows, target.indexOf (targetRows), nullptr);
}
} // namespace marlume::presets::authoring
