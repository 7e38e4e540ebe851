#pragma once

#include "modulation/CustomLfoShape.h"
#include "modulation/EnvelopeLoopSettings.h"
#include "modulation/ExpansionControlState.h"
#include "modulation/PerformanceSourceSettings.h"

#include <juce_data_structures/juce_data_structures.h>

#include <cstdint>
#include <functional>

namespace marlume::modulation
{

/** Outcome of an edit of the stored modulation settings. Only `written`
    changed the tree; the caller publishes and notifies the host only then.
*/
enum class StoredEditResult
{
    unchanged, // the tree already held these values: no undo step
    written,   // the tree changed through the undo manager
    refused    // nothing written: bad index, invalid shape or a child of an unknown version
};

/** The processor's access to the stored, non-automatable modulation
    settings of the state tree: "performance_sources", "envelope_loops" and
    "custom_lfos".

    Getters read tolerantly (defaults for anything missing or malformed).
    Setters compare before writing, open a named undo transaction only when
    something will change (through the opener the processor gives, which
    first brings the parameter values into the tree), write through the
    processor's undo manager and say whether they wrote. An edit that would
    be lost because the stored child has a version this build does not know
    is refused, never reported as done.

    The state tree is passed to every call rather than kept, because a
    restore replaces the processor's tree.

    Threads: message thread only (or any thread holding the processor's
    state lock).
*/
class StoredModulationSettings
{
public:
    using UndoTransactionOpener = std::function<void (const juce::String& transactionName)>;

    explicit StoredModulationSettings (juce::UndoManager* undoManager,
                                       UndoTransactionOpener beginUndoTransaction = {});

    PerformanceSourceSettings getPerformanceSourceSettings (const juce::ValueTree& state) const;

    /** Sanitises the settings and replaces the "performance_sources" child
        whole when they differ from the stored ones. With createUndoStep the
        transaction is named "Edit performance sources".
    */
    StoredEditResult setPerformanceSourceSettings (juce::ValueTree state, PerformanceSourceSettings settings,
                                                   bool createUndoStep);

    EnvelopeLoopSettings getEnvelopeLoopSettings (const juce::ValueTree& state, int envelopeIndex) const;

    /** Writes the loop of envelope 0..3 when it differs from the stored one.
        With createUndoStep the transaction is named "Edit envelope loop".
    */
    StoredEditResult setEnvelopeLoopSettings (juce::ValueTree state, int envelopeIndex,
                                              const EnvelopeLoopSettings& settings, bool createUndoStep);

    /** The stored shape of LFO index (clamped to 0..3). */
    CustomLfoShape getCustomLfoShape (const juce::ValueTree& state, int index) const;

    /** Replaces the stored shape of LFO 0..3. Opens no transaction: callers
        name their own ("Toggle custom LFO", "Edit custom LFO"). A shape that
        would read back as the default shape (bad point count, unsorted,
        out-of-range or non-finite points) is refused.
    */
    StoredEditResult setCustomLfoShape (juce::ValueTree state, int index, const CustomLfoShape& shape);

    /** The block handed to the audio thread: performance sources, the four
        loops and the processor's state-restore generation.
    */
    static ExpansionControlState makeExpansionControlState (const juce::ValueTree& state,
                                                            std::uint64_t stateRestoreGeneration);

private:
    void openTransaction (const juce::String& name) const;

    juce::UndoManager* undoManager = nullptr;
    UndoTransactionOpener beginUndoTransaction;
};

} // namespace marlume::modulation
