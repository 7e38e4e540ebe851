#include <gtest/gtest.h>

#include "common/OnePoleSmoother.h"

#include <cmath>
#include <limits>

namespace
{
using marlume::dsp::OnePoleSmoother;
using Landing = OnePoleSmoother::Landing;

TEST (OnePoleSmoother, MovesByTheCoefficientOfTheDistanceLeft)
{
    float value = 0.0f;
    OnePoleSmoother::approach (value, 1.0f, 0.25f);
    EXPECT_EQ (value, 0.25f);
    OnePoleSmoother::approach (value, 1.0f, 0.25f);
    EXPECT_EQ (value, 0.4375f);

    // Without a landing it creeps on and never jumps.
    for (int i = 0; i < 20; ++i)
        OnePoleSmoother::approach (value, 1.0f, 0.25f);
    EXPECT_LT (value, 1.0f);
}

TEST (OnePoleSmoother, LandsAndFlushesAsTheCallerNames)
{
    // Each case: one step from `from` towards `to` with coefficient 0.5.
    struct Case { float from, to; Landing landing; float expected; };
    const Case cases[] = {
        { 0.0f, 1.0f, {}, 0.5f },
        { 0.75f, 1.0f, {0.0625f}, 0.875f },                      // 0.125 left: creeps on
        { 0.75f, 1.0f, {0.125f}, 1.0f },                         // exactly at the landing distance
        { 0.75f, 1.0f, {0.125f, true}, 0.875f },                 // strictly below: not yet
        { 1.5e-25f, 0.0f, {0.0f, false, 1.0e-25f}, 0.0f },       // flushed to 0
        { 1.5e-25f, 1.0e-30f, {0.0f, false, 1.0e-25f}, 0.0f },
    };
    for (const auto& c : cases)
    {
        auto value = c.from;
        OnePoleSmoother::approach (value, c.to, 0.5f, c.landing);
        EXPECT_EQ (value, c.expected) << c.from << " -> " << c.to;
    }

    // A value on its target stays, even one the flush would clear.
    auto settled = 1.0e-30f;
    OnePoleSmoother::approach (settled, 1.0e-30f, 0.5f, {0.0f, false, 1.0e-25f});
    EXPECT_EQ (settled, 1.0e-30f);
}

TEST (OnePoleSmoother, PoleFormCarriesThePole)
{
    using Double = marlume::dsp::DoubleOnePoleSmoother;
    EXPECT_EQ (Double::decayTowards (1.0, 0.0, 0.25), 0.25);
    EXPECT_EQ (Double::decayTowards (-2.0, 2.0, 0.5), 0.0);
    EXPECT_EQ (Double::decayTowards (3.0, 3.0, 0.9), 3.0);
}
} // namespace
