// The cutoff knob curve as the voices read it: a table of the exact map.

#include "common/FilterCutoffLookupTable.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace map = marlume::parameters::filterCutoffMapping;

// An unprepared table has to give the exact map's values, hence equality with no tolerance. The
// loop runs from -0.01 to 1.01, so positions just outside the knob's range are compared too.
TEST (FilterCutoffLookupTable, EqualsTheExactMapBeforePrepare)
{
    const map::LookupTable table;
    EXPECT_FALSE (table.isPrepared());
    for (int i = -10; i <= 1010; ++i)
    {
        const auto p = (float)i / 1000.0f;
        ASSERT_EQ (table.valueFromPosition (p), map::valueFromPosition (p)) << p;
    }
    EXPECT_EQ (table.valueFromPosition (std::numeric_limits<float>::quiet_NaN()), 8.0f);
}

TEST (FilterCutoffLookupTable, AgreesWithTheExactMapAfterPrepare)
{
    map::LookupTable table;
    table.prepare();

    struct Knot
    {
        float position;
        float hz;
    };
    for (const auto knot : {Knot{0.0f, 8.0f}, Knot{0.18965517f, 46.0f}, Knot{0.5f, 586.0f}, Knot{1.0f, 20000.0f}})
        EXPECT_NEAR (table.valueFromPosition (knot.position), knot.hz, knot.hz * 1.0e-6f) << knot.position;

    double worst = 0.0;
    for (int i = 0; i <= 200000; ++i)
    {
        const auto p = (float)i / 200000.0f;
        const auto exact = (double)map::valueFromPosition (p);
        // The error is taken relative to the frequency, so low cutoffs count as much as high ones:
        // the limit of 1.0e-4 allows 0.0008 Hz at 8 Hz and 2 Hz at 20000 Hz.
        worst = std::max (worst, std::abs (table.valueFromPosition (p) - exact) / exact);
    }
    EXPECT_LT (worst, 1.0e-4);

    EXPECT_EQ (table.valueFromPosition (-3.0f), 8.0f);
    EXPECT_NEAR (table.valueFromPosition (7.0f), 20000.0f, 0.02f);
}
