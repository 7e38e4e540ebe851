/*
 * Builds rack state trees for tests and checks them. A test makes a state with chosen effects,
 * changes it, then compares the chain's slot ids or runs the invariant check over the whole rack.
 * A ValueTree is a handle to shared data, so a call that edits the tree it is given changes the
 * caller's tree as well.
 */
#pragma once

#include "fx/FxRackIdentifiers.h"
#include "fx/FxRackState.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

namespace marlume::fx::testing
{
inline juce::ValueTree makeState()
{
    return juce::ValueTree ("MARLUME");
}

// Returns an invalid tree when the state has no rack, as after makeState alone.
inline juce::ValueTree rackOf (const juce::ValueTree& state)
{
    return state.getChildWithName (fxRackTreeType);
}

/** A repaired rack holding the given (slot number, effect type) pairs, in
    that chain order, built without undo. */
inline juce::ValueTree makeStateWithEffects (const std::vector<std::pair<int, juce::String>>& effects)
{
    auto state = makeState();
    FxRackState::ensureRackState (state, nullptr);

    for (const auto& [slotId, type] : effects)
        FxRackState::assignEffect (state, slotId, type, -1, 0, nullptr);

    return state;
}

// Ids come in chain order, not by number: slots assigned as 5, then 2, give {5, 2}.
inline std::vector<int> chainSlotIds (const juce::ValueTree& state)
{
    std::vector<int> ids;

    for (const auto& slot : FxRackState::getOrderedActiveSlots (state))
        ids.push_back (slot.slotId);

    return ids;
}

/** Everything a repaired rack promises: one slot node per number 1 to 16,
    every property present and readable, dense active orders, -1 for empty
    slots. */
inline void expectRackInvariants (const juce::ValueTree& state)
{
    const auto rack = rackOf (state);
    // A failed assertion leaves only this helper; the calling test runs on.
    ASSERT_TRUE (rack.isValid());

    std::vector<int> numbers;
    std::vector<int> activeOrders;
    const std::vector<juce::Identifier> required { slotIdProperty, instanceUuidProperty, generationProperty, typeProperty,
                                                   orderProperty, bypassProperty, collapseProperty, seedProperty };

    for (const auto& child : rack)
    {
        if (! child.hasType (fxSlotTreeType))
            continue;

        for (const auto& key : required)
            EXPECT_TRUE (child.hasProperty (key)) << key.toString();

        const auto slot = FxRackState::snapshotFromTree (child);
        numbers.push_back (slot.slotId);
        EXPECT_TRUE (slot.getIdentity().isValid()) << "slot " << slot.slotId;
        EXPECT_EQ (slot.type, slot.type.trim());
        EXPECT_TRUE (slot.type.isNotEmpty());

        if (slot.isActive())
            activeOrders.push_back (slot.order);
        else
            EXPECT_EQ (slot.order, -1) << "slot " << slot.slotId;
    }

    // Children may stand in any order. Comparing the sorted list with 1 to 16 catches missing,
    // repeated and extra numbers.
    std::sort (numbers.begin(), numbers.end());
    std::vector<int> expectedNumbers;

    for (int n = 1; n <= 16; ++n)
        expectedNumbers.push_back (n);

    EXPECT_EQ (numbers, expectedNumbers);

    std::sort (activeOrders.begin(), activeOrders.end());

    // Orders {0, 2} fail at index 1, and so do two slots that share order 0.
    for (size_t i = 0; i < activeOrders.size(); ++i)
        EXPECT_EQ (activeOrders[i], static_cast<int> (i));
}
} // namespace marlume::fx::testing
