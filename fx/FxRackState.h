#pragma once

#include "fx/FxSlotIdentity.h"
#include "fx/FxSlotSnapshot.h"
#include "fx/ParallelFxBranch.h"
#include "fx/ParallelFxSettings.h"

#include <juce_data_structures/juce_data_structures.h>

#include <cstdint>
#include <vector>

namespace marlume::fx
{
/** The effects rack as it is stored in the plug-in state tree, and every
    edit of it.

    The state tree (the root of the parameter state) holds one "fx_rack"
    child: the rack-wide "rackBypass" flag, exactly sixteen "fx_slot"
    children (slot numbers 1 to 16, in any child order), the "parallel_fx"
    routing child and possibly children of other types, which every
    operation here leaves alone. A slot records which effect it holds
    ("type", "none" when empty), its chain position ("order", dense 0..n-1
    over the active slots, -1 when empty), bypass and card folding, the seed
    of the effect's random generators, its parallel branch and the identity
    of the effect instance (slot number, generation, random instance id).
    Effect parameters are host parameters and live elsewhere.

    Identity: a slot's identity changes only through advanceIdentity, which
    the edits call when an active slot is emptied or given another effect
    type. The rack engine, the telemetry banks and the editor compare
    identities to tell a new instance from the one they knew; undo restores
    the old identity together with the rest of the slot, so the engine can
    find the old instance again while it still exists.

    Repair: ensureRackState turns any tree (no rack, duplicate or invalid
    slot numbers, missing or unreadable properties, sparse or clashing
    orders) into one that meets the invariants above. The edits call it
    first where they may create slots, and keep the invariants themselves.
    Stored numbers are read tolerantly (text from XML, wrong numeric kinds,
    huge values); what cannot be read counts as absent.

    Writes: every write goes through setProperty / removeProperty /
    addChild / removeChild with the undo manager the caller passes, which may
    be null (state restore and migration). JUCE records nothing for a
    setProperty that stores the value already present, so repairing a
    healthy rack costs no undo step.

    Slot limits (canAddEffect, canUseBranch) are not enforced by the edits;
    callers ask first.

    Threads: message thread only (state restore also under the processor's
    state lock). No locks are taken here; the audio thread never sees this
    tree, only the rack layouts built from it. */
class FxRackState
{
public:
    static constexpr int numSlots = 16;
    static constexpr int maxSerialEffects = 8;
    static constexpr int maxEffectsPerBranch = 8;

    //==============================================================================
    // Reading

    /** The first "fx_slot" child of the state's "fx_rack" whose "slotId" is
        slotId; an invalid tree for a number outside 1 to 16, a missing rack
        or no match. Creates and repairs nothing. */
    static juce::ValueTree getSlotState (juce::ValueTree state, int slotId);

    /** A copy of a slot node; the default snapshot for an invalid tree or a
        node of another type. */
    static FxSlotSnapshot snapshotFromTree (juce::ValueTree slot);

    /** The active slots of the state's rack in chain order ("order"
        ascending, then slot number); empty when there is no rack. */
    static std::vector<FxSlotSnapshot> getOrderedActiveSlots (juce::ValueTree state);

    /** The parallel routing stored in the state's rack; the defaults without one. */
    static ParallelFxSettings getParallelSettings (juce::ValueTree state);

    /** True when the slot exists with a valid identity whose generation is
        `generation`, whether or not it holds an effect. */
    static bool isCurrentGeneration (juce::ValueTree state, int slotId, std::int64_t generation);

    /** The rack's active slot trees in chain order, leaving out the slot
        numbered excludedSlotId (0 leaves out none). */
    static std::vector<juce::ValueTree> getActiveSlotTrees (juce::ValueTree rack, int excludedSlotId);

    //==============================================================================
    // Repair and ordering

    /** Creates the rack when missing, removes slot nodes with a number outside
        1 to 16 and duplicates (the one nearest the end survives), creates the
        missing slots, sanitises every slot and makes the orders dense.
        Returns the rack. */
    static juce::ValueTree ensureRackState (juce::ValueTree state, juce::UndoManager* undoManager);

