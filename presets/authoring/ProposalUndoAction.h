#pragma once

#include "presets/authoring/Proposal.h"

#include <functional>
#include <memory>

namespace marlume::presets::authoring
{
/** Writes a whole state (values, matrix rows, preset identity) into the live
    state; false when it wrote nothing. */
using ApplyState = std::function<bool (const juce::ValueTree&)>;

/** A one-time step after the first successful apply (saving a variation); it
    may replace the tree it is given with the state it leaves behind. */
using AfterApply = std::function<juce::Result (juce::ValueTree&)>;

/** One applied proposal in the undo history.

    It keeps two whole states and re-applies whichever is wanted instead of
    recording single property changes: perform writes `target`, undo writes
    `baseline`. The first perform also runs the after-apply step; when that
    step fails, the baseline is written back and perform fails, so the undo
    manager discards the action and the history gains nothing. When it
    succeeds, `target` becomes the state it left (a saved variation's new
    identity) and the step is dropped, so redo only re-applies.

    `result` tells the caller why the last perform failed; it is shared
    because the undo manager deletes a failed action before perform returns.

    Ten units (JUCE's default size); proposals never coalesce. Message thread. */
class ProposalUndoAction final : public juce::UndoableAction
{
public:
    ProposalUndoAction (const Proposal& proposal, ApplyState applyState, AfterApply afterApply,
                        std::shared_ptr<juce::Result> result);

    bool perform() override;
    bool undo() override;

private:
    juce::ValueTree baseline;
    juce::ValueTree target;
    ApplyState applyState;
    AfterApply afterApply;
    std::shared_ptr<juce::Result> result;
};
} // namespace marlume::presets::authoring
