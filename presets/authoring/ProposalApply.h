#pragma once

#include "presets/authoring/MatrixPatchContext.h"
#include "presets/authoring/ProposalUndoAction.h"

#include <juce_audio_processors/juce_audio_processors.h>

/** Applying a validated proposal as one undoable step.

    The processor builds the steps (how to read the current state, how to
    write a whole state, how to open a transaction) and hands them here with
    its undo manager. Values are written into the live state tree without an
    undo manager (the ProposalUndoAction is the undo record) and the host
    parameters follow the tree through the parameter state's listener.
    Message thread; the caller holds the state-work lock for the whole call,
    and for every later undo or redo of the action. */
namespace marlume::presets::authoring
{
using CurrentState = std::function<juce::ValueTree()>;
using BeginTransaction = std::function<void (const juce::String&)>;

/** Checks the proposal against the current state, opens a transaction named
    after `undoName` and performs one ProposalUndoAction in it. On failure the
    undo manager has dropped the action: the history is as it was. */
juce::Result applyWithUndo (const Proposal& proposal, juce::UndoManager& undoManager, const CurrentState& currentState,
                            const ApplyState& applyState, const BeginTransaction& beginTransaction, AfterApply afterApply);

/** Writes the listed parameter values, the matrix rows (through `context`)
    and the preset identity of `target` into the live state. Every check runs
    before the first write: false means nothing was written. */
bool writeProposalPatch (juce::AudioProcessorValueTreeState& parameters, const juce::ValueTree& target,
                         const juce::StringArray& parameterIds, MatrixPatchContext& context);
} // namespace marlume::presets::authoring
