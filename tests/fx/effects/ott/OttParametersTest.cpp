/*
 * Checks how a rack parameter block becomes the compressor's settings: first the tables of
 * defaults and ranges, then the conversion of a block. A block holds the continuous values from
 * index 100 and the bypass toggle at 124, and its count says how far the table may be read. The
 * second test reuses one block throughout, so each step depends on the values and the count that
 * the step before left in it.
 */
#include "fx/effects/ott/OttParameters.h"
#include "tests/fx/effects/ott/OttTestSignals.h"

#include <gtest/gtest.h>

#include <limits>

using marlume::fx::OttParameters;
using namespace marlume::test::ott;

TEST (OttParameters, DefaultsAndRangesFollowTheHostParameters)
{
    const auto p = OttParameters::defaults();
    // Entry i belongs to block index 100 + i. Twelve global values come first (120 at index 109
    // and 2500 at 110 are the crossovers), then four for each band: two thresholds and two
    // strengths.
    const float expected[] { 1, 1, 0, 0, 1, 1, 0, 0, 0, 120, 2500, 1, -40.8f, -33.8f, 1, 1, -41.8f, -30.2f, 1, 1, -40.8f, -35.5f, 1, 1 };
    for (size_t i = 0; i < p.values.size(); ++i)
        EXPECT_EQ (p.values[i], expected[i]) << "index " << 100 + i;
    EXPECT_FALSE (p.bypass);

    const auto& r = OttParameters::ranges();
    EXPECT_EQ (r[OttParameters::time].maximum, 2.0f);
    EXPECT_EQ (r[OttParameters::lowCrossoverHz].minimum, 80.0f);
    EXPECT_EQ (r[OttParameters::highCrossoverHz].maximum, 12000.0f);
    EXPECT_EQ (r[OttParameters::firstBand + 8 + OttParameters::aboveThresholdDb].minimum, -80.0f);
}

TEST (OttParameters, BlockTableTakesDefaultsForMissingAndNonFiniteValuesAndClamps)
{
    auto block = defaultBlock();
    for (int i = 0; i < OttParameters::numContinuous; ++i)
        setParameter (block, i, -1.0e6f);
    // On in the table, yet it must read as off while the count is 110.
    block.values[124] = 1.0f;

    // Count 110: indices 100..109 are read, 110 and later take their defaults.
    block.count = 110;
    auto p = OttParameters::fromBlock (block);
    EXPECT_EQ (p.get (OttParameters::depth), 0.0f);
    EXPECT_EQ (p.get (OttParameters::inGainDb), -24.0f);
    // Index 109 is the last one read, so -1e6 clamps to 80; index 110 lies past the count, so the
    // same value there gives the default 2500 instead.
    EXPECT_EQ (p.get (OttParameters::lowCrossoverHz), 80.0f);
    EXPECT_EQ (p.get (OttParameters::highCrossoverHz), 2500.0f);
    EXPECT_EQ (p.get (OttParameters::mix), 1.0f);
    EXPECT_EQ (p.band (0, OttParameters::belowThresholdDb), -40.8f);
    EXPECT_EQ (p.band (2, OttParameters::aboveThresholdDb), -35.5f);
    EXPECT_EQ (p.band (1, OttParameters::downStrength), 1.0f);
    EXPECT_FALSE (p.bypass);

    // Full count: every value is clamped to its range; bypass at 0.5 or more.
    block.count = 125;
    p = OttParameters::fromBlock (block);
    for (int i = 0; i < OttParameters::numContinuous; ++i)
        EXPECT_EQ (p.values[(size_t) i], OttParameters::ranges()[(size_t) i].minimum) << i;
    EXPECT_TRUE (p.bypass);

    for (int i = 0; i < OttParameters::numContinuous; ++i)
        setParameter (block, i, 1.0e6f);
    p = OttParameters::fromBlock (block);
    for (int i = 0; i < OttParameters::numContinuous; ++i)
        EXPECT_EQ (p.values[(size_t) i], OttParameters::ranges()[(size_t) i].maximum) << i;

    // Non-finite values take the default, not the previous or a clamped value.
    const float bad[] { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                        -std::numeric_limits<float>::infinity() };
    for (const auto v : bad)
    {
        for (int i = 0; i < OttParameters::numContinuous; ++i)
            setParameter (block, i, v);
        block.values[124] = v;
        p = OttParameters::fromBlock (block);
        EXPECT_EQ (p.values, OttParameters::defaults().values) << v;
        EXPECT_FALSE (p.bypass) << v;
    }

    const struct
    {
        float value;
        bool bypass;
    } toggles[] { { 0.49f, false }, { 0.5f, true }, { 1.0f, true }, { 0.0f, false } };
    for (const auto& t : toggles)
    {
        block.values[124] = t.value;
        EXPECT_EQ (OttParameters::fromBlock (block).bypass, t.bypass) << t.value;
    }
    block.values[124] = 1.0f;
    // A count of 124 ends at index 123, so the toggle's 1.0 sits one entry past the end.
    block.count = 124;
    EXPECT_FALSE (OttParameters::fromBlock (block).bypass) << "bypass needs a count above 124";
}
