/*
 * Checks the scalar guards that keep bad floats out of a signal: one table feeds the same input to
 * three guards and lists what each must return, then single calls cover the fallback variants. The
 * guards are static and keep no state here, so the order of the checks is free.
 */
#include "common/SampleSanitiser.h"

#include <gtest/gtest.h>

#include <limits>

using marlume::dsp::SampleSanitiser;

TEST (SampleSanitiser, GuardsReplaceNonFiniteValuesHoldLimitsAndFlushTinyOnes)
{
    constexpr auto inf = std::numeric_limits<float>::infinity();
    const auto nan = std::numeric_limits<float>::quiet_NaN();
    constexpr auto limit = SampleSanitiser::Limit::plus18dB;

    struct Case
    {
        // The three results differ by design: -9 is limited by the two clamping guards but passes
        // flushTiny, while 1.0e-31 passes clamped and becomes 0 in the other two.
        float in, clamped, flushedAndClamped, flushTiny;
    };
    const Case cases[] {
        { 0.5f, 0.5f, 0.5f, 0.5f },
        { -9.0f, -limit, -limit, -9.0f },
        { 100.0f, limit, limit, 100.0f },
        { inf, 0.0f, 0.0f, 0.0f },
        { -inf, 0.0f, 0.0f, 0.0f },
        { nan, 0.0f, 0.0f, 0.0f },
        { 1.0e-31f, 1.0e-31f, 0.0f, 0.0f },
        { -1.0e-31f, -1.0e-31f, 0.0f, 0.0f },
        { 1.0e-30f, 1.0e-30f, 1.0e-30f, 1.0e-30f }, // the threshold itself passes
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (SampleSanitiser::clamped (c.in, limit), c.clamped) << c.in;
        EXPECT_EQ (SampleSanitiser::flushedAndClamped (c.in, limit), c.flushedAndClamped) << c.in;
        EXPECT_EQ (SampleSanitiser::flushTiny (c.in), c.flushTiny) << c.in;
    }

    EXPECT_EQ (SampleSanitiser::finiteOr (nan, 3.0f), 3.0f);
    EXPECT_EQ (SampleSanitiser::finiteOr (-inf, 3.0f), 3.0f);
    EXPECT_EQ (SampleSanitiser::finiteOr (-2.5f, 3.0f), -2.5f);
    EXPECT_EQ (SampleSanitiser::finiteOrZero (inf), 0.0f);
    // Replacing non-finite values does not imply flushing: 1.0e-35 is finite, so it comes back
    // unchanged although flushTiny would clear it.
    EXPECT_EQ (SampleSanitiser::finiteOrZero (1.0e-35f), 1.0e-35f);

    // A range guard: a non-finite value (infinities too) takes the fallback,
    // which need not lie in the range.
    EXPECT_EQ (SampleSanitiser::clampedOr (7.0f, 0.0f, 4.0f, 9.0f), 4.0f);
    EXPECT_EQ (SampleSanitiser::clampedOr (-1.0f, 0.0f, 4.0f, 9.0f), 0.0f);
    EXPECT_EQ (SampleSanitiser::clampedOr (2.5f, 0.0f, 4.0f, 9.0f), 2.5f);
    EXPECT_EQ (SampleSanitiser::clampedOr (inf, 0.0f, 4.0f, 9.0f), 9.0f);
    EXPECT_EQ (SampleSanitiser::clampedOr (nan, 0.0f, 4.0f, 9.0f), 9.0f);
}
