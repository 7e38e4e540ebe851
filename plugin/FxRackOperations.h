#pragma once

#include "fx/FxRackLayout.h"
#include "fx/FxSlotIdentity.h"
#include "fx/FxSlotSnapshot.h"
#include "fx/ParallelFxBranch.h"
#include "fx/ParallelFxSettings.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

namespace marlume::product
{
/** One consistent read of the rack: slots, routing and rack bypass, all
    taken under one hold of the processor's state. */
struct FxRackReading
{
    std::vector<fx::FxSlotSnapshot> slots;
    fx::ParallelFxSettings settings;
    bool bypassed = false;
};

/**
    The processor's rack operations: every edit the FX page and the
    parallel-routing editor make to the stored rack, each inside a named undo
    transaction, keeping a slot's host parameters and modulation routes
    consistent with its effect. A slot's bypass is its effect's bypass host
    parameter; the slot's stored flag follows it. The processor forwards its
    members here and builds the rack engine's layouts through buildLayout.

    Undo. To begin a transaction brings the parameter values into the tree
    first (the parameter state's copyState, copy discarded), so parameter
    moves made before stay in the previous step. "Add effect", "Remove
    effect" and "Clear all effects" raise the processor's compound-edit flag
    while they run, so the parameter gestures they make (resetting the slot's
    parameters, switching off its matrix rows) open no transaction of their
    own and undo together with the tree edit. Refusals (a bad slot number or
    branch, a full rack or branch, a stale identity) begin no transaction.

    Engine. Clearing the rack, rack bypass, the parallel routing and branch
    moves synchronise the engine at once through the hooks; the other edits
    reach it at the processor's next timer tick, as undo and redo do.

    Threads: message thread, inside the processor's state lock.
*/
class FxRackOperations
{
public:
    struct Hooks
    {
        std::function<void()> publishModulationAssignmentSnapshot;
        std::function<void()> synchroniseFxRackEngine;
        std::function<void()> reportLatency; ///< tells the host a changed rack latency
        std::function<void()> tellHost;      ///< non-parameter state changed
    };

    FxRackOperations (juce::AudioProcessorValueTreeState& parameters, std::atomic<bool>& compoundEditFlag, Hooks hooks);

    //==============================================================================
    /** The state's "fx_rack", invalid when absent (not repaired). */
    juce::ValueTree getFxRackState() const;

    /** The active slots in chain order. A slot's bypass is its effect's
        bypass host parameter ("fx_slot_NN_delay_bypass" and its siblings,
        at least 0.5) when that parameter exists, the stored flag otherwise:
        the host, the engine, the effect itself and the card all read one
        switch, whatever moved it (a click, automation, MIDI learn, undo). */
    std::vector<fx::FxSlotSnapshot> getOrderedFxSlots() const;

    fx::ParallelFxSettings getParallelFxSettings() const;
    bool isFxRackBypassed() const;
    bool isCurrentFxSlotGeneration (int slotId, std::int64_t generation) const;

    /** Slots, settings and rack bypass in one read. */
    FxRackReading readRack() const;

    /** Whether the rack (and the branch, when parallel) has room for one
        more effect; whether a slot may sit on the branch. */
    bool canAddEffect (fx::ParallelFxBranch branch) const;
    bool canUseBranch (fx::ParallelFxBranch branch, int slotId) const;

    /** The engine's layout: the longest valid prefix of getOrderedFxSlots,
        with the rack bypass and the parallel settings. */
    fx::FxRackLayout buildLayout() const;

    //==============================================================================
    /** "Add effect" into an empty slot when the rack or branch has room:
        the empty identity, and no step, when it has none. */
    fx::FxSlotIdentity addEffect (int slotId, const juce::String& effectId, int order, std::int64_t seed, fx::ParallelFxBranch branch);

    /** "Add effect". The identity of the new effect, or the empty one. */
    fx::FxSlotIdentity assignFxSlot (int slotId, const juce::String& effectId, int order, std::int64_t seed, fx::ParallelFxBranch branch);

    /** "Remove effect" (begun also for an empty or invalid slot). */
    fx::FxSlotIdentity removeFxSlot (int slotId);

    /** "Clear all effects"; nothing at all on a rack without effects. */
    void clearFxRack();

    /** "Bypass all effects"; nothing when unchanged. */
    void setFxRackBypassed (bool bypassed);

    /** "Edit FX routing" when withUndoTransaction; nothing when unchanged. */
    void setParallelFxSettings (fx::ParallelFxSettings settings, bool withUndoTransaction);

    /** "Move effect to branch" when withUndoTransaction. True when the slot is on that branch now. */
    bool setFxSlotBranch (const fx::FxSlotIdentity& identity, fx::ParallelFxBranch branch, bool withUndoTransaction);

    /** "Move effect". */
    bool moveFxSlot (int slotId, int order);

    /** "Bypass effect": the effect's bypass parameter (in one gesture) and
        the slot's stored flag, as one step, so undo and redo move both. */
    bool setFxSlotBypassed (int slotId, bool bypassed);

    /** The bypass host parameter of an effect type in a slot
        ("fx_slot_03_delay_bypass"); empty for an unknown type or slot. */
    static const char* bypassParameterId (const juce::String& effectType, int slotId) noexcept;

    /** Copies every active slot's bypass parameter into its stored flag,
        outside the undo history: the parameter is the switch (automation,
        MIDI learn, a click, undo all move it) and the flag only follows, so
        a saved state carries the two alike. True when a flag changed. */
    bool followBypassParameters();

    /** The same on a copy of the state about to be saved: each active
        slot's flag from the copy's own stored parameter value. */
    static void followStoredBypassParameters (juce::ValueTree& state);

    /** The ids of the bypass parameters for which a state as it arrived
        (before sanitising and migration fill in defaults) carries a finite
        value: those values are what the saving build played. */
    static juce::StringArray findSavedBypassValues (const juce::ValueTree& state);

    /** Brings the stored flag of every active slot of a state about to be
        restored or loaded (not yet live) in line with its effect's bypass
        parameter. Where the state saved the parameter's value
        (`savedBypassValues`), that value is what played, and the flag
        follows it; where it did not (a state from before the effect had
        the parameter, or a damaged value), the flag is what played, and
        the parameter takes it. */
    static void alignStoredBypassFlags (juce::ValueTree& state, const juce::StringArray& savedBypassValues);

    /** Joins the open transaction. */
    bool setFxSlotCollapsed (int slotId, bool collapsed);

    /** Switches off (disabled, amount 0) every route to a parameter of the
        slot: the legacy matrix rows through their host parameters and the
        stored "mod_assignment" rows. Inside the caller's transaction. */
    void clearFxSlotModulationRoutes (int slotId);

    /** Every host parameter whose id starts "fx_slot_NN_" back to its
        default, each in its own gesture. Inside the caller's transaction. */
    void resetFxSlotParametersToDefaults (int slotId);

    /** The host parameters the layout reads besides the state tree (the
        bypass of every effect of every slot), by parameter index. */
    std::vector<int> getLayoutParameterIndices() const;

private:
    juce::ValueTree state() const { return parameters.state; }
    juce::UndoManager* undoManager() const { return parameters.undoManager; }
    void beginTransaction (const juce::String& name);
    static void setInGesture (juce::AudioProcessorParameter& parameter, float normalisedValue);

    juce::AudioProcessorValueTreeState& parameters;
    std::atomic<bool>& compoundEditActive;
    Hooks hooks;
};
} // namespace marlume::product
