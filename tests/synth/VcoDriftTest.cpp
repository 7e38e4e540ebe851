#include "synth/VcoDrift.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

using marlume::synth::VcoDrift;

// An update at amount 0 on a drift that has ended returns at once; the same
// updates through the whole stop give the same factors, countdowns and
// reports, across starts, stops, NaN and negative amounts and lane changes.
TEST (VcoDrift, EndedDriftAtZeroMatchesTheWholeStop)
{
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    struct Stretch
    {
        float amount;
        int updates, lanes;
    };
    const std::vector<Stretch> stretches{{0.0f, 20, 1}, {0.5f, 40, 3}, {0.0f, 1, 3}, {0.0f, 20, 3}, {nan, 3, 2},
                                         {0.3f, 17, 8}, {-1.0f, 2, 8}, {0.8f, 33, 1}, {nan, 1, 1}, {0.0f, 5, 1}};

    VcoDrift skipping, whole;
    whole.setRestingSkipEnabled (false);
    for (auto* d : {&skipping, &whole})
    {
        d->reset (48000.0);
        juce::Random random (7);
        for (int k = 0; k < VcoDrift::maxLanes; ++k)
            d->drawLane (k, random);
    }

    int update = 0;
    for (const auto& s : stretches)
        for (int i = 0; i < s.updates; ++i, ++update)
        {
            ASSERT_EQ (skipping.update (s.amount, s.lanes), whole.update (s.amount, s.lanes)) << update;
            ASSERT_EQ (skipping.multipliers(), whole.multipliers()) << update;
            ASSERT_EQ (skipping.isActive(), whole.isActive()) << update;
            ASSERT_EQ (skipping.getCountdown(), whole.getCountdown()) << update;
            for (int k = 0; k < s.lanes; ++k)
            {
                skipping.advance (k);
                whole.advance (k);
            }
        }
}
