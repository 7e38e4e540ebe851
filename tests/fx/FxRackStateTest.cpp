/*
 * Covers the lower layer of the rack state: creating and repairing the tree, reading it, ordering
 * the chain, and deriving identities and seeds. Many tests build damaged trees by hand, run
 * ensureRackState or a single step such as sanitiseSlot, and then read the result through
 * snapshots. Repair has to turn whatever a stored tree holds into sixteen readable slots, without
 * recording changes when the tree is already healthy. The readers must cope with absent or foreign
 * trees and never create the rack themselves.
 */
#include "RackTreeHelpers.h"

#include "fx/FxRackIdentifiers.h"
#include "fx/FxRackState.h"

#include <gtest/gtest.h>

#include <limits>
#include <set>

namespace marlume::fx
{
namespace
{
using testing::chainSlotIds;
using testing::expectRackInvariants;
using testing::makeState;
using testing::rackOf;

// The id is a var so that tests can store text, doubles and numbers outside the valid range.
juce::ValueTree makeSlot (const juce::var& slotId)
{
    juce::ValueTree slot (fxSlotTreeType);
    slot.setProperty (slotIdProperty, slotId, nullptr);
    return slot;
}

// Leaves out the instance id, generation and seed, so a slot built here is incomplete until it is
// repaired. A void order leaves that property out too, which is not the same as storing a number.
juce::ValueTree makeActiveSlot (int slotId, const juce::String& type, const juce::var& order)
{
    auto slot = makeSlot (slotId);
    slot.setProperty (typeProperty, type, nullptr);

    if (!order.isVoid())
        slot.setProperty (orderProperty, order, nullptr);

    return slot;
}

// Children are appended in list order. That order matters where two nodes carry the same slot
// number, since the later one survives the repair.
juce::ValueTree stateWithRack (std::initializer_list<juce::ValueTree> children)
{
    auto state = makeState();
    juce::ValueTree rack (fxRackTreeType);

    for (const auto& child : children)
        rack.addChild (child, -1, nullptr);

    state.addChild (rack, -1, nullptr);
    return state;
}

// Expects the plain form of the id: no dashes, no braces, no capitals.
bool isLowercaseHex32 (const juce::String& text)
{
    return text.length() == 32 && text.containsOnly ("0123456789abcdef");
}

TEST (FxRackState, MissingRackIsCreatedWithSixteenFreshEmptySlots)
{
    for (const bool withUndo : {false, true})
    {
        SCOPED_TRACE (withUndo ? "with undo manager" : "without undo manager");
        juce::UndoManager undo;
        auto* undoManager = withUndo ? &undo : nullptr;
        auto state = makeState();
        // An unrelated child comes first, so index 1 below shows that the rack is appended and not
        // inserted in front.
        state.addChild (juce::ValueTree ("other"), -1, nullptr);

        undo.beginNewTransaction();
        const auto rack = FxRackState::ensureRackState (state, undoManager);

        ASSERT_TRUE (rack.isValid());
        // Comparing two ValueTree handles checks that they share one node, so the returned rack is
        // the one in the state and not a copy.
        EXPECT_EQ (rack, rackOf (state));
        EXPECT_EQ (state.indexOf (rack), 1) << "appended as the last child";
        EXPECT_EQ (rack.getNumChildren(), 16);
        // A new rack does not write its bypass property; absence is the default.
        EXPECT_FALSE (rack.hasProperty (rackBypassProperty));

        // A set drops repeats, so sixteen entries at the end show that no two slots share an
        // instance id.
        std::set<juce::String> uuids;

        for (int slotId = 1; slotId <= 16; ++slotId)
        {
            const auto slot = FxRackState::snapshotFromTree (FxRackState::getSlotState (state, slotId));
            EXPECT_EQ (slot.slotId, slotId);
            EXPECT_TRUE (isLowercaseHex32 (slot.instanceUuid)) << slot.instanceUuid;
            EXPECT_EQ (slot.generation, 1);
            EXPECT_EQ (slot.type, "none");
            EXPECT_EQ (slot.order, -1);
            EXPECT_FALSE (slot.bypass);
            EXPECT_FALSE (slot.collapse);
            EXPECT_EQ (slot.seed, 0);
            uuids.insert (slot.instanceUuid);
        }

        EXPECT_EQ (uuids.size(), 16u);
        expectRackInvariants (state);

        if (withUndo)
        {
            // Building the rack belongs to one transaction: a single undo removes it with all its
            // slots and leaves only the unrelated child.
            ASSERT_TRUE (undo.undo());
            EXPECT_FALSE (rackOf (state).isValid());
            EXPECT_EQ (state.getNumChildren(), 1);
        }
    }
}

TEST (FxRackState, RepairingAHealthyRackRecordsNothing)
{
    auto state = testing::makeStateWithEffects ({{4, "ott"}, {2, "rotary"}});
    FxRackState::getSlotState (state, 4).setProperty (parallelFxBranchProperty, 1, nullptr);

    // Round trip through XML so that every property arrives as text.
    const auto xml = state.createXml();
    // A number restored as text, such as "1", still reads correctly and must not count as damage.
    auto restored = juce::ValueTree::fromXml (*xml);
    ASSERT_TRUE (restored.isValid());

    juce::UndoManager undo;
    undo.beginNewTransaction();
    FxRackState::ensureRackState (restored, &undo);
    // Nothing to undo means that the repair changed no property. Otherwise just loading a saved
    // state would leave an undo step behind.
    EXPECT_FALSE (undo.canUndo());

    const auto before = FxRackState::getOrderedActiveSlots (state);
    const auto after = FxRackState::getOrderedActiveSlots (restored);
    // Stops the test here if the size is wrong, because the loop and the check after it index into
    // the list.
    ASSERT_EQ (after.size(), 2u);

    for (size_t i = 0; i < after.size(); ++i)
    {
        EXPECT_EQ (after[i].getIdentity(), before[i].getIdentity());
        EXPECT_EQ (after[i].type, before[i].type);
        EXPECT_EQ (after[i].order, before[i].order);
        EXPECT_EQ (after[i].seed, before[i].seed);
        EXPECT_EQ (after[i].branch, before[i].branch);
    }

    // Slot 4 was listed first, so it leads the chain and carries the branch set above.
    EXPECT_EQ (after[0].branch, ParallelFxBranch::B);
}

TEST (FxRackState, RepairRemovesBadAndDuplicateSlotNodesAndKeepsOtherChildren)
{
    // The markers tell the two nodes for slot 3 apart, so the test can see which one was kept.
    auto earlierThree = makeSlot (3);
    earlierThree.setProperty ("marker", "earlier", nullptr);
    auto laterThree = makeSlot (3);
    laterThree.setProperty ("marker", "later", nullptr);

    // "x" and the node without an id give no usable number, while 0, 17 and -3 lie outside 1 to
    // 16. 4294967299 is 2^32 + 3, so cut to 32 bits it would pass for slot 3; it appears once as a
    // double and once as text.
    auto state = stateWithRack ({juce::ValueTree (parallelFxTreeType), earlierThree, makeSlot (0), makeSlot (17),
                                 makeSlot ("x"), makeSlot (-3), makeSlot ("99999999999999999999"), makeSlot (4294967299.0), makeSlot ("4294967299"),
                                 juce::ValueTree ("unknown"), laterThree, juce::ValueTree (fxSlotTreeType)});

    const auto rack = FxRackState::ensureRackState (state, nullptr);

    expectRackInvariants (state);
    EXPECT_EQ (FxRackState::getSlotState (state, 3).getProperty ("marker").toString(), "later");
    EXPECT_TRUE (rack.getChildWithName (parallelFxTreeType).isValid());
    EXPECT_TRUE (rack.getChildWithName ("unknown").isValid());
    // Of the twelve children, eight have bad ids and one is the earlier duplicate. Three remain,
    // and the repair adds the fifteen absent slots: 3 + 15 = 18.
    EXPECT_EQ (rack.getNumChildren(), 18) << "sixteen slots, parallel_fx and the unknown child";
}

TEST (FxRackState, DamagedPropertiesAreRepairedToReadableValues)
{
    // Each row puts one damaged value on an active slot 2 next to a healthy
    // active slot 1 at order 0; after repair every invariant holds. A type
    // that cannot be read at all reads as "none".
    struct Case
    {
        const char* name;
        juce::Identifier key;
        juce::var value;
        // Rows that leave this out expect the slot to keep its effect; damage to anything but the
        // type must not cost the user the effect.
        bool staysActive = true;
    };

    juce::Array<juce::var> array;
    array.add (1);

    // A type stored as the number 5 still reads as the text "5", so that slot stays active. Only
    // the NaN type is unreadable and empties the slot.
    const Case cases[] = {
        {"order text", orderProperty, "abc"},
        {"order huge text", orderProperty, "99999999999999999999"},
        {"order huge double", orderProperty, 1.0e300},
        {"order NaN", orderProperty, std::numeric_limits<double>::quiet_NaN()},
        {"order negative", orderProperty, -40},
        {"order array", orderProperty, array},
        {"generation text", generationProperty, "abc"},
        {"generation zero", generationProperty, 0},
        {"generation negative", generationProperty, -12},
        {"generation infinite", generationProperty, std::numeric_limits<double>::infinity()},
        {"seed text", seedProperty, "zz"},
        {"uuid empty", instanceUuidProperty, ""},
        {"bypass text", bypassProperty, "maybe"},
        {"type number", typeProperty, 5},
        {"type NaN", typeProperty, std::numeric_limits<double>::quiet_NaN(), false},
        {"uuid NaN", instanceUuidProperty, std::numeric_limits<double>::quiet_NaN()},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto damaged = makeActiveSlot (2, "rotary", 1);
        // Replaces the healthy value if makeActiveSlot already set that key, and otherwise adds
        // the property.
        damaged.setProperty (c.key, c.value, nullptr);
        auto state = stateWithRack ({makeActiveSlot (1, "ott", 0), damaged});

        FxRackState::ensureRackState (state, nullptr);

        expectRackInvariants (state);
        const auto slot = FxRackState::snapshotFromTree (FxRackState::getSlotState (state, 2));
        // Slot 1 is counted as well, so an emptied slot 2 leaves one active slot and not zero.
        EXPECT_EQ (FxRackState::getOrderedActiveSlots (state).size(), c.staysActive ? 2u : 1u);
        EXPECT_EQ (slot.isActive(), c.staysActive);
        // The seed follows the activity: an active slot must have one after repair, even where the
        // stored text was unusable, and an empty slot must hold 0.
        EXPECT_EQ (slot.seed != 0, c.staysActive);
    }
}

TEST (FxRackState, SanitisingTrimsTypesAndKeepsCase)
{
    // Only the exact text "none" marks an empty slot, so "None" is kept as the name of an effect.
    // Blank text becomes "none" after trimming.
    const std::pair<const char*, const char*> cases[] = {
        {" ott\t", "ott"},
        {"   ", "none"},
        {"", "none"},
        {"None", "None"},
        {"none", "none"},
    };

    for (const auto& [stored, expected] : cases)
    {
        SCOPED_TRACE (stored);
        auto slot = makeActiveSlot (7, stored, 0);
        // Runs on a slot outside any rack: the step needs only the node and the number it should
        // carry.
        FxRackState::sanitiseSlot (slot, 7, nullptr);
        const auto snapshot = FxRackState::snapshotFromTree (slot);

        EXPECT_EQ (snapshot.type, expected);
        EXPECT_EQ (snapshot.isActive(), juce::String (expected) != "none");
        // Every row stores order 0, so a slot that turns out to be empty must have it reset to -1.
        EXPECT_EQ (snapshot.order, snapshot.isActive() ? 0 : -1);
        EXPECT_EQ (snapshot.seed != 0, snapshot.isActive()) << "active slots get a seed, empty ones keep 0";
    }
}

TEST (FxRackState, SanitisingKeepsAStoredSeedAndTheBranch)
{
    // A seed that is already set must not be derived again, or the effect would change its random
    // behaviour on load. The branch stays too, as sanitising does not start a new instance.
    auto slot = makeActiveSlot (9, "ott", 0);
    slot.setProperty (seedProperty, static_cast<juce::int64> (1234), nullptr);
    slot.setProperty (parallelFxBranchProperty, 1, nullptr);

    FxRackState::sanitiseSlot (slot, 9, nullptr);

    EXPECT_EQ (FxRackState::snapshotFromTree (slot).seed, 1234);
    EXPECT_EQ (FxRackState::snapshotFromTree (slot).branch, ParallelFxBranch::B);
}

TEST (FxRackState, RepairPutsAnActiveSlotWithoutOrderFirst)
{
    // Slot 3 has no order and sorts ahead of the stored order 0. Renumbering then gives slot 3
    // order 0, slot 1 order 1 and slot 2 order 2.
    auto state = stateWithRack ({makeActiveSlot (1, "ott", 0), makeActiveSlot (2, "rotary", 1),
                                 makeActiveSlot (3, "cassette", {})});

    FxRackState::ensureRackState (state, nullptr);

    EXPECT_EQ (chainSlotIds (state), (std::vector<int>{3, 1, 2}));
    expectRackInvariants (state);
}

TEST (FxRackState, ChainOrderBreaksTiesBySlotNumberAndIgnoresChildOrder)
{
    // The children are deliberately out of order and not repaired. Order -7 puts slot 12 first,
    // slots 9 and 5 tie at 4 so the lower number goes ahead, and slot 2 is empty and left out.
    auto state = stateWithRack ({makeActiveSlot (9, "ott", 4), makeActiveSlot (5, "rotary", 4),
                                 makeActiveSlot (12, "cassette", -7), makeActiveSlot (2, "none", 0)});

    EXPECT_EQ (chainSlotIds (state), (std::vector<int>{12, 5, 9}));

    // Turns the orders -7, 4 and 4 into 0, 1 and 2 without changing the sequence.
    FxRackState::normaliseOrder (rackOf (state), nullptr);
    const auto slots = FxRackState::getOrderedActiveSlots (state);
    ASSERT_EQ (slots.size(), 3u);

    for (int i = 0; i < 3; ++i)
        EXPECT_EQ (slots[(size_t)i].order, i);

    // An empty slot should carry -1, but setting that is the job of sanitiseSlot, so the stored 0
    // is still there.
    EXPECT_EQ (FxRackState::snapshotFromTree (FxRackState::getSlotState (state, 2)).order, 0)
        << "normalising leaves empty slots alone";
}

TEST (FxRackState, InsertAtOrderPlacesTheSlotAndRenumbers)
{
    struct Case
    {
        int order;
        std::vector<int> expected;
    };

    // Three other slots are active, so 0 to 2 are places before an existing effect. A negative
    // order, 3 and anything higher all append: 99 gives {1, 2, 3, 4}, while 1 gives {1, 4, 2, 3}.
    const Case cases[] = {
        {-1, {1, 2, 3, 4}},
        {3, {1, 2, 3, 4}},
        {99, {1, 2, 3, 4}},
        {0, {4, 1, 2, 3}},
        {1, {1, 4, 2, 3}},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.order);
        auto state = testing::makeStateWithEffects ({{1, "ott"}, {2, "rotary"}, {3, "cassette"}});
        // Writing the type alone makes slot 4 active without placing it, which leaves the position
        // to insertAtOrder.
        FxRackState::getSlotState (state, 4).setProperty (typeProperty, "bbd_chorus", nullptr);

        FxRackState::insertAtOrder (rackOf (state), 4, c.order, nullptr);

        EXPECT_EQ (chainSlotIds (state), c.expected);
        expectRackInvariants (state);
    }
}

TEST (FxRackState, AdvanceIdentityMakesANewInstance)
{
    struct Case
    {
        juce::var stored;
        std::int64_t expected;
    };

    constexpr auto highest = std::numeric_limits<std::int64_t>::max();
    // An absent generation counts as 1 and so advances to 2, and the text "41" is read as a
    // number. At the highest 64-bit value the generation stays put, since adding one would
    // overflow.
    const Case cases[] = {
        {{}, 2},
        {static_cast<juce::int64> (1), 2},
        {"41", 42},
        {static_cast<juce::int64> (highest), highest},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.stored.toString());
        auto slot = makeActiveSlot (6, "ott", 0);
        slot.setProperty (instanceUuidProperty, "0123456789abcdef0123456789abcdef", nullptr);
        slot.setProperty (parallelFxBranchProperty, 1, nullptr);

        if (!c.stored.isVoid())
            slot.setProperty (generationProperty, c.stored, nullptr);

        FxRackState::advanceIdentity (slot, nullptr);
        const auto snapshot = FxRackState::snapshotFromTree (slot);

        EXPECT_EQ (snapshot.generation, c.expected);
        // The instance id changes in every row, so even at the highest generation the new identity
        // differs from the old one.
        EXPECT_NE (snapshot.instanceUuid, "0123456789abcdef0123456789abcdef");
        EXPECT_TRUE (isLowercaseHex32 (snapshot.instanceUuid));
        // The branch belonged to the previous instance and is dropped with it.
        EXPECT_FALSE (slot.hasProperty (parallelFxBranchProperty));
    }
}

