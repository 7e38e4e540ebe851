/*
 * Checks the edges of the two target number ranges that belong to micro-grain slots, and how
 * numbers map to parameters and slots.
 */
#include "modulation/ModulationTargets.h"

#include <gtest/gtest.h>

using marlume::modulation::TargetID;

TEST (MicroGrainSlotTargets, BothRunsBeginAndEndWhereTheSlotsDo)
{
    struct Case
    {
        int target;
        bool microGrain;
        int parameter; // when microGrain
    };

    // Parameters repeat every 11 numbers: 1224 - 1214 = 10 ends one slot and 1225 starts the next.
    // Rows outside a run carry an unused 0.
    const Case cases[] {
        { 406, false, 0 },  { 407, true, 0 },   { 494, true, 10 },  { 495, false, 0 },
        { 1213, false, 0 }, { 1214, true, 0 },  { 1224, true, 10 }, { 1225, true, 0 },
        { 1301, true, 10 }, { 1302, false, 0 },
    };

    for (const auto& c : cases)
    {
        const TargetID target { c.target };
        EXPECT_EQ (marlume::modulation::isMicroGrainSlotTarget (target), c.microGrain) << c.target;
        if (c.microGrain)
        {
            EXPECT_EQ (marlume::modulation::getMicroGrainTargetParameter (target), c.parameter) << c.target;
        }
    }

    EXPECT_EQ (marlume::modulation::getFxSlotIdForTarget (TargetID { 1224 }), 9);
    EXPECT_EQ (marlume::modulation::getFxSlotIdForTarget (TargetID { 1225 }), 10);
}
