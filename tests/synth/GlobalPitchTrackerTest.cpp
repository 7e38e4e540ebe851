#include "synth/GlobalPitchTracker.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using marlume::synth::GlobalPitchTracker;

TEST (GlobalPitchTracker, WeighsVoicesAndSmoothsOverBlocks)
{
    GlobalPitchTracker t;
    t.prepare (48000.0);

    // Velocity 1, amplitude 1, power 0.5: weight 0.5; the first valid block jumps.
    t.begin();
    t.add ({60.0f, 1.0f, 1.0f, 0.5f, 1});
    t.finish (480);
    EXPECT_TRUE (t.getState().valid);
    EXPECT_FLOAT_EQ (t.getState().weight, 0.5f);
    EXPECT_FLOAT_EQ (t.getState().note, 60.0f);
    EXPECT_EQ (t.getState().voiceCount, 1);

    // Two voices: the weighted mean is the target, reached with a 12 ms time constant; the newest gives latestNote.
    t.begin();
    t.add ({72.0f, 1.0f, 1.0f, 1.5f, 3});
    t.add ({64.0f, 0.5f, 1.0f, 1.0f, 2});
    t.add ({std::numeric_limits<float>::quiet_NaN(), 1.0f, 1.0f, 1.0f, 9}); // skipped entirely
    t.finish (576);
    const auto target = (72.0f * 1.5f + 64.0f * 0.5f) / 2.0f;
    EXPECT_NEAR (t.getState().note, 60.0f + (target - 60.0f) * (1.0f - std::exp (-1.0f)), 1.0e-4f);
    EXPECT_EQ (t.getState().latestNote, 72.0f);
    EXPECT_EQ (t.getState().voiceCount, 2);

    // Silence (power 0): invalid, the smoothed pitch kept in both fields.
    const auto held = t.getState().note;
    t.begin();
    t.add ({50.0f, 1.0f, 1.0f, 0.0f, 4});
    t.finish (480);
    EXPECT_FALSE (t.getState().valid);
    EXPECT_EQ (t.getState().weight, 0.0f);
    EXPECT_EQ (t.getState().note, held);
    EXPECT_EQ (t.getState().latestNote, held);

    // Out-of-range pitches and factors are limited; reset forgets the pitch.
    t.begin();
    t.add ({500.0f, 3.0f, std::numeric_limits<float>::infinity(), 9.0f, 5});
    t.finish (480);
    EXPECT_FALSE (t.getState().valid) << "an infinite amplitude counts as 0";
    EXPECT_EQ (t.getState().voiceCount, 1);
    t.reset();
    EXPECT_EQ (t.getState().note, 60.0f);
    EXPECT_FALSE (t.getState().valid);
}