TEST (FxRackState, DeterministicSeedFollowsTheIdentityAndType)
{
    auto slot = makeActiveSlot (3, "ott", 0);
    slot.setProperty (instanceUuidProperty, "5f1c0d2e9a8b47c6b3d2e1f0a9b8c7d6", nullptr);
    slot.setProperty (generationProperty, static_cast<juce::int64> (7), nullptr);

    // The mix written out independently: JUCE's 64-bit string hash, the
    // golden-ratio and SplitMix64 multipliers, the SplitMix64 finaliser.
    const auto h = static_cast<std::uint64_t> (juce::String ("5f1c0d2e9a8b47c6b3d2e1f0a9b8c7d6").hashCode64());
    const auto t = static_cast<std::uint64_t> (juce::String ("ott").hashCode64());
    // 7 is the generation and 3 the slot number. The arithmetic is unsigned, so the products wrap
    // at 64 bits by definition.
    auto z = h ^ (7ull * 0x9E3779B97F4A7C15ull) ^ (3ull * 0xBF58476D1CE4E5B9ull) ^ t;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;

    const auto seed = FxRackState::makeDeterministicSeed (slot, "ott");
    EXPECT_EQ (static_cast<std::uint64_t> (seed), z);

    // After the round trip the generation and slot number are text; they must be read as numbers
    // again to give the same seed.
    const auto restored = juce::ValueTree::fromXml (*slot.createXml());
    EXPECT_EQ (FxRackState::makeDeterministicSeed (restored, "ott"), seed) << "survives save and restore";
    EXPECT_NE (FxRackState::makeDeterministicSeed (slot, "rotary"), seed);

    // Changes just the slot number, so two slots with equal id, generation and type still get
    // different seeds.
    auto otherSlot = slot.createCopy();
    otherSlot.setProperty (slotIdProperty, 4, nullptr);
    EXPECT_NE (FxRackState::makeDeterministicSeed (otherSlot, "ott"), seed);

    auto negativeSlot = slot.createCopy();
    negativeSlot.setProperty (slotIdProperty, -1, nullptr);
    // Slot number -1 becomes 64 set bits when widened with its sign, hence ~0. Widened without it,
    // only the low 32 bits would be set and the seed would differ.
    auto n = h ^ (7ull * 0x9E3779B97F4A7C15ull) ^ (~0ull * 0xBF58476D1CE4E5B9ull) ^ t;
    n = (n ^ (n >> 30)) * 0xBF58476D1CE4E5B9ull;
    n = (n ^ (n >> 27)) * 0x94D049BB133111EBull;
    n ^= n >> 31;
    EXPECT_EQ (static_cast<std::uint64_t> (FxRackState::makeDeterministicSeed (negativeSlot, "ott")), n)
        << "slot number widened with its sign";
}