    /** Gives a slot node its number and every property it must carry: a
        fresh instance id when empty, generation at least 1, a trimmed type
        ("none" when blank), order -1 when absent or empty, bypass, collapse
        and seed when absent, and a deterministic seed for an active slot
        without one. "parallelBranch" is not touched. */
    static void sanitiseSlot (juce::ValueTree slot, int slotId, juce::UndoManager* undoManager);

    /** Renumbers the active slots 0..n-1 in chain order; empty slots keep theirs. */
    static void normaliseOrder (juce::ValueTree rack, juce::UndoManager* undoManager);

    /** Places the slot at `order` among the other active slots (negative or
        beyond the end: last) and renumbers them all densely. */
    static void insertAtOrder (juce::ValueTree rack, int slotId, int order, juce::UndoManager* undoManager);

    /** The slot now holds a new effect instance: drops "parallelBranch",
        raises "generation" by one (saturating) and draws a new instance id. */
    static void advanceIdentity (juce::ValueTree slot, juce::UndoManager* undoManager);

    /** A seed that depends only on the slot's number, generation and instance
        id and on the effect type, so it survives save and restore. Never 0. */
    static std::int64_t makeDeterministicSeed (juce::ValueTree slot, const juce::String& effectType);

    //==============================================================================
    // Slot limits: serial rack at most 8 effects; parallel rack at most 16,
    // at most 8 per branch.

    /** Whether an effect may be added to an empty slot, on `branch` when
        parallel routing is on (the branch is ignored when it is off). */
    static bool canAddEffect (juce::ValueTree state, ParallelFxBranch branch);

    /** Whether `branch` has room for one more effect, not counting slot
        `slotId` (0 counts every slot). Ignores whether parallel routing is on. */
    static bool canUseBranch (juce::ValueTree state, ParallelFxBranch branch, int slotId);

    //==============================================================================
    // Edits

    /** Puts `effectType` (trimmed) into the slot at chain position `order`.
        Another type than the slot's active one starts a new instance; a blank
        or "none" type empties the slot (see removeEffect). A seed of 0 picks
        the deterministic seed. Returns the slot's identity afterwards, or the
        empty identity for a slot number outside 1 to 16. */
    static FxSlotIdentity assignEffect (juce::ValueTree state,
                                        int slotId,
                                        const juce::String& effectType,
                                        int order,
                                        std::int64_t seed,
                                        juce::UndoManager* undoManager);

    /** Empties an active slot (new identity; type "none", order -1, bypass and
        collapse false, seed 0) and closes up the chain. An empty slot is left
        as it is. Returns the slot's identity afterwards, or the empty identity
        for a slot number outside 1 to 16. */
    static FxSlotIdentity removeEffect (juce::ValueTree state, int slotId, juce::UndoManager* undoManager);

    /** Moves an active slot to chain position `order`; false for an empty slot. */
    static bool moveEffect (juce::ValueTree state, int slotId, int order, juce::UndoManager* undoManager);

    /** Store the flag on an active slot of an existing rack; false otherwise. */
    static bool setBypassed (juce::ValueTree state, int slotId, bool bypassed, juce::UndoManager* undoManager);
    static bool setCollapsed (juce::ValueTree state, int slotId, bool collapsed, juce::UndoManager* undoManager);

    /** Moves the very instance `identity` names to `branch`; false for a stale
        or invalid identity, an empty slot, a branch above 1 or a full branch. */
    static bool setBranch (juce::ValueTree state,
                           const FxSlotIdentity& identity,
                           ParallelFxBranch branch,
                           juce::UndoManager* undoManager);

    /** Empties every active slot whose type is not in supportedEffectIds
        (exact, case-sensitive) and closes up the chain. Returns how many
        slots were emptied. */
    static int removeUnsupportedEffects (juce::ValueTree state,
                                         const juce::StringArray& supportedEffectIds,
                                         juce::UndoManager* undoManager);

    FxRackState() = delete;
};
} // namespace marlume::fx
