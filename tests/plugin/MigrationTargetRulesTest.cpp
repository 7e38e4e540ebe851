/*
 * Expands a hand-written table of id blocks into single modulation target ids and compares each
 * with what the rule functions answer. The first test marks the ids it expands, then walks the
 * marks, so that an id outside the blocks must answer as no slot target. The second pins
 * individual ids at block borders and beyond the table.
 */
#include "plugin/MigrationTargetRules.h"

#include <gtest/gtest.h>

#include <array>

using marlume::product::MigrationTargetRules;

namespace
{
/** The effect-slot blocks of the target table: first id of the slot 1 to 8
    layout, first id of the slot 9 to 16 layout, parameters per slot, and
    whether the block addresses the multimode filter. */
struct TargetBlock
{
    int firstLow;
    int firstHigh;
    int perSlot;
    bool multimodeFilter;
};

// Blocks never overlap: 108 + 8 * 7 gives 164, where the next one starts. The low half leaves 236
// to 238 and 903 unused, while the high half runs unbroken from 918 to 1717.
constexpr std::array<TargetBlock, 14> blocks { {
    { 108, 918, 7, false },   // shimmer reverb
    { 164, 974, 9, false },   // algorithmic reverb
    { 239, 1046, 10, false }, // stereo delay
    { 319, 1126, 1, false },  // shimmer shift
    { 327, 1134, 9, false },  // flexible distortion
    { 399, 1206, 1, false },  // effect character
    { 407, 1214, 11, false }, // micro-grain
    { 495, 1302, 5, true },   // multimode filter
    { 535, 1342, 9, false },  // ping-pong delay
    { 607, 1414, 24, false }, // OTT
    { 799, 1606, 2, false },  // BBD chorus
    { 815, 1622, 3, false },  // rotary
    { 839, 1646, 8, false },  // cassette
    { 904, 1710, 1, true },   // multimode filter vowel
} };
} // namespace

TEST (MigrationTargetRules, EveryEffectSlotTargetNamesItsSlot)
{
    std::array<bool, 1726> covered {};

    for (const auto& block : blocks)
    {
        for (int slot = 1; slot <= 8; ++slot)
        {
            for (int parameter = 0; parameter < block.perSlot; ++parameter)
            {
                // The stride between slots equals perSlot: parameter 2 of slot 3 in the first
                // block is 108 + 2 * 7 + 2 = 124, and its counterpart in slot 11 is 934.
                const auto low = block.firstLow + (slot - 1) * block.perSlot + parameter;
                const auto high = block.firstHigh + (slot - 1) * block.perSlot + parameter;

                for (const auto& [target, expectedSlot] : { std::pair { low, slot }, std::pair { high, slot + 8 } })
                {
                    covered[(size_t) target] = true;
                    EXPECT_TRUE (MigrationTargetRules::isFxSlotTarget (target)) << target;
                    EXPECT_EQ (MigrationTargetRules::getFxSlotIdForTarget (target), expectedSlot) << target;
                    EXPECT_EQ (MigrationTargetRules::isMultimodeFilterSlotTarget (target), block.multimodeFilter) << target;
                }
            }
        }
    }

    // Needs the finished marks, so it must follow the loops above. Gaps such as 236 and 912 have
    // to yield slot 0.
    for (int target = 0; target <= 1725; ++target)
    {
        if (covered[(size_t) target])
            continue;

        EXPECT_FALSE (MigrationTargetRules::isFxSlotTarget (target)) << target;
        EXPECT_FALSE (MigrationTargetRules::isMultimodeFilterSlotTarget (target)) << target;
        EXPECT_EQ (MigrationTargetRules::getFxSlotIdForTarget (target), 0) << target;
    }
}

TEST (MigrationTargetRules, EdgesOfTheTable)
{
    EXPECT_EQ (MigrationTargetRules::getFxSlotIdForTarget (108), 1);
    EXPECT_EQ (MigrationTargetRules::getFxSlotIdForTarget (163), 8);
    EXPECT_EQ (MigrationTargetRules::getFxSlotIdForTarget (918), 9);
    EXPECT_EQ (MigrationTargetRules::getFxSlotIdForTarget (1717), 16);
    // 903 falls between the cassette block, which ends at 902, and the vowel block, which covers
    // 904 to 911.
    EXPECT_EQ (MigrationTargetRules::getFxSlotIdForTarget (903), 0);
    EXPECT_EQ (MigrationTargetRules::getFxSlotIdForTarget (912), 0);
    EXPECT_TRUE (MigrationTargetRules::isMultimodeFilterSlotTarget (904));
    EXPECT_FALSE (MigrationTargetRules::isMultimodeFilterSlotTarget (903));

    for (const auto outside : { -1, -1000, 1726, 1'000'000 })
    {
        EXPECT_FALSE (MigrationTargetRules::isFxSlotTarget (outside));
        EXPECT_EQ (MigrationTargetRules::getFxSlotIdForTarget (outside), 0);
    }

    EXPECT_FALSE (MigrationTargetRules::isUserAssignableTarget (0));
    EXPECT_TRUE (MigrationTargetRules::isUserAssignableTarget (1));
    // Accepted although it lies past the table, so this predicate does not replace an upper range
    // check.
    EXPECT_TRUE (MigrationTargetRules::isUserAssignableTarget (1726));
}