TEST (FxRackState, DeterministicSeedIsNeverZero)
{
    // Generation 0 and no slot number leave only the two hashes, which cancel
    // when the instance id equals the type.
    juce::ValueTree slot (fxSlotTreeType);
    slot.setProperty (generationProperty, 0, nullptr);
    slot.setProperty (instanceUuidProperty, "ott", nullptr);

    // The finaliser maps 0 to 0, so the mix would end at 0 and a fixed constant is returned
    // instead. Zero is not usable as a seed: empty slots store it, and assignEffect takes it as a
    // request to derive one.
    EXPECT_EQ (static_cast<std::uint64_t> (FxRackState::makeDeterministicSeed (slot, "ott")), 0x6A09E667F3BCC909ull);
    EXPECT_NE (FxRackState::makeDeterministicSeed (juce::ValueTree(), {}), 0);
}

TEST (FxRackState, ReadersTolerateMissingAndForeignTrees)
{
    auto state = makeState();

    EXPECT_FALSE (FxRackState::getSlotState (state, 1).isValid());
    EXPECT_FALSE (rackOf (state).isValid()) << "reading does not create the rack";
    EXPECT_TRUE (FxRackState::getOrderedActiveSlots (state).empty());
    EXPECT_TRUE (FxRackState::getOrderedActiveSlots (juce::ValueTree()).empty());
    // An invalid tree has no node to hold a rack, so the call hands back an invalid tree.
    EXPECT_FALSE (FxRackState::ensureRackState (juce::ValueTree(), nullptr).isValid());

    FxRackState::ensureRackState (state, nullptr);

    // The neighbours of the valid range 1 to 16, plus extremes, are checked with the rack present,
    // so the slot number alone causes the refusal.
    for (const int slotId : {0, -1, 17, std::numeric_limits<int>::max()})
        EXPECT_FALSE (FxRackState::getSlotState (state, slotId).isValid()) << slotId;

    // A valid tree of another type must read like an absent slot, with the defaults of an empty
    // one.
    const auto foreign = FxRackState::snapshotFromTree (juce::ValueTree (parallelFxTreeType));
    EXPECT_EQ (foreign.slotId, 0);
    EXPECT_EQ (foreign.type, "none");
    EXPECT_EQ (foreign.order, -1);
    EXPECT_FALSE (foreign.isActive());
    EXPECT_FALSE (FxRackState::snapshotFromTree (juce::ValueTree()).isActive());
}

