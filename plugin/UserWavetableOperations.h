#pragma once

#include "wavetable/authoring/Document.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace marlume::wavetable
{
class UserWavetable;
}

namespace marlume::dsp
{
class EditionEngine;
}

namespace marlume::product
{
/**
    Keeps the processor's two user-wavetable slots in step with the plug-in
    state, and carries out the editor's undoable changes to the user tables.

    The state holds the tables as Documents ("user_wavetables": the bank of up
    to 8; "oscillator_user_wavetables": the id each oscillator plays, "osc1"
    and "osc2"). The slots hold what the audio thread plays: one compiled
    table per oscillator (index 0 and 1), or none, and for each the bank node
    it was compiled from, so that a change of the state under a slot (undo,
    redo, a restore) is noticed by node identity without comparing samples.

    Every change happens in two phases. prepare() validates a candidate state
    and compiles its two tables, reusing a slot's table whenever the selected
    Document is unchanged; it touches nothing live, so whatever can fail
    (validation, bank limits, compilation) fails before the first live change.
    commit() then installs the tables and hands them to the DSP engine, which
    frees a retired table only once the audio thread has crossfaded away
    from it. The restore paths run prepare, replace the live state and
    commit; publish() realigns the slots with the live state after undo and
    redo; apply, select and remove build their candidate, prepare it, then
    make their change as one named undo transaction and commit.

    Threads: message thread only, and every call with the processor's state
    lock held by the caller (the processor's forwarders take it). The audio
    thread sees tables only through the engine's exchange.
*/
class UserWavetableOperations
{
public:
    using TablePair = std::array<std::shared_ptr<const wavetable::UserWavetable>, 2>;
    using Document = wavetable::authoring::Document;

    /** The stored bank's size: its tables and the bytes of their samples. */
    struct BankUsage
    {
        std::int32_t tables = 0;
        std::uint64_t bytes = 0;

        bool operator== (const BankUsage& other) const noexcept { return tables == other.tables && bytes == other.bytes; }
    };

    /** What of the processor the operations use. The slots and their nodes
        are the processor's members; nothing here outlives the processor. */
    struct Context
    {
        juce::AudioProcessorValueTreeState& parameters;
        juce::UndoManager& undoManager;
        std::atomic<bool>& compoundEditActive;
        dsp::EditionEngine& engine;
        TablePair& slots;
        std::array<juce::ValueTree, 2>& slotTrees;
        std::function<void()> notifyHostOfStateChange;

        /** An editable copy of a built-in table by index; unset where the
            edition has none. */
        std::function<juce::Result (int tableIndex, wavetable::authoring::Document& out)> copyBuiltInTable;
    };

    explicit UserWavetableOperations (Context context);

    //==============================================================================
    /** Validates the user-wavetable nodes of a candidate state and compiles or
        reuses its two tables into tables (oscillator 1 first). Changes nothing. */
    juce::Result prepare (const juce::ValueTree& state, TablePair& tables) const;

    /** Installs prepared tables once the live state is in its final form and
        hands them to the engine unless both are the tables already held. */
    void commit (TablePair tables);

    /** Prepares and commits the live state when it changed under a slot, then
        lets the engine free retired tables. A failure leaves the slots alone. */
    juce::Result publish();

    /** The compiled table of oscillator 0 or 1; empty otherwise. */
    std::shared_ptr<const wavetable::UserWavetable> getTable (int osc) const;

    //==============================================================================
    /** Stores the Document as a new table and selects it for the oscillator,
        which goes back to continuous wavetable playback: one undo step,
        "Create user wavetable". */
    juce::Result apply (int osc, const Document& document);

    /** Selects a stored table (an empty id: none) for the oscillator: one undo
        step, "Select user wavetable", none when the id is already selected. */
    juce::Result select (int osc, const juce::String& id);

    /** Removes a table that no oscillator selects or plays: one undo step,
        "Remove unused user wavetable". */
    juce::Result remove (const juce::String& id);

    /** The stored Documents in bank order; empty when the bank is invalid. */
    std::vector<Document> getDocuments() const;

    BankUsage getBankUsage() const;

    /** The Document the wavetable editor starts from: the oscillator's user
        table, or an editable copy of its built-in table. */
    juce::Result createAuthoringDocument (int osc, Document& out) const;

    /** A new tree of the state's type holding deep copies of its two
        user-wavetable nodes, in child order, and nothing else. */
    static juce::ValueTree copyUserWavetableState (const juce::ValueTree& state);

private:
    class CompoundEdit;

    void beginTransaction (const juce::String& name);
    void selectContinuousOscillatorMode (int osc);
    static juce::ValueTree findBankChild (const juce::ValueTree& state, const juce::String& id);

    Context context;
};
} // namespace marlume::product
