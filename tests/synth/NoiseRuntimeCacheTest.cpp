/*
 * Checks a cache of noise lookups against the formulas behind them: tone position to one-pole
 * filter coefficient, and pan to a pair of gains. The expected values are recomputed here in
 * double precision, so the tables are compared with the mathematics and not with themselves. Both
 * prepared and unprepared caches are exercised, and NaN, infinite and out-of-range arguments must
 * give defined results.
 */
#include "synth/NoiseRuntimeCache.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

namespace marlume::synth::test
{
namespace
{
float coefficientOf (double hz, double rate)
{
    return (float)std::exp (-2.0 * std::numbers::pi * hz / rate);
}

TEST (NoiseRuntimeCache, TonePositionIsSkewedAroundOneKilohertz)
{
    // A position is ((hz - 20) / 19980) raised to the skew, and this skew puts 1000 Hz at 0.5: ln
    // 0.5 / ln (980 / 19980) = 0.2299.
    EXPECT_NEAR (NoiseRuntimeCache::toneSkew(), 0.22990455f, 1.0e-7f);
    EXPECT_NEAR (NoiseRuntimeCache::tonePositionFor (1000.0f), 0.5f, 1.0e-5f);
    EXPECT_EQ (NoiseRuntimeCache::tonePositionFor (20.0f), 0.0f);
    EXPECT_EQ (NoiseRuntimeCache::tonePositionFor (20000.0f), 1.0f);
    EXPECT_EQ (NoiseRuntimeCache::tonePositionFor (std::numeric_limits<float>::quiet_NaN()), 0.0f);
}

TEST (NoiseRuntimeCache, ToneTableMatchesTheDirectFormula)
{
    for (const auto rate : {44100.0, 48000.0, 96000.0})
    {
        NoiseRuntimeCache direct;
        NoiseRuntimeCache table;
        table.prepare (rate);
        direct.prepare (rate);
        NoiseRuntimeCache unprepared;
        ASSERT_TRUE (table.isReady());
        ASSERT_FALSE (unprepared.isReady());

        // The top position is 20 kHz (below 0.475 × rate at these rates).
        EXPECT_EQ (table.resolveToneCoefficient (1.0f, 0.5f), table.resolveToneCoefficient (1.0f, 0.0f));
        EXPECT_NEAR (table.resolveToneCoefficient (1.0f, 0.5f), coefficientOf (20000.0, rate), 1.0e-6f);
        EXPECT_NEAR (table.resolveToneCoefficient (-3.0f, 0.0f), coefficientOf (20.0, rate), 1.0e-7f);

        for (float position = 0.0f; position <= 1.0f; position += 0.0173f)
        {
            // Inverse of the skewed position: 0.5 raised to 1 / 0.2299 is 0.04905, which times
            // 19980 plus 20 gives 1000 Hz.
            const auto hz = std::pow (position, 1.0f / NoiseRuntimeCache::toneSkew()) * 19980.0f + 20.0f;
            EXPECT_NEAR (table.resolveToneCoefficient (position, 0.0f), coefficientOf (hz, rate), 2.0e-5f) << position;
        }
    }

    // Not ready: computed directly, from 44.1 kHz.
    NoiseRuntimeCache unprepared;
    EXPECT_NEAR (unprepared.resolveToneCoefficient (0.5f, 0.0f), coefficientOf (1000.0, 44100.0), 1.0e-4f);
    EXPECT_EQ (unprepared.resolveToneCoefficient (std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()),
               unprepared.resolveToneCoefficient (0.0f, 0.0f));

    // At 22.05 kHz the top is 0.475 × rate.
    NoiseRuntimeCache low;
    low.prepare (22050.0);
    // 0.475 × 22050 is 10473.75 Hz; 20 kHz would lie above this rate's Nyquist of 11025 Hz.
    EXPECT_NEAR (low.resolveToneCoefficient (1.0f, 0.0f), coefficientOf (0.475 * 22050.0, 22050.0), 1.0e-6f);
}

TEST (NoiseRuntimeCache, PanTableIsEqualPower)
{
    NoiseRuntimeCache cache;
    cache.prepare (48000.0);

    for (float pan = -1.0f; pan <= 1.0f; pan += 0.01f)
    {
        const auto g = cache.lookupPanGains (pan);
        // Pan -1 to 1 becomes an angle of 0 to π / 2. At the centre, π / 4, both gains are 0.7071
        // and their squares add up to 1.
        const auto theta = ((double)pan + 1.0) * std::numbers::pi / 4.0;
        EXPECT_NEAR (g.left, std::cos (theta), 1.0e-6) << pan;
        EXPECT_NEAR (g.right, std::sin (theta), 1.0e-6) << pan;
    }

    EXPECT_EQ (cache.lookupPanGains (1.0f).right, 1.0f);
    EXPECT_EQ (cache.lookupPanGains (7.0f).right, 1.0f);
    EXPECT_EQ (cache.lookupPanGains (-7.0f).left, 1.0f);
    // NaN reads as the centre, where clamping to an end would throw the sound to one side.
    EXPECT_FLOAT_EQ (cache.lookupPanGains (std::numeric_limits<float>::quiet_NaN()).left, 0.70710677f);
}
} // namespace
} // namespace marlume::synth::test