TEST (FxRackState, BranchReadsAsBOnlyForOne)
{
    // Text "1" must read as B, because restored properties arrive as text. 4294967297 is 2^32 + 1
    // and would become 1 if cut to 32 bits; it has to read as A, like every other value that is
    // not 1.
    const std::pair<juce::var, ParallelFxBranch> cases[] = {
        {{}, ParallelFxBranch::A},
        {0, ParallelFxBranch::A},
        {1, ParallelFxBranch::B},
        {"1", ParallelFxBranch::B},
        {2, ParallelFxBranch::A},
        {-1, ParallelFxBranch::A},
        {"x", ParallelFxBranch::A},
        {4294967297.0, ParallelFxBranch::A},
    };

    for (const auto& [stored, expected] : cases)
    {
        SCOPED_TRACE (stored.toString());
        auto slot = makeActiveSlot (1, "ott", 0);

        // The void row leaves the property out altogether, which is how a slot on A normally
        // looks.
        if (!stored.isVoid())
            slot.setProperty (parallelFxBranchProperty, stored, nullptr);

        EXPECT_EQ (FxRackState::snapshotFromTree (slot).branch, expected);
    }
}

TEST (FxRackState, CurrentGenerationComparesTheStoredIdentity)
{
    auto state = testing::makeStateWithEffects ({{2, "ott"}});
    const auto active = FxRackState::snapshotFromTree (FxRackState::getSlotState (state, 2));
    const auto empty = FxRackState::snapshotFromTree (FxRackState::getSlotState (state, 5));

    EXPECT_TRUE (FxRackState::isCurrentGeneration (state, 2, active.generation));
    EXPECT_FALSE (FxRackState::isCurrentGeneration (state, 2, active.generation + 1));
    EXPECT_TRUE (FxRackState::isCurrentGeneration (state, 5, empty.generation)) << "empty slots count too";
    // Slot 0 does not exist, so even generation 0 must not match a default value read from
    // nowhere.
    EXPECT_FALSE (FxRackState::isCurrentGeneration (state, 0, 0));
    EXPECT_FALSE (FxRackState::isCurrentGeneration (makeState(), 2, active.generation));

    // The generation still matches, but without an instance id the slot has no complete identity
    // and nothing counts as current.
    FxRackState::getSlotState (state, 5).setProperty (instanceUuidProperty, "", nullptr);
    EXPECT_FALSE (FxRackState::isCurrentGeneration (state, 5, empty.generation));
}
} // namespace
} // namespace marlume::fx
