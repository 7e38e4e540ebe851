#include "fx/effects/flexible_distortion/DistortionDcBlocker.h"

#include <gtest/gtest.h>

#include <vector>

// A constant level (a bias offset, the shaper's answer to silence) must die
// away to exactly 0: the transient cancellation waits for its shadow path
// to fall under 1e-9 before it stops.
TEST (DistortionDcBlocker, AConstantLevelDecaysToExactlyZero)
{
    for (const auto level : {0.1f, -0.37f, 0.9f, 3.0f})
    {
        marlume::fx::DistortionDcBlocker blocker;
        blocker.prepare (48000.0, marlume::fx::DistortionMode::softClip);
        std::vector<float> left (4800), right (4800);
        for (int block = 0; block < 20; ++block)
        {
            std::fill (left.begin(), left.end(), level);
            std::fill (right.begin(), right.end(), -level);
            blocker.processBlock (left.data(), right.data(), (int)left.size());
        }
        EXPECT_EQ (left.back(), 0.0f) << level;
        EXPECT_EQ (right.back(), 0.0f) << level;
    }
}
