/*
 * Replays one of two private state copies through the applyState callback, the proposed one for
 * perform and the captured one for undo. The after-apply step runs only until it has succeeded
 * once.
 */
#include "presets/authoring/ProposalUndoAction.h"

namespace marlume::presets::authoring
{
ProposalUndoAction::ProposalUndoAction (const Proposal& proposal, ApplyState applyStateToUse, AfterApply afterApplyToUse,
                                        std::shared_ptr<juce::Result> sharedResult)
    : baseline (proposal.baseline.createCopy())
    , target (proposal.proposed.createCopy())
    , applyState (std::move (applyStateToUse))
    , afterApply (std::move (afterApplyToUse))
    , result (std::move (sharedResult))
{
}

bool ProposalUndoAction::perform()
{
    // The callback gets a copy, so it cannot alter the tree that a later redo needs.
    if (!applyState (target.createCopy()))
    {
        *result = juce::Result::fail ("Parent rejected state apply");
        return false;
    }

    if (afterApply != nullptr)
    {
        const auto after = afterApply (target);
        *result = after;

        if (after.failed())
        {
            // The state is already written at this point, so a failed step must be reversed here.
            if (!applyState (baseline.createCopy()))
                *result = juce::Result::fail (after.getErrorMessage() + "; rollback failed");

            return false;
        }

        // The step may have kept a handle to this tree; a fresh copy cuts that tie.
        target = target.createCopy();
        afterApply = nullptr;
    }

    return true;
}

bool ProposalUndoAction::undo()
{
    return applyState (baseline.createCopy());
}
} // namespace marlume::presets::authoring
