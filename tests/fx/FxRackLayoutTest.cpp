/*
 * Checks how fromOrderedSlots turns an ordered chain of slot snapshots into a layout. The tests
 * build healthy snapshots with activeSlot, damage or extend the chain, and read back the used part
 * of the result. The first bad entry ends the layout, and sixteen slots are the most it takes.
 */
#include "fx/FxRackLayout.h"

#include <gtest/gtest.h>

#include <limits>

namespace marlume::fx
{
namespace
{
// The id is 31 letters plus one hex digit, so it stays 32 characters long and differs for slots 1
// to 16; slot 16 ends in 0.
FxSlotSnapshot activeSlot (int slotId)
{
    FxSlotSnapshot slot;
    slot.slotId = slotId;
    slot.generation = 1;
    slot.instanceUuid = juce::String::repeatedString ("a", 31) + juce::String::toHexString (slotId % 16);
    slot.type = "ott";
    slot.order = slotId - 1;
    return slot;
}

// Reads the first `count` entries only, since the array can be longer than the chain it holds.
std::vector<int> layoutSlotIds (const FxRackLayout& layout)
{
    std::vector<int> ids;

    for (int i = 0; i < layout.count; ++i)
        ids.push_back (layout.slots[(size_t)i].slotId);

    return ids;
}

TEST (FxRackLayout, TakesTheLongestValidPrefixOfTheChain)
{
    struct Case
    {
        const char* name;
        int damagedIndex;
        void (*damage) (FxSlotSnapshot&);
    };

    const Case cases[] = {
        {"empty instance id", 1, [] (FxSlotSnapshot& s)
         { s.instanceUuid = {}; }},
        {"generation zero", 1, [] (FxSlotSnapshot& s)
         { s.generation = 0; }},
        {"empty type", 1, [] (FxSlotSnapshot& s)
         { s.type = "none"; }},
        {"slot number 17", 1, [] (FxSlotSnapshot& s)
         { s.slotId = 17; }},
        {"repeated slot number", 1, [] (FxSlotSnapshot& s)
         { s.slotId = 1; }},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Slot 3 is healthy but sits behind the damaged entry: skipping the bad one would give {1,
        // 3}, stopping there gives {1}.
        std::vector<FxSlotSnapshot> chain{activeSlot (1), activeSlot (2), activeSlot (3)};
        c.damage (chain[(size_t)c.damagedIndex]);

        const auto layout = FxRackLayout::fromOrderedSlots (chain, false, {});
        EXPECT_EQ (layoutSlotIds (layout), (std::vector<int>{1}));
    }
}

TEST (FxRackLayout, CopiesSlotsWholeAndCapsAtSixteen)
{
    std::vector<FxSlotSnapshot> chain;

    for (int slotId = 1; slotId <= 16; ++slotId)
        chain.push_back (activeSlot (slotId));

    chain[4].bypass = true;
    chain[4].seed = -99;
    chain[4].branch = ParallelFxBranch::B;
    // Entry 17 is over the cap and also repeats slot 5, so the count must stay at 16.
    chain.push_back (activeSlot (5));

    ParallelFxSettings parallel;
    parallel.enabled = true;
    parallel.levelA = std::numeric_limits<float>::quiet_NaN();
    parallel.blend = 9.0f;

    const auto layout = FxRackLayout::fromOrderedSlots (chain, true, parallel);

    EXPECT_EQ (layout.count, 16);
    EXPECT_TRUE (layout.rackBypass);
    // NaN and 9.0 went in raw; the layout must hold the sanitised settings.
    EXPECT_EQ (layout.parallel, parallel.sanitised());
    EXPECT_TRUE (layout.slots[4].bypass);
    EXPECT_EQ (layout.slots[4].seed, -99);
    EXPECT_EQ (layout.slots[4].branch, ParallelFxBranch::B);
    EXPECT_EQ (layout.slots[4].instanceUuid, chain[4].instanceUuid);

    const auto empty = FxRackLayout::fromOrderedSlots ({}, false, {});
    EXPECT_EQ (empty.count, 0);
    EXPECT_FALSE (empty.rackBypass);
}
} // namespace
} // namespace marlume::fx
