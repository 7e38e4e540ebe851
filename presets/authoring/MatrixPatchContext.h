#pragma once

#include "presets/authoring/Proposal.h"

#include <vector>

namespace marlume::presets::authoring
{
/** Patches the live "mod_assignments" rows in place, so that everything
    holding a row (the matrix page, the badges) keeps a working reference
    across apply, undo and redo.

    The rows that exist when the proposal is applied keep their identity and
    only ever receive new properties. Rows the proposal appends are made once,
    here, as detached copies; apply attaches them, undo detaches them (they
    stay in `rowNodes`), redo attaches the very same nodes again at the same
    indices. Before writing, canApply proves that the live rows are still the
    nodes this context knows, so a state replaced meanwhile (a preset load, a
    host restore) is never patched with stale nodes.

    Shared by the apply step and the undo action, which keep it as long as the
    undo history keeps the action. Message thread. */
class MatrixPatchContext
{
public:
    MatrixPatchContext (const juce::ValueTree& liveState, const Proposal& proposal);

    /** Whether apply may write `target`'s rows into `liveState`. */
    bool canApply (const juce::ValueTree& liveState, const juce::ValueTree& target) const;

    /** Makes the live rows equal `target`'s (without undo manager). */
    void apply (juce::ValueTree& liveState, const juce::ValueTree& target);

private:
    juce::ValueTree state;
    juce::ValueTree liveRows;
    juce::ValueTree baselineRows;
    juce::ValueTree patchedRows;
    std::vector<juce::ValueTree> rowNodes;
    bool changesRows = false;
};
} // namespace marlume::presets::authoring
