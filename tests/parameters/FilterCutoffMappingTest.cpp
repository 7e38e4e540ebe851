/*
 * Checks the mapping between a position from 0 to 1 and a cutoff from 8 to 20000 Hz, in both
 * directions. Input beyond either end stops at that end, and NaN takes the low end.
 */
#include "parameters/FilterCutoffMapping.h"

#include <gtest/gtest.h>

#include <limits>

namespace marlume::test
{
TEST (FilterCutoffMapping, KnotsInverseAndClamping)
{
    namespace map = parameters::filterCutoffMapping;
    EXPECT_NEAR (map::valueFromPosition (0.0f), 8.0f, 1.0e-4f);
    EXPECT_NEAR (map::valueFromPosition (0.5f), 586.0f, 0.01f);
    EXPECT_NEAR (map::valueFromPosition (1.0f), 20000.0f, 0.1f);
    EXPECT_NEAR (map::valueFromPosition (-1.0f), 8.0f, 1.0e-4f);
    EXPECT_NEAR (map::positionFromValue (215.0f), 0.3448276f, 1.0e-6f);
    EXPECT_FLOAT_EQ (map::positionFromValue (5.0f), 0.0f);
    EXPECT_FLOAT_EQ (map::positionFromValue (30000.0f), 1.0f);
    EXPECT_FLOAT_EQ (map::positionFromValue (std::numeric_limits<float>::quiet_NaN()), 0.0f);
    EXPECT_FLOAT_EQ (map::valueFromPosition (std::numeric_limits<float>::quiet_NaN()), 8.0f);
    // This entry lies below the 8 Hz floor, so valueFromPosition cannot return it.
    EXPECT_NEAR (map::logarithmicValuesHz()[3], 6.3733196f, 1.0e-6f);

    // Converts 1001 positions there and back, both ends included.
    for (int i = 0; i <= 1000; ++i)
    {
        const auto p = (float) i / 1000.0f;
        ASSERT_NEAR (map::positionFromValue (map::valueFromPosition (p)), p, 2.0e-6f) << p;
    }
}
} // namespace marlume::test
