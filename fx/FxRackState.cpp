/*
 * Keeps the stored rack in a shape the edits can rely on: one node per slot number, a dense chain
 * order and an identity for the instance in each slot. Slot nodes are read into plain snapshots,
 * decisions are made on those, and writes go to the nodes. Edits that place, move or remove
 * effects first repair the rack, then change the slot, then renumber the chain. The flag and
 * branch edits write one property and leave the rack unrepaired. Nothing is held between calls;
 * the tree passed in is the only state.
 */
#include "fx/FxRackState.h"

#include "fx/FxRackIdentifiers.h"
#include "fx/ParallelFxState.h"
#include "fx/StoredValue.h"

#include <algorithm>
#include <array>
#include <limits>

namespace marlume::fx
{
namespace
{
const juce::String emptyType { "none" };

int readSlotId (const juce::ValueTree& slot)
{
    // The fallback 0 is not a slot number, so a node without a readable number fails isSlotNumber
    // and is dropped by the repair.
    return StoredValue::toInt (slot.getProperty (slotIdProperty), 0);
}

bool isSlotNumber (int slotId) noexcept
{
    return slotId >= 1 && slotId <= FxRackState::numSlots;
}

juce::String makeInstanceUuid()
{
    return juce::Uuid().toString();
}

/** Chain order: "order" ascending, equal orders by slot number. */
bool precedesInChain (const FxSlotSnapshot& a, const FxSlotSnapshot& b) noexcept
{
    if (a.order != b.order)
        return a.order < b.order;

    return a.slotId < b.slotId;
}

/** The writes that turn an active slot into an empty one, in this order. */
void emptySlot (juce::ValueTree slot, juce::UndoManager* undoManager)
{
    // This also drops the stored branch, so the next effect placed in the slot starts on branch A.
    FxRackState::advanceIdentity (slot, undoManager);
    slot.setProperty (typeProperty, emptyType, undoManager);
    slot.setProperty (orderProperty, -1, undoManager);
    slot.setProperty (bypassProperty, false, undoManager);
    slot.setProperty (collapseProperty, false, undoManager);
    slot.setProperty (seedProperty, static_cast<juce::int64> (0), undoManager);
}

/** Stores order 0..n-1 on the trees in the given sequence. */
void renumber (const std::vector<juce::ValueTree>& chain, juce::UndoManager* undoManager)
{
    // A ValueTree refers to a shared node, so the copy only sheds the const and the write still
    // reaches the slot in the rack. A chain stored as 2, 5, 5 becomes 0, 1, 2.
    for (size_t i = 0; i < chain.size(); ++i)
        juce::ValueTree (chain[i]).setProperty (orderProperty, static_cast<int> (i), undoManager);
}

/** The flag of an active slot of an existing rack; the rack is not repaired. */
bool setActiveSlotFlag (juce::ValueTree state,
                        int slotId,
                        const juce::Identifier& key,
                        bool value,
                        juce::UndoManager* undoManager)
{
    auto slot = FxRackState::getSlotState (state, slotId);

    if (! slot.isValid() || ! FxRackState::snapshotFromTree (slot).isActive())
        return false;

    // The result says that the slot was active, not that the value changed: storing the flag it
    // already has also returns true.
    slot.setProperty (key, value, undoManager);
    return true;
}
} // namespace

//==============================================================================
juce::ValueTree FxRackState::getSlotState (juce::ValueTree state, int slotId)
{
    // A node without a readable number reads as 0, so without this test a lookup of slot 0 could
    // return such a node.
    if (! isSlotNumber (slotId))
        return {};

    const auto rack = state.getChildWithName (fxRackTreeType);

    for (const auto& child : rack)
        if (child.hasType (fxSlotTreeType) && readSlotId (child) == slotId)
            return child;

    return {};
}

FxSlotSnapshot FxRackState::snapshotFromTree (juce::ValueTree slot)
{
    FxSlotSnapshot snapshot;

    if (! slot.isValid() || ! slot.hasType (fxSlotTreeType))
        return snapshot;

    snapshot.slotId = readSlotId (slot);
    snapshot.generation = StoredValue::toInt64 (slot.getProperty (generationProperty), 0);
    snapshot.instanceUuid = StoredValue::toText (slot.getProperty (instanceUuidProperty), {});
    snapshot.type = StoredValue::toText (slot.getProperty (typeProperty), emptyType);
    snapshot.order = StoredValue::toInt (slot.getProperty (orderProperty), -1);
    snapshot.bypass = static_cast<bool> (slot.getProperty (bypassProperty, false));
    snapshot.collapse = static_cast<bool> (slot.getProperty (collapseProperty, false));
    snapshot.seed = StoredValue::toInt64 (slot.getProperty (seedProperty), 0);
    // Only a stored 1 selects branch B; an absent property or another number such as 2 reads as
    // branch A.
    snapshot.branch = StoredValue::toInt (slot.getProperty (parallelFxBranchProperty), 0) == 1 ? ParallelFxBranch::B
                                                                                                 : ParallelFxBranch::A;
    return snapshot;
}

std::vector<FxSlotSnapshot> FxRackState::getOrderedActiveSlots (juce::ValueTree state)
{
    std::vector<FxSlotSnapshot> slots;
    slots.reserve (numSlots);

    for (const auto& child : state.getChildWithName (fxRackTreeType))
    {
        auto snapshot = snapshotFromTree (child);

        if (snapshot.isActive())
            slots.push_back (std::move (snapshot));
    }

    // std::sort is not stable, so the slot number tie-break in precedesInChain is what gives equal
    // orders the same sequence on each read.
    std::sort (slots.begin(), slots.end(), precedesInChain);
    return slots;
}

ParallelFxSettings FxRackState::getParallelSettings (juce::ValueTree state)
{
    return ParallelFxState::read (state.getChildWithName (fxRackTreeType));
}

bool FxRackState::isCurrentGeneration (juce::ValueTree state, int slotId, std::int64_t generation)
{
    // A missing slot yields the default snapshot with generation 0. The identity test makes that
    // false even when the caller asks for generation 0.
    const auto snapshot = snapshotFromTree (getSlotState (state, slotId));
    return snapshot.getIdentity().isValid() && snapshot.generation == generation;
}

std::vector<juce::ValueTree> FxRackState::getActiveSlotTrees (juce::ValueTree rack, int excludedSlotId)
{
    // Pairing each tree with its snapshot means the properties are read once per slot instead of
    // in every comparison of the sort.
    struct Entry
    {
        juce::ValueTree tree;
        FxSlotSnapshot snapshot;
    };

    std::vector<Entry> entries;
    entries.reserve (numSlots);

    for (const auto& child : rack)
    {
        // Children of other types come back as the default snapshot, whose type is "none", so the
        // activity test below filters them out as well.
        auto snapshot = snapshotFromTree (child);

        if (snapshot.isActive() && (excludedSlotId == 0 || snapshot.slotId != excludedSlotId))
            entries.push_back ({ child, std::move (snapshot) });
    }

    std::sort (entries.begin(), entries.end(), [] (const Entry& a, const Entry& b)
               { return precedesInChain (a.snapshot, b.snapshot); });

    std::vector<juce::ValueTree> trees;
    trees.reserve (entries.size());

    for (auto& entry : entries)
        trees.push_back (std::move (entry.tree));

    return trees;
}

//==============================================================================
juce::ValueTree FxRackState::ensureRackState (juce::ValueTree state, juce::UndoManager* undoManager)
{
    if (! state.isValid())
        return {};

    auto rack = state.getChildWithName (fxRackTreeType);

    if (! rack.isValid())
    {
        rack = juce::ValueTree (fxRackTreeType);
        state.addChild (rack, -1, undoManager);
    }

    // Walk backwards so that among duplicates the node nearest the end
    // survives, and so that removing a child leaves the indices still to
    // visit unchanged.
    std::array<juce::ValueTree, numSlots + 1> slotsByNumber;

    for (int i = rack.getNumChildren(); --i >= 0;)
    {
        const auto child = rack.getChild (i);

        if (! child.hasType (fxSlotTreeType))
            continue;

        const auto slotId = readSlotId (child);

        // The range test must come first because it keeps the array index within bounds; entry 0
        // stays unused. With slot numbers 3, 5, 3 in child order, the last 3 is kept and the first
        // is removed.
        if (! isSlotNumber (slotId) || slotsByNumber[(size_t) slotId].isValid())
            rack.removeChild (i, undoManager);
        else
            slotsByNumber[(size_t) slotId] = child;
    }

    for (int slotId = 1; slotId <= numSlots; ++slotId)
    {
        auto& slot = slotsByNumber[(size_t) slotId];

        if (! slot.isValid())
        {
            slot = juce::ValueTree (fxSlotTreeType);
            // The node is not in the tree yet, so this write needs no undo record: undoing the
            // addChild below takes the node away together with its number.
            slot.setProperty (slotIdProperty, slotId, nullptr);
            rack.addChild (slot, -1, undoManager);
        }

        sanitiseSlot (slot, slotId, undoManager);
    }

    // This has to follow the sanitising of all slots, since the cleaned types decide which slots
    // are active and so take part in the numbering.
    normaliseOrder (rack, undoManager);
    return rack;
}

void FxRackState::sanitiseSlot (juce::ValueTree slot, int slotId, juce::UndoManager* undoManager)
{
    if (! slot.isValid())
        return;

    slot.setProperty (slotIdProperty, slotId, undoManager);

    // The instance id and generation are repaired before the seed, because makeDeterministicSeed
    // hashes both. Drawn later, they would leave a stored seed that can no longer be derived from
    // the slot.
    if (StoredValue::toText (slot.getProperty (instanceUuidProperty), {}).isEmpty())
        slot.setProperty (instanceUuidProperty, makeInstanceUuid(), undoManager);

    // Absent and unreadable both read as 0 here, so both are repaired.
    if (StoredValue::toInt64 (slot.getProperty (generationProperty), 0) < 1)
        slot.setProperty (generationProperty, static_cast<juce::int64> (1), undoManager);

    auto type = StoredValue::toText (slot.getProperty (typeProperty), emptyType).trim();

    if (type.isEmpty())
        type = emptyType;

    slot.setProperty (typeProperty, type, undoManager);

    // An active slot without an order gets -1 and so sorts ahead of the rest until normaliseOrder
    // runs: next to orders 0 and 1 it becomes 0 and they become 1 and 2.
    if (! slot.hasProperty (orderProperty))
        slot.setProperty (orderProperty, -1, undoManager);

    if (! slot.hasProperty (bypassProperty))
        slot.setProperty (bypassProperty, false, undoManager);

    if (! slot.hasProperty (collapseProperty))
        slot.setProperty (collapseProperty, false, undoManager);

    if (! slot.hasProperty (seedProperty))
        slot.setProperty (seedProperty, static_cast<juce::int64> (0), undoManager);

    // The local type is already trimmed, so a blank type counts as empty here. For an active slot
    // a seed of 0 means none was chosen; a non-zero seed is kept.
    if (type == emptyType)
        slot.setProperty (orderProperty, -1, undoManager);
    else if (StoredValue::toInt64 (slot.getProperty (seedProperty), 0) == 0)
        slot.setProperty (seedProperty, static_cast<juce::int64> (makeDeterministicSeed (slot, type)), undoManager);
}

void FxRackState::normaliseOrder (juce::ValueTree rack, juce::UndoManager* undoManager)
{
    renumber (getActiveSlotTrees (rack, 0), undoManager);
}

void FxRackState::insertAtOrder (juce::ValueTree rack, int slotId, int order, juce::UndoManager* undoManager)
{
    juce::ValueTree target;

    for (const auto& child : rack)
        if (child.hasType (fxSlotTreeType) && readSlotId (child) == slotId)
            target = child;

    if (! target.isValid())
        return;

    // The slot itself is left out, so the position counts among the others only. Moving A to 2 in
    // the chain A B C D inserts it into B C D and gives B C A D; an order of 9 is cut to 3 and
    // puts it last. The slot is numbered even when it is empty, so callers make sure that it holds
    // an effect.
    auto chain = getActiveSlotTrees (rack, slotId);
    const auto others = static_cast<int> (chain.size());
    const auto position = order < 0 ? others : std::min (order, others);
    chain.insert (chain.begin() + position, target);
    renumber (chain, undoManager);
}

void FxRackState::advanceIdentity (juce::ValueTree slot, juce::UndoManager* undoManager)
{
    if (! slot.isValid())
        return;

    slot.removeProperty (parallelFxBranchProperty, undoManager);

    // A generation below 1 cannot survive sanitising; should one reach here
    // the next instance still gets a valid generation.
    constexpr auto highest = std::numeric_limits<std::int64_t>::max();
    // An absent generation reads as 1 and becomes 2; a stored 4 becomes 5. The highest value stays
    // where it is, because adding 1 to it would overflow a signed integer, which is undefined.
    const auto generation = StoredValue::toInt64 (slot.getProperty (generationProperty), 1);
    const auto next = generation < 1 ? 1 : (generation == highest ? highest : generation + 1);
    slot.setProperty (generationProperty, static_cast<juce::int64> (next), undoManager);

    // The generation alone does not tell instances apart: after an undo from 5 back to 4, the next
    // change yields 5 again. The fresh id keeps the two distinct, also once the generation has
    // stopped at its maximum.
    slot.setProperty (instanceUuidProperty, makeInstanceUuid(), undoManager);
}

std::int64_t FxRackState::makeDeterministicSeed (juce::ValueTree slot, const juce::String& effectType)
{
    // Unsigned arithmetic throughout: every product wraps modulo 2^64.
    const auto instanceHash = static_cast<std::uint64_t> (StoredValue::toText (slot.getProperty (instanceUuidProperty), {}).hashCode64());
    const auto typeHash = static_cast<std::uint64_t> (effectType.hashCode64());
    const auto generation = static_cast<std::uint64_t> (StoredValue::toInt64 (slot.getProperty (generationProperty), 1));
    const auto slotNumber = static_cast<std::uint64_t> (static_cast<std::int64_t> (readSlotId (slot)));

    // Combined directly, small numbers would cancel out: generation 1 with slot 2 and generation 2
    // with slot 1 both give 3. The multiplications spread them over the 64 bits first, so these
    // two cases differ.
    const auto x = instanceHash
                 ^ (generation * 0x9E3779B97F4A7C15ull)
                 ^ (slotNumber * 0xBF58476D1CE4E5B9ull)
                 ^ typeHash;

    // An input of 0 would pass through each step below as 0, which sanitiseSlot takes to mean that
    // no seed was chosen.
    if (x == 0)
        return static_cast<std::int64_t> (0x6A09E667F3BCC909ull);

    // SplitMix64 finaliser (Steele, Lea and Flood 2014): a bijection, so a
    // non-zero input never maps to 0.
    auto z = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return static_cast<std::int64_t> (z ^ (z >> 31));
}

//==============================================================================
bool FxRackState::canUseBranch (juce::ValueTree state, ParallelFxBranch branch, int slotId)
{
    if (! isValidBranch (branch))
        return false;

    const auto slots = getOrderedActiveSlots (state);
    // Leaving out slotId lets an effect be set again to the branch it is already on: with 8
    // effects there, itself included, 7 are counted and the call succeeds.
    const auto onBranch = std::count_if (slots.begin(), slots.end(), [&] (const FxSlotSnapshot& slot)
                                         { return slot.branch == branch && (slotId == 0 || slot.slotId != slotId); });

    return onBranch < maxEffectsPerBranch;
}

bool FxRackState::canAddEffect (juce::ValueTree state, ParallelFxBranch branch)
{
    const auto active = static_cast<int> (getOrderedActiveSlots (state).size());

    // With parallel routing on and 8 effects on A and 3 on B, A is refused and B accepted. With it
    // off, the same 11 effects exceed the serial limit, so the answer is false for either branch.
    if (getParallelSettings (state).enabled)
        return active < numSlots && canUseBranch (state, branch, 0);

    return active < maxSerialEffects;
}

//==============================================================================
FxSlotIdentity FxRackState::assignEffect (juce::ValueTree state,
                                          int slotId,
                                          const juce::String& effectType,
                                          int order,
                                          std::int64_t seed,
                                          juce::UndoManager* undoManager)
{
    auto rack = ensureRackState (state, undoManager);
    auto slot = getSlotState (state, slotId);

    if (! slot.isValid())
        return {};

    const auto type = effectType.trim();

    if (type.isEmpty() || type == emptyType)
        return removeEffect (state, slotId, undoManager);

    // Taken before any write, since the old type decides below whether this is a new instance.
    const auto before = snapshotFromTree (slot);

    if (before.type != type)
    {
        // Dropped here as well because an empty slot skips advanceIdentity: emptySlot already
        // advanced it when the previous effect left. Assigning the same type again keeps identity
        // and branch, though bypass, collapse and seed are still rewritten.
        slot.removeProperty (parallelFxBranchProperty, undoManager);

        if (before.isActive())
            advanceIdentity (slot, undoManager);
    }

    slot.setProperty (typeProperty, type, undoManager);
    slot.setProperty (bypassProperty, false, undoManager);
    slot.setProperty (collapseProperty, false, undoManager);

    // Must come after advanceIdentity, so that the seed is derived from the new instance's id and
    // generation and not from those of the one it replaces.
    const auto storedSeed = seed != 0 ? seed : makeDeterministicSeed (slot, type);
    slot.setProperty (seedProperty, static_cast<juce::int64> (storedSeed), undoManager);

    // An effect replaced in place needs its present order passed in; with -1 a slot in the middle
    // of the chain moves to the end.
    insertAtOrder (rack, slotId, order, undoManager);
    return snapshotFromTree (slot).getIdentity();
}

FxSlotIdentity FxRackState::removeEffect (juce::ValueTree state, int slotId, juce::UndoManager* undoManager)
{
    auto rack = ensureRackState (state, undoManager);
    auto slot = getSlotState (state, slotId);

    if (! slot.isValid())
        return {};

    // Skipping an empty slot keeps its identity, so removing twice returns the same identity both
    // times.
    if (snapshotFromTree (slot).isActive())
    {
        emptySlot (slot, undoManager);
        // Taking the middle one of orders 0, 1, 2 leaves 0 and 2, which become 0 and 1.
        normaliseOrder (rack, undoManager);
    }

    return snapshotFromTree (slot).getIdentity();
}

bool FxRackState::moveEffect (juce::ValueTree state, int slotId, int order, juce::UndoManager* undoManager)
{
    auto rack = ensureRackState (state, undoManager);

    // insertAtOrder would give an empty slot a chain position too, which breaks the rule that
    // empty slots have order -1.
    if (! snapshotFromTree (getSlotState (state, slotId)).isActive())
        return false;

    insertAtOrder (rack, slotId, order, undoManager);
    return true;
}

bool FxRackState::setBypassed (juce::ValueTree state, int slotId, bool bypassed, juce::UndoManager* undoManager)
{
    return setActiveSlotFlag (state, slotId, bypassProperty, bypassed, undoManager);
}

bool FxRackState::setCollapsed (juce::ValueTree state, int slotId, bool collapsed, juce::UndoManager* undoManager)
{
    return setActiveSlotFlag (state, slotId, collapseProperty, collapsed, undoManager);
}

bool FxRackState::setBranch (juce::ValueTree state,
                             const FxSlotIdentity& identity,
                             ParallelFxBranch branch,
                             juce::UndoManager* undoManager)
{
    auto slot = getSlotState (state, identity.slotId);
    const auto snapshot = snapshotFromTree (slot);

    // The whole identity is compared, so a request made for generation 4 fails once the slot has
    // moved on to 5, and does not reroute the effect that took its place.
    if (! identity.isValid() || ! (snapshot.getIdentity() == identity) || ! snapshot.isActive()
        || ! isValidBranch (branch) || ! canUseBranch (state, branch, identity.slotId))
        return false;

    slot.setProperty (parallelFxBranchProperty, static_cast<int> (branch), undoManager);
    return true;
}

int FxRackState::removeUnsupportedEffects (juce::ValueTree state,
                                           const juce::StringArray& supportedEffectIds,
                                           juce::UndoManager* undoManager)
{
    auto rack = ensureRackState (state, undoManager);
    int emptied = 0;

    // emptySlot changes properties only and leaves the child list alone, so the loop can go on
    // while slots are emptied.
    for (auto child : rack)
    {
        const auto snapshot = snapshotFromTree (child);

        if (snapshot.isActive() && ! supportedEffectIds.contains (snapshot.type))
        {
            emptySlot (child, undoManager);
            ++emptied;
        }
    }

    // One pass after the loop closes all gaps together: if orders 1 and 2 of 0 to 3 were emptied,
    // 3 becomes 1.
    normaliseOrder (rack, undoManager);
    return emptied;
}
} // namespace marlume::fx
