/*
 * Tests a vowel table that is read at a fractional position: whole numbers give a row, positions
 * between blend two neighbours. Frequencies and bandwidths blend geometrically and gains linearly
 * in dB. The last test repeats the geometric formula independently and demands identical floats,
 * so a change to the arithmetic that alters rounding fails here even if it sounds the same.
 */
#include "common/VowelFormantTable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

using marlume::fx::VowelFormantTable;

TEST (VowelFormantTable, WholePositionsGiveTheRowsExactly)
{
    for (int row = 0; row < VowelFormantTable::numVowels; ++row)
    {
        const auto set = VowelFormantTable::interpolate ((float)row);
        const auto& expected = VowelFormantTable::profiles[(std::size_t)row].set;
        for (std::size_t k = 0; k < 3; ++k)
        {
            EXPECT_EQ (set.formants[k].frequencyHz, expected.formants[k].frequencyHz) << row;
            EXPECT_EQ (set.formants[k].bandwidthHz, expected.formants[k].bandwidthHz) << row;
            EXPECT_EQ (set.formants[k].gainDb, expected.formants[k].gainDb) << row;
        }
    }

    EXPECT_STREQ (VowelFormantTable::profiles[2].label, "I");
    EXPECT_EQ (VowelFormantTable::interpolate (2.0f).formants[1].frequencyHz, 2250.0f);
}

TEST (VowelFormantTable, OutOfRangePositionsClampAndNaNIsA)
{
    // Positions above 4 hold the last row, so 4.7 reads the same as 4.
    const auto u = VowelFormantTable::interpolate (4.7f);
    EXPECT_EQ (u.formants[0].frequencyHz, 325.0f);
    EXPECT_EQ (u.formants[2].gainDb, -22.0f);

    // Positive infinity goes to the first row along with NaN, not to the last row as a large
    // finite position does.
    for (const auto bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), -3.0f})
    {
        const auto a = VowelFormantTable::interpolate (bad);
        EXPECT_EQ (a.formants[0].frequencyHz, 800.0f);
        EXPECT_EQ (a.formants[1].bandwidthHz, 90.0f);
    }
}

TEST (VowelFormantTable, InBetweenFrequenciesAreGeometricGainsLinear)
{
    const auto half = VowelFormantTable::interpolate (0.5f);
    // The geometric mean of 800 and 400 is about 565.7 Hz; a linear blend would give 600 and fail.
    EXPECT_NEAR (half.formants[0].frequencyHz, std::sqrt (800.0 * 400.0), 1.0e-3);
    EXPECT_NEAR (half.formants[0].bandwidthHz, std::sqrt (80.0 * 70.0), 1.0e-4);
    EXPECT_FLOAT_EQ (half.formants[1].gainDb, -9.0f);

    const auto quarter = VowelFormantTable::interpolate (3.25f);
    EXPECT_NEAR (quarter.formants[1].frequencyHz, 850.0 * std::pow (700.0 / 850.0, 0.25), 1.0e-3);
    // A quarter of the way from -18 dB to the last row's -22 dB: -18 + 0.25 * -4 = -19.
    EXPECT_FLOAT_EQ (quarter.formants[2].gainDb, -19.0f);
}

TEST (VowelFormantTable, InBetweenValuesAreTheGeometricMeansBitForBit)
{
    // exp (log a + (log b - log a) t) in double, as written out here, for
    // every neighbouring pair and positions across each span.
    const auto geometric = [] (float a, float b, double t)
    {
        const auto logA = std::log (static_cast<double> (a));
        const auto logB = std::log (static_cast<double> (b));
        return static_cast<float> (std::exp (logA + (logB - logA) * t));
    };

    for (int step = 0; step <= 400; ++step)
    {
        // The offset keeps the positions inside the spans, off the whole rows. The last one,
        // 4.0037, lies beyond the table and tests the clamp as well.
        const auto position = 0.01f * static_cast<float> (step) + 0.0037f;
        const auto clamped = std::min (static_cast<double> (position), 4.0);
        const auto lower = std::min (static_cast<int> (clamped), 4);
        // At the last row both neighbours are row 4, which keeps the index inside the table; t is
        // 0 there.
        const auto upper = std::min (lower + 1, 4);
        const auto t = clamped - lower;
        const auto& a = VowelFormantTable::profiles[(std::size_t)lower].set.formants;
        const auto& b = VowelFormantTable::profiles[(std::size_t)upper].set.formants;
        const auto set = VowelFormantTable::interpolate (position);
        for (std::size_t k = 0; k < 3; ++k)
        {
            // The comparison is exact, so the product must also compute in double and narrow to
            // float once at the end. An equivalent form such as a * pow (b / a, t) may round
            // differently.
            EXPECT_EQ (set.formants[k].frequencyHz, geometric (a[k].frequencyHz, b[k].frequencyHz, t)) << position << " formant " << k;
            EXPECT_EQ (set.formants[k].bandwidthHz, geometric (a[k].bandwidthHz, b[k].bandwidthHz, t)) << position << " formant " << k;
        }
    }
}
