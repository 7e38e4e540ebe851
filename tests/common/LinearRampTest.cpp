#include <gtest/gtest.h>

#include "common/LinearRamp.h"

#include <cfloat>
#include <cmath>
#include <limits>

namespace
{
using marlume::dsp::LinearRamp;

TEST (LinearRamp, StepsAreWholeSamplesOfTwentyMilliseconds)
{
    EXPECT_EQ (LinearRamp::stepsFor (44100.0, 0.02), 882);
    EXPECT_EQ (LinearRamp::stepsFor (48000.0, 0.02), 960);
    EXPECT_EQ (LinearRamp::stepsFor (96000.0, 0.02), 1920);
    EXPECT_EQ (LinearRamp::stepsFor (0.0, 0.02), 0);
    EXPECT_EQ (LinearRamp::stepsFor (-48000.0, 0.02), 0);
    EXPECT_EQ (LinearRamp::stepsFor (std::numeric_limits<double>::quiet_NaN(), 0.02), 0);
}

TEST (LinearRamp, TargetComparisonFollowsTheRelativeAndAbsoluteTolerance)
{
    const auto inf = std::numeric_limits<float>::infinity();
    const auto nan = std::numeric_limits<float>::quiet_NaN();

    struct Case { float a, b; bool equal; };
    const Case cases[] = {
        { 1.0f, 1.0f, true },
        { 1.0f, 1.0f + FLT_EPSILON, true },          // one ulp at 1: within eps * max
        { 1.0f, 1.0f + 2.0f * FLT_EPSILON, false },
        { 1000.0f, std::nextafter (1000.0f, 2000.0f), true },
        { 0.0f, FLT_MIN, true },                      // absolute tolerance near 0
        { 0.0f, FLT_MIN * 0.5f, true },
        { 0.0f, FLT_MIN * 4.0f, false },
        { 0.5f, 0.5001f, false },
        { inf, inf, true },                           // non-finite: exact comparison
        { inf, FLT_MAX, false },
        { nan, nan, false },
        { nan, 1.0f, false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (LinearRamp::targetsEqual (c.a, c.b), c.equal) << c.a << " vs " << c.b;
}

TEST (LinearRamp, RampIsLinearAndLandsExactlyOnTheTarget)
{
    LinearRamp ramp;
    ramp.reset (960);
    ramp.setCurrentAndTargetValue (1.0f);
    ramp.setTargetValue (0.5f);

    float value = 1.0f;
    for (int i = 0; i < 480; ++i)
        value = ramp.getNextValue();

    EXPECT_NEAR (value, 0.75f, 1.0e-5f);

    for (int i = 480; i < 959; ++i)
        value = ramp.getNextValue();

    EXPECT_TRUE (ramp.isSmoothing());
    EXPECT_GT (value, 0.5f);
    EXPECT_EQ (ramp.getNextValue(), 0.5f);
    EXPECT_FALSE (ramp.isSmoothing());
    EXPECT_EQ (ramp.getNextValue(), 0.5f);
}

TEST (LinearRamp, SkipAdvancesAndLandsOnTheTarget)
{
    LinearRamp ramp;
    ramp.reset (960);
    ramp.setCurrentAndTargetValue (0.0f);
    ramp.setTargetValue (1.0f);

    EXPECT_NEAR (ramp.skip (240), 0.25f, 1.0e-6f);
    EXPECT_NEAR (ramp.skip (480), 0.75f, 1.0e-6f);
    EXPECT_EQ (ramp.skip (5000), 1.0f);
    EXPECT_FALSE (ramp.isSmoothing());
}

TEST (LinearRamp, ApproximatelyEqualTargetDoesNotRestartARunningRamp)
{
    LinearRamp ramp;
    ramp.reset (100);
    ramp.setCurrentAndTargetValue (0.0f);
    ramp.setTargetValue (1.0f);
    ramp.skip (50);

    ramp.setTargetValue (1.0f + FLT_EPSILON);   // jitter of one ulp
    EXPECT_EQ (ramp.getTargetValue(), 1.0f);
    EXPECT_EQ (ramp.skip (50), 1.0f);            // still ends after the original 100 steps

    ramp.setTargetValue (0.0f);                   // a real change restarts
    EXPECT_TRUE (ramp.isSmoothing());
    EXPECT_NEAR (ramp.skip (50), 0.5f, 1.0e-6f);
}

TEST (LinearRamp, RestartTakesItsOwnLengthAndAlwaysRestarts)
{
    LinearRamp ramp;
    ramp.reset (1000); // the length setTargetValue uses; restart ignores it
    ramp.setCurrentAndTargetValue (0.0f);
    ramp.restart (1.0f, 4);

    EXPECT_EQ (ramp.getNextValue(), 0.25f);
    EXPECT_EQ (ramp.getNextValue(), 0.5f);

    // The same target again restarts over the new length from where it is.
    ramp.restart (1.0f, 2);
    EXPECT_EQ (ramp.getRemainingSteps(), 2);
    EXPECT_EQ (ramp.getNextValue(), 0.75f);
    EXPECT_EQ (ramp.getNextValue(), 1.0f);
    EXPECT_FALSE (ramp.isSmoothing());

    // A length below one step still takes one step.
    ramp.restart (-1.0f, 0);
    EXPECT_TRUE (ramp.isSmoothing());
    EXPECT_EQ (ramp.getNextValue(), -1.0f);
    EXPECT_FALSE (ramp.isSmoothing());
}

TEST (LinearRamp, AStepThatNoLongerMovesTheValueEndsTheRamp)
{
    // Restarted towards the value it holds: nothing to walk, held at once.
    LinearRamp held;
    held.setCurrentAndTargetValue (0.3f);
    held.restart (0.3f, 10);
    EXPECT_TRUE (held.holdsValue());
    EXPECT_FALSE (held.isSmoothing());
    EXPECT_EQ (held.getNextValue(), 0.3f);

    // An owner that restarts the ramp every block (960 steps, 512-sample
    // blocks) towards one target: it lands exactly and then holds, where a
    // step below the value's resolution would leave it short for good.
    struct Case { float from, to; };
    for (const auto& c : { Case { 0.0f, 1.0f }, Case { 1.0f, 0.0f }, Case { 0.05f, 0.7071068f }, Case { -3.0f, 1000.0f } })
    {
        LinearRamp ramp;
        ramp.setCurrentAndTargetValue (c.from);
        int blocks = 0;
        for (; blocks < 200; ++blocks)
        {
            ramp.restart (c.to, 960);
            if (ramp.holdsValue())
                break;
            for (int i = 0; i < 512; ++i)
                ramp.getNextValue();
        }
        EXPECT_GT (blocks, 1) << c.from << " to " << c.to;
        EXPECT_LT (blocks, 200) << c.from << " to " << c.to;
        EXPECT_EQ (ramp.getCurrentValue(), c.to) << c.from << " to " << c.to;
        EXPECT_EQ (ramp.getNextValue(), c.to);
    }

    // The same through setTargetValue: a change smaller than the value can
    // resolve per step jumps, a larger one ramps.
    LinearRamp tiny;
    tiny.reset (960);
    tiny.setCurrentAndTargetValue (1.0f);
    tiny.setTargetValue (1.0f + 4.0f * FLT_EPSILON);
    EXPECT_FALSE (tiny.isSmoothing());
    EXPECT_EQ (tiny.getCurrentValue(), 1.0f + 4.0f * FLT_EPSILON);
    tiny.setTargetValue (1.5f);
    EXPECT_TRUE (tiny.isSmoothing());

    LinearRamp moving;
    moving.restart (1.0f, 10);
    EXPECT_FALSE (moving.holdsValue());
    moving.getNextValue();
    moving.settle();
    EXPECT_TRUE (moving.holdsValue());
    EXPECT_EQ (moving.getCurrentValue(), 1.0f);
}

TEST (LinearRamp, ZeroStepsJump)
{
    LinearRamp ramp;
    ramp.reset (0);
    ramp.setCurrentAndTargetValue (1.0f);
    ramp.setTargetValue (0.25f);

    EXPECT_FALSE (ramp.isSmoothing());
    EXPECT_EQ (ramp.getCurrentValue(), 0.25f);
}
} // namespace

namespace
{
using marlume::dsp::DoubleLinearRamp;

TEST (DoubleLinearRamp, ComparesWithDoubleToleranceAndRampsInDouble)
{
    EXPECT_TRUE (DoubleLinearRamp::targetsEqual (1.0, 1.0 + DBL_EPSILON));
    EXPECT_FALSE (DoubleLinearRamp::targetsEqual (1.0, 1.0 + 4.0 * DBL_EPSILON));
    EXPECT_FALSE (DoubleLinearRamp::targetsEqual (1.0, 1.0 + (double) FLT_EPSILON)); // a float ramp would call these equal
    EXPECT_TRUE (DoubleLinearRamp::targetsEqual (0.0, DBL_MIN));
    EXPECT_FALSE (DoubleLinearRamp::targetsEqual (std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::quiet_NaN()));

    // A small step over a long ramp that float could not resolve.
    DoubleLinearRamp ramp;
    ramp.reset (100000);
    ramp.setCurrentAndTargetValue (1000.0);
    ramp.setTargetValue (1000.001);

    double value = 0.0;
    for (int i = 0; i < 50000; ++i)
        value = ramp.getNextValue();

    EXPECT_NEAR (value, 1000.0005, 1.0e-9);
    EXPECT_EQ (ramp.skip (50000), 1000.001);
    EXPECT_FALSE (ramp.isSmoothing());
}
} // namespace

TEST (MultiplicativeRamp, MovesByAConstantFactorAndLandsOnTheTarget)
{
    marlume::dsp::MultiplicativeRamp ramp;
    ramp.reset (4);
    ramp.setCurrentAndTargetValue (1000.0f);
    ramp.setTargetValue (16000.0f);

    // 16x over 4 steps: doubling each step, the last step exactly on target.
    EXPECT_NEAR (ramp.getNextValue(), 2000.0f, 0.01f);
    EXPECT_NEAR (ramp.getNextValue(), 4000.0f, 0.02f);
    EXPECT_NEAR (ramp.getNextValue(), 8000.0f, 0.04f);
    EXPECT_EQ (ramp.getNextValue(), 16000.0f);
    EXPECT_FALSE (ramp.isSmoothing());

    // A factor of 1 in float (a change below the step's resolution) lands at once.
    marlume::dsp::MultiplicativeRamp slow;
    slow.reset (960);
    slow.setCurrentAndTargetValue (16000.0f);
    slow.setTargetValue (16000.0f * (1.0f + 8.0f * FLT_EPSILON));
    EXPECT_FALSE (slow.isSmoothing());
    EXPECT_EQ (slow.getCurrentValue(), 16000.0f * (1.0f + 8.0f * FLT_EPSILON));

    // An approximately equal target does not restart the ramp.
    ramp.setTargetValue (500.0f);
    ramp.getNextValue();
    ramp.setTargetValue (500.0f * (1.0f + 1.0e-8f));
    EXPECT_EQ (ramp.getRemainingSteps(), 3);
}

TEST (MultiplicativeRamp, JumpsWhereNoFactorExists)
{
    marlume::dsp::MultiplicativeRamp ramp;
    ramp.reset (10);
    ramp.setTargetValue (440.0f); // from 0: no factor reaches it
    EXPECT_EQ (ramp.getCurrentValue(), 440.0f);
    EXPECT_FALSE (ramp.isSmoothing());

    ramp.setTargetValue (std::numeric_limits<float>::quiet_NaN());
    EXPECT_TRUE (std::isnan (ramp.getCurrentValue()));
    ramp.setTargetValue (100.0f);
    EXPECT_EQ (ramp.getCurrentValue(), 100.0f);

    ramp.reset (0);
    ramp.setTargetValue (200.0f);
    EXPECT_EQ (ramp.getCurrentValue(), 200.0f) << "no length: jump";
}
