/*
 * Reads and edits the modulation settings kept as children of a state tree that the caller passes
 * in. Each setter runs in a fixed order: refuse bad input, compare with what is stored, open a
 * transaction if asked to, then write through the undo manager. Because the checks come first, an
 * edit found to be refused or unchanged there leaves both the tree and the undo history alone.
 * setCustomLfoShape differs in opening no transaction, and it edits one record among several in a
 * shared child.
 */
#include "modulation/StoredModulationSettings.h"

#include "modulation/EnvelopeLoopState.h"
#include "modulation/StoredModulationIds.h"
#include "modulation/StoredValueReader.h"

#include <algorithm>

namespace marlume::modulation
{

namespace
{
    const StoredModulationIds& ids() { return StoredModulationIds::get(); }

    // Written to a new child and required of an existing one by setCustomLfoShape. A missing or
    // unreadable version reads as 0.0 there, so such a child is refused too.
    constexpr int customLfosVersion = 1;
} // namespace

StoredModulationSettings::StoredModulationSettings (juce::UndoManager* um, UndoTransactionOpener opener)
    : undoManager (um), beginUndoTransaction (std::move (opener))
{
}

void StoredModulationSettings::openTransaction (const juce::String& name) const
{
    // The opener takes precedence because it does more than name a transaction; the undo manager
    // is asked directly only without one. With neither, the edit goes ahead with no transaction.
    if (beginUndoTransaction)
        beginUndoTransaction (name);
    else if (undoManager != nullptr)
        undoManager->beginNewTransaction (name);
}

PerformanceSourceSettings StoredModulationSettings::getPerformanceSourceSettings (const juce::ValueTree& state) const
{
    return PerformanceSourceSettings::read (state);
}

StoredEditResult StoredModulationSettings::setPerformanceSourceSettings (juce::ValueTree state,
                                                                         PerformanceSourceSettings settings,
                                                                         bool createUndoStep)
{
    if (! state.isValid())
        return StoredEditResult::refused;

    // Must come before the comparison: input that differs from the stored settings only until it
    // is sanitised then counts as unchanged and adds no undo step.
    settings = settings.sanitised();

    if (PerformanceSourceSettings::read (state) == settings)
        return StoredEditResult::unchanged;

    if (createUndoStep)
        openTransaction ("Edit performance sources");

    // The child is replaced whole, whatever version it had: the previous one
    // stays in the undo history.
    const auto existing = state.getChildWithName (ids().performanceSources);

    // Removal and append both go through the undo manager, so within one transaction a single undo
    // takes out the new child and puts this one back.
    if (existing.isValid())
        state.removeChild (existing, undoManager);

    state.appendChild (settings.toState(), undoManager);
    return StoredEditResult::written;
}

EnvelopeLoopSettings StoredModulationSettings::getEnvelopeLoopSettings (const juce::ValueTree& state,
                                                                        int envelopeIndex) const
{
    return EnvelopeLoopState::read (state, envelopeIndex);
}

StoredEditResult StoredModulationSettings::setEnvelopeLoopSettings (juce::ValueTree state, int envelopeIndex,
                                                                    const EnvelopeLoopSettings& settings,
                                                                    bool createUndoStep)
{
    // The index is an envelope number from 0 to 3 and is refused outside that range, not clamped,
    // so a wrong index cannot overwrite another envelope's loop.
    if (envelopeIndex < 0 || envelopeIndex > 3 || ! state.isValid() || EnvelopeLoopState::isWriteRefused (state))
        return StoredEditResult::refused;

    if (EnvelopeLoopState::read (state, envelopeIndex) == settings)
        return StoredEditResult::unchanged;

    if (createUndoStep)
        openTransaction ("Edit envelope loop");

    return EnvelopeLoopState::write (state, envelopeIndex, settings, undoManager) ? StoredEditResult::written
                                                                                  : StoredEditResult::refused;
}

CustomLfoShape StoredModulationSettings::getCustomLfoShape (const juce::ValueTree& state, int index) const
{
    // Reading clamps where writing refuses: index 7 returns the shape of LFO 3, while
    // setCustomLfoShape rejects 7.
    return CustomLfoShape::read (state, std::clamp (index, 0, 3));
}

StoredEditResult StoredModulationSettings::setCustomLfoShape (juce::ValueTree state, int index,
                                                              const CustomLfoShape& shape)
{
    if (index < 0 || index > 3 || ! state.isValid() || ! shape.isValid())
        return StoredEditResult::refused;

    // A ValueTree is a handle to shared data, so changes made through lfos below change the child
    // inside state.
    auto lfos = state.getChildWithName (ids().customLfos);

    // Shapes written under a "custom_lfos" of another version would never be
    // read back: refuse rather than report a lost edit as done.
    if (lfos.isValid() && StoredValueReader::number (lfos, ids().version, 0.0) != (double) customLfosVersion)
        return StoredEditResult::refused;

    const auto replacement = shape.toState (index);
    juce::ValueTree existing;

    if (lfos.isValid())
        for (const auto& child : lfos)
            if (child.hasType (ids().shape) && StoredValueReader::number (child, ids().index, -1.0) == (double) index)
                existing = child;

    if (existing.isValid() && existing.isEquivalentTo (replacement))
        return StoredEditResult::unchanged;

    if (! lfos.isValid())
    {
        lfos = juce::ValueTree (ids().customLfos);
        // No undo manager is needed while the child is still detached. Appending it is the
        // undoable step, and undoing that removes the child together with its version.
        lfos.setProperty (ids().version, customLfosVersion, nullptr);
        state.appendChild (lfos, undoManager);
    }

    // Remove every record of this LFO so the reader finds the new one.
    for (int i = lfos.getNumChildren(); --i >= 0;)
    {
        // Counting down keeps the remaining indices right: removing child 2 moves child 3 into its
        // place, and that one has already been visited.
        const auto child = lfos.getChild (i);

        // A shape with a missing or malformed index reads as -1, matches no LFO and stays where it
        // is.
        if (child.hasType (ids().shape) && StoredValueReader::number (child, ids().index, -1.0) == (double) index)
            lfos.removeChild (i, undoManager);
    }

    // Records are found by their index property, not by position: editing LFO 0 in a list stored
    // as 0, 1, 2, 3 leaves it as 1, 2, 3, 0.
    lfos.appendChild (replacement, undoManager);
    return StoredEditResult::written;
}

ExpansionControlState StoredModulationSettings::makeExpansionControlState (const juce::ValueTree& state,
                                                                           std::uint64_t stateRestoreGeneration)
{
    ExpansionControlState expansion;
    expansion.performanceSources = PerformanceSourceSettings::read (state);

    for (int i = 0; i < 4; ++i)
        expansion.envelopeLoops[(size_t) i] = EnvelopeLoopState::read (state, i);

    expansion.stateRestoreGeneration = stateRestoreGeneration;
    return expansion;
}

} // namespace marlume::modulation
