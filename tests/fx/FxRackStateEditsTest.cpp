/*
 * Exercises the edits a user can make to the rack tree: assigning, removing, moving, flagging and
 * rerouting effects. The tests build a state, apply one or more FxRackState calls, then compare
 * snapshots taken before and after. Identity runs through most of them: an edit that ends an
 * effect instance must advance the generation and change the instance id, while one that keeps the
 * effect must leave both alone. Several tests also check the chain order, and that refused edits
 * leave the tree as it was.
 */
#include "RackTreeHelpers.h"

#include "fx/FxRackIdentifiers.h"
#include "fx/FxRackState.h"
#include "fx/ParallelFxState.h"

#include <gtest/gtest.h>

namespace marlume::fx
{
namespace
{
using testing::chainSlotIds;
using testing::expectRackInvariants;
using testing::makeState;
using testing::makeStateWithEffects;
using testing::rackOf;

// The snapshot holds values, not a handle, so one taken before an edit still shows the old state
// afterwards.
FxSlotSnapshot slotOf (const juce::ValueTree& state, int slotId)
{
    return FxRackState::snapshotFromTree (FxRackState::getSlotState (state, slotId));
}

// ValueTree is a shared handle, so passing it by value still edits the caller's tree. The rack is
// created first if the state has none, and the other parallel settings are written with their
// defaults.
void setParallel (juce::ValueTree state, bool enabled)
{
    ParallelFxSettings settings;
    settings.enabled = enabled;
    ParallelFxState::write (FxRackState::ensureRackState (state, nullptr), settings, nullptr);
}

/** Fills `count` slots starting at `firstSlot`, each on `branch`. */
void fill (juce::ValueTree state, int firstSlot, int count, ParallelFxBranch branch)
{
    // Covers firstSlot up to firstSlot + count - 1: fill (state, 9, 7, B) takes slots 9 to 15.
    for (int slotId = firstSlot; slotId < firstSlot + count; ++slotId)
    {
        const auto identity = FxRackState::assignEffect (state, slotId, "ott", -1, 0, nullptr);
        // ASSERT leaves only this helper, not the test that called it.
        ASSERT_TRUE (identity.isValid());
        // The branch is written after the assignment, because assigning into an empty slot removes
        // the property. Writing it directly also goes round the capacity check in setBranch, so a
        // test can build any distribution it needs.
        FxRackState::getSlotState (state, slotId).setProperty (parallelFxBranchProperty, static_cast<int> (branch), nullptr);
    }
}

TEST (FxRackStateEdits, SerialRackTakesEightEffects)
{
    auto state = makeState();
    fill (state, 1, 7, ParallelFxBranch::A);
    EXPECT_TRUE (FxRackState::canAddEffect (state, ParallelFxBranch::A));

    // The eighth effect goes on B, so A holds only seven. A serial rack must still be full, as it
    // counts all active slots together.
    fill (state, 8, 1, ParallelFxBranch::B);
    EXPECT_FALSE (FxRackState::canAddEffect (state, ParallelFxBranch::A));
    EXPECT_FALSE (FxRackState::canAddEffect (state, ParallelFxBranch::B)) << "the branch is ignored in a serial rack";

    // With parallel on, the same eight effects count as seven on A and one on B, so A has room for
    // one more.
    setParallel (state, true);
    EXPECT_TRUE (FxRackState::canAddEffect (state, ParallelFxBranch::A));
    fill (state, 9, 1, ParallelFxBranch::A);
    EXPECT_FALSE (FxRackState::canAddEffect (state, ParallelFxBranch::A)) << "eight on A";
    EXPECT_TRUE (FxRackState::canAddEffect (state, ParallelFxBranch::B));
}

TEST (FxRackStateEdits, ParallelRackTakesEightPerBranchAndSixteenInAll)
{
    auto state = makeState();
    setParallel (state, true);
    fill (state, 1, 8, ParallelFxBranch::A);

    EXPECT_FALSE (FxRackState::canAddEffect (state, ParallelFxBranch::A));
    EXPECT_TRUE (FxRackState::canAddEffect (state, ParallelFxBranch::B));
    // The last argument names a slot to leave out of the count. Leaving out slot 3 gives seven on
    // A, so it may stay there; 0 leaves out nothing and finds eight.
    EXPECT_TRUE (FxRackState::canUseBranch (state, ParallelFxBranch::A, 3)) << "a slot on A does not count itself";
    EXPECT_FALSE (FxRackState::canUseBranch (state, ParallelFxBranch::A, 0));
    // The value 2 names no branch and is refused even though B is still empty.
    EXPECT_FALSE (FxRackState::canUseBranch (state, static_cast<ParallelFxBranch> (2), 0));
    EXPECT_FALSE (FxRackState::canAddEffect (state, static_cast<ParallelFxBranch> (2)));

    fill (state, 9, 7, ParallelFxBranch::B);
    EXPECT_TRUE (FxRackState::canAddEffect (state, ParallelFxBranch::B));
    fill (state, 16, 1, ParallelFxBranch::B);
    EXPECT_FALSE (FxRackState::canAddEffect (state, ParallelFxBranch::B));

    // Sixteen effects are twice what a serial rack accepts, yet the limit only governs adding and
    // must not drop what is already there.
    setParallel (state, false);
    EXPECT_EQ (FxRackState::getOrderedActiveSlots (state).size(), 16u) << "switching to serial changes no slot";
}

TEST (FxRackStateEdits, AssigningIntoAnEmptySlotKeepsItsIdentity)
{
    auto state = makeStateWithEffects ({{1, "rotary"}, {2, "cassette"}});
    // Plants a leftover branch on an empty slot; the assignment has to clear it so that the new
    // effect starts on A.
    FxRackState::getSlotState (state, 5).setProperty (parallelFxBranchProperty, 1, nullptr);
    const auto before = slotOf (state, 5).getIdentity();

    // Order 0 puts the slot at the front of the chain, and seed 0 asks for one derived from the
    // slot's identity and type.
    const auto identity = FxRackState::assignEffect (state, 5, "ott", 0, 0, nullptr);

    const auto slot = slotOf (state, 5);
    // The slot held no effect, so no instance ends here and the generation does not advance.
    EXPECT_EQ (identity, before);
    EXPECT_EQ (slot.type, "ott");
    EXPECT_FALSE (slot.bypass);
    EXPECT_FALSE (slot.collapse);
    EXPECT_NE (slot.seed, 0);
    EXPECT_EQ (slot.seed, FxRackState::makeDeterministicSeed (FxRackState::getSlotState (state, 5), "ott"));
    EXPECT_FALSE (FxRackState::getSlotState (state, 5).hasProperty (parallelFxBranchProperty));
    EXPECT_EQ (chainSlotIds (state), (std::vector<int>{5, 1, 2}));
    expectRackInvariants (state);
}

TEST (FxRackStateEdits, ReplacingAnEffectStartsANewInstance)
{
    auto state = makeStateWithEffects ({{3, "ott"}});
    // This handle points at the same node as the state, so the checks after the edit see the new
    // properties through it.
    auto tree = FxRackState::getSlotState (state, 3);
    tree.setProperty (parallelFxBranchProperty, 1, nullptr);
    FxRackState::setBypassed (state, 3, true, nullptr);
    const auto before = slotOf (state, 3);

    // The spaces around the type must be trimmed before it is compared and stored.
    const auto identity = FxRackState::assignEffect (state, 3, " rotary ", -1, 0, nullptr);

    const auto after = slotOf (state, 3);
    EXPECT_EQ (identity, after.getIdentity());
    // Putting another type on an active slot ends the old instance, so its bypass flag, branch and
    // seed must not pass to the new one.
    EXPECT_EQ (after.generation, before.generation + 1);
    EXPECT_NE (after.instanceUuid, before.instanceUuid);
    EXPECT_EQ (after.type, "rotary");
    EXPECT_FALSE (after.bypass);
    EXPECT_FALSE (tree.hasProperty (parallelFxBranchProperty));
    EXPECT_EQ (after.seed, FxRackState::makeDeterministicSeed (tree, "rotary")) << "seed from the new identity";
    EXPECT_NE (after.seed, before.seed);
}

TEST (FxRackStateEdits, ReassigningTheSameEffectKeepsIdentityBranchAndSeed)
{
    auto state = makeStateWithEffects ({{1, "cassette"}, {3, "ott"}});
    FxRackState::getSlotState (state, 3).setProperty (parallelFxBranchProperty, 1, nullptr);
    const auto before = slotOf (state, 3);

    // The type is unchanged, so this only moves the slot: order 0 turns the chain {1, 3} into {3,
    // 1}. Seed 0 leaves the seed at its old value.
    const auto identity = FxRackState::assignEffect (state, 3, "ott", 0, 0, nullptr);

    const auto after = slotOf (state, 3);
    EXPECT_EQ (identity, before.getIdentity());
    EXPECT_EQ (after.branch, ParallelFxBranch::B);
    EXPECT_EQ (after.seed, before.seed);
    EXPECT_EQ (chainSlotIds (state), (std::vector<int>{3, 1}));

    FxRackState::assignEffect (state, 3, "ott", -1, 987654321, nullptr);
    EXPECT_EQ (slotOf (state, 3).seed, 987654321) << "a given seed is stored as it is";
}

TEST (FxRackStateEdits, AssigningNoneEmptiesLikeRemoving)
{
    auto viaAssign = makeStateWithEffects ({{1, "ott"}, {2, "rotary"}});
    // createCopy copies the nodes, so both states start with equal identities and the two edits
    // cannot affect each other.
    auto viaRemove = viaAssign.createCopy();

    // Trimmed, the type is "none", so the given order 0 and seed 5 must be ignored: the slot ends
    // with order -1 and seed 0.
    const auto assigned = FxRackState::assignEffect (viaAssign, 1, "  none ", 0, 5, nullptr);
    const auto removed = FxRackState::removeEffect (viaRemove, 1, nullptr);

    // The list copies handles, not nodes, so the loop inspects the edited trees themselves.
    for (const auto& state : {viaAssign, viaRemove})
    {
        const auto slot = slotOf (state, 1);
        EXPECT_EQ (slot.type, "none");
        EXPECT_EQ (slot.order, -1);
        EXPECT_EQ (slot.seed, 0);
        EXPECT_EQ (slot.generation, 2);
        EXPECT_EQ (chainSlotIds (state), (std::vector<int>{2}));
        expectRackInvariants (state);
    }

    EXPECT_EQ (assigned.generation, removed.generation);
    // An empty type empties the slot as well, taking slot 2 from generation 1 to 2.
    EXPECT_EQ (FxRackState::assignEffect (viaAssign, 2, "", 0, 0, nullptr).generation, 2);
    EXPECT_TRUE (FxRackState::getOrderedActiveSlots (viaAssign).empty());
}

TEST (FxRackStateEdits, RemovingClosesTheChainAndUndoBringsTheInstanceBack)
{
    auto state = makeStateWithEffects ({{4, "ott"}, {7, "rotary"}, {2, "cassette"}});
    auto tree = FxRackState::getSlotState (state, 7);
    // Branch and collapse are set without an undo manager, so the undo below can bring them back
    // only if the removal itself records clearing them.
    tree.setProperty (parallelFxBranchProperty, 1, nullptr);
    FxRackState::setCollapsed (state, 7, true, nullptr);
    const auto before = slotOf (state, 7);

    juce::UndoManager undo;
    undo.beginNewTransaction();
    const auto identity = FxRackState::removeEffect (state, 7, &undo);

    EXPECT_EQ (identity.generation, before.generation + 1);
    EXPECT_NE (identity.instanceUuid, before.instanceUuid);
    EXPECT_FALSE (slotOf (state, 7).collapse);
    EXPECT_FALSE (tree.hasProperty (parallelFxBranchProperty));
    EXPECT_EQ (chainSlotIds (state), (std::vector<int>{4, 2}));
    // Slot 2 stood at order 2 behind slot 7 and moves up to 1, leaving no gap in the chain.
    EXPECT_EQ (slotOf (state, 2).order, 1);

    // One undo must reverse the whole removal: identity, type, seed, flags, branch and the
    // numbering of the remaining slots.
    ASSERT_TRUE (undo.undo());
    const auto restored = slotOf (state, 7);
    EXPECT_EQ (restored.getIdentity(), before.getIdentity());
    EXPECT_EQ (restored.type, "rotary");
    EXPECT_EQ (restored.seed, before.seed);
    EXPECT_EQ (restored.branch, ParallelFxBranch::B);
    EXPECT_TRUE (restored.collapse);
    EXPECT_EQ (chainSlotIds (state), (std::vector<int>{4, 7, 2}));
}

TEST (FxRackStateEdits, RemovingAnEmptyOrInvalidSlotChangesNothing)
{
    auto state = makeStateWithEffects ({{1, "ott"}});
    const auto before = slotOf (state, 9).getIdentity();

    juce::UndoManager undo;
    undo.beginNewTransaction();
    // An empty slot has no instance to end, so its present identity comes back unchanged and
    // nothing goes into the undo history.
    EXPECT_EQ (FxRackState::removeEffect (state, 9, &undo), before);
    EXPECT_FALSE (FxRackState::removeEffect (state, 0, &undo).isValid());
    EXPECT_FALSE (FxRackState::removeEffect (state, 17, &undo).isValid());
    EXPECT_FALSE (undo.canUndo());

    // With no rack in the state, the call creates one before it looks at the slot. Slot 3 is then
    // a fresh empty slot, still at generation 1 because nothing was removed.
    auto bare = makeState();
    const auto identity = FxRackState::removeEffect (bare, 3, nullptr);
    EXPECT_TRUE (identity.isValid()) << "the rack is repaired first";
    EXPECT_EQ (identity.generation, 1);
}

TEST (FxRackStateEdits, MovingReordersOnlyActiveSlots)
{
    auto state = makeStateWithEffects ({{1, "ott"}, {2, "rotary"}, {3, "cassette"}, {4, "bbd_chorus"}});
    const auto identity = slotOf (state, 4).getIdentity();

    EXPECT_TRUE (FxRackState::moveEffect (state, 4, 0, nullptr));
    EXPECT_EQ (chainSlotIds (state), (std::vector<int>{4, 1, 2, 3}));
    // Moving keeps the same effect running, so the identity must survive the new position.
    EXPECT_EQ (slotOf (state, 4).getIdentity(), identity);
    expectRackInvariants (state);

    // Slot 9 is empty and slot 0 does not exist; both are refused without disturbing the order.
    EXPECT_FALSE (FxRackState::moveEffect (state, 9, 0, nullptr));
    EXPECT_FALSE (FxRackState::moveEffect (state, 0, 0, nullptr));
    EXPECT_EQ (chainSlotIds (state), (std::vector<int>{4, 1, 2, 3}));
}

TEST (FxRackStateEdits, FlagsAreStoredOnActiveSlotsOnly)
{
    auto state = makeStateWithEffects ({{2, "ott"}});

    EXPECT_TRUE (FxRackState::setBypassed (state, 2, true, nullptr));
    EXPECT_TRUE (FxRackState::setCollapsed (state, 2, true, nullptr));
    EXPECT_TRUE (slotOf (state, 2).bypass);
    EXPECT_TRUE (slotOf (state, 2).collapse);

    // Slot 5 exists but is empty, and 99 is out of range. Neither may take a flag.
    EXPECT_FALSE (FxRackState::setBypassed (state, 5, true, nullptr));
    EXPECT_FALSE (FxRackState::setCollapsed (state, 5, true, nullptr));
    EXPECT_FALSE (slotOf (state, 5).bypass);
    EXPECT_FALSE (FxRackState::setBypassed (state, 99, true, nullptr));

    // Unlike removeEffect, the flag setters do not build a rack when the state has none.
    auto bare = makeState();
    EXPECT_FALSE (FxRackState::setBypassed (bare, 2, true, nullptr));
    EXPECT_FALSE (rackOf (bare).isValid()) << "flags never create the rack";
}

TEST (FxRackStateEdits, BranchMovesOnlyTheKnownInstance)
{
    auto state = makeStateWithEffects ({{6, "ott"}, {8, "none"}});
    const auto identity = slotOf (state, 6).getIdentity();
    // Two near misses: one differs only in generation, the other only in instance id. A request
    // made for an earlier instance must not reroute the one now in the slot.
    auto stale = identity;
    stale.generation -= 1;
    auto otherUuid = identity;
    otherUuid.instanceUuid = "00000000000000000000000000000000";

    EXPECT_FALSE (FxRackState::setBranch (state, stale, ParallelFxBranch::B, nullptr));
    EXPECT_FALSE (FxRackState::setBranch (state, otherUuid, ParallelFxBranch::B, nullptr));
    EXPECT_FALSE (FxRackState::setBranch (state, {}, ParallelFxBranch::B, nullptr));
    EXPECT_FALSE (FxRackState::setBranch (state, identity, static_cast<ParallelFxBranch> (2), nullptr));
    EXPECT_FALSE (FxRackState::setBranch (state, slotOf (state, 8).getIdentity(), ParallelFxBranch::B, nullptr))
        << "an empty slot has no effect to move";
    // All the refused calls must leave the node untouched, so the property is still absent.
    EXPECT_FALSE (FxRackState::getSlotState (state, 6).hasProperty (parallelFxBranchProperty));

    EXPECT_TRUE (FxRackState::setBranch (state, identity, ParallelFxBranch::B, nullptr));
    EXPECT_EQ (slotOf (state, 6).branch, ParallelFxBranch::B);
    // Going back to A stores an explicit 0 instead of removing the property.
    EXPECT_TRUE (FxRackState::setBranch (state, identity, ParallelFxBranch::A, nullptr));
    EXPECT_EQ (static_cast<int> (FxRackState::getSlotState (state, 6).getProperty (parallelFxBranchProperty)), 0);

    // Slots 9 to 16 put eight effects on B, so slot 6, now back on A, would be the ninth there.
    fill (state, 9, 8, ParallelFxBranch::B);
    EXPECT_FALSE (FxRackState::setBranch (state, identity, ParallelFxBranch::B, nullptr)) << "branch B is full";
}

TEST (FxRackStateEdits, UnsupportedEffectsAreDroppedCaseSensitively)
{
    // "OTT" differs from the supported "ott" only in case and must count as unsupported.
    auto state = makeStateWithEffects ({{2, "cassette"}, {5, "ott"}, {9, "OTT"}});
    const auto cassetteGeneration = slotOf (state, 2).generation;

    const auto emptied = FxRackState::removeUnsupportedEffects (state, {"ott", "rotary"}, nullptr);

    EXPECT_EQ (emptied, 2);
    EXPECT_EQ (chainSlotIds (state), (std::vector<int>{5}));
    // Slot 5 was second, behind slot 2, and becomes first once that one is emptied.
    EXPECT_EQ (slotOf (state, 5).order, 0);
    EXPECT_EQ (slotOf (state, 2).type, "none");
    EXPECT_EQ (slotOf (state, 2).generation, cassetteGeneration + 1);
    EXPECT_EQ (slotOf (state, 9).type, "none");
    expectRackInvariants (state);

    // The only effect left is supported, so a second run empties nothing.
    EXPECT_EQ (FxRackState::removeUnsupportedEffects (state, {"ott"}, nullptr), 0);

    auto bare = makeState();
    // An empty list supports no type, but a state without effects has nothing to empty, so the
    // count is 0.
    EXPECT_EQ (FxRackState::removeUnsupportedEffects (bare, {}, nullptr), 0);
    expectRackInvariants (bare);
}
} // namespace
} // namespace marlume::fx
