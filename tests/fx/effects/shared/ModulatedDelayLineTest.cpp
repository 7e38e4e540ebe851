#include "fx/effects/shared/ModulatedDelayLine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

using marlume::fx::ModulatedDelayLine;

TEST (ModulatedDelayLine, SizesForTheLongestDelayWithInterpolationHeadroom)
{
    const std::pair<double, int> cases[]{{0.0001, 16}, {0.24, 11526}, {0.0, 16}, {10.0 / 48000.0, 16}, {11.0 / 48000.0, 17}};
    for (const auto& [seconds, expected] : cases)
    {
        ModulatedDelayLine line;
        line.prepare (48000.0, seconds);
        EXPECT_EQ (line.getSize(), expected) << seconds;
        EXPECT_EQ (line.getWriteIndex(), 0);
    }
}

TEST (ModulatedDelayLine, ClampedReadStaysInsideTheLine)
{
    ModulatedDelayLine line;
    line.prepare (48000.0, 0.001); // n = 48, N = 54
    ASSERT_EQ (line.getSize(), 54);
    for (int i = 1; i <= 200; ++i)
        line.writeSample ((float)i); // the sample written d writes ago is 201 - d

    EXPECT_EQ (line.readSample (2.0f), 199.0f) << "f = 0 reads the stored sample exactly";
    EXPECT_EQ (line.readSample (0.5f), 199.0f) << "below 2 reads 2 back";
    EXPECT_EQ (line.readSample (-7.0f), 199.0f);
    EXPECT_EQ (line.readSample (1.0e9f), 201.0f - 48.0f) << "held to N - 6";
    EXPECT_EQ (line.readSample (std::numeric_limits<float>::infinity()), 0.0f);
    EXPECT_EQ (line.readSample (std::numeric_limits<float>::quiet_NaN()), 0.0f);
    // A ramp is a cubic: third-order Lagrange reproduces it between samples.
    EXPECT_NEAR (line.readSample (10.25f), 201.0f - 10.25f, 1.0e-4f);

    ModulatedDelayLine unprepared;
    EXPECT_EQ (unprepared.readSample (3.0f), 0.0f) << "fewer than 7 samples read as silence";
}

TEST (ModulatedDelayLine, FreshLineReadsTheNewestSamplesExactly)
{
    ModulatedDelayLine line;
    line.prepare (48000.0, 0.01);
    for (const auto x : {1.0f, 2.0f, 3.0f, 4.0f, 5.0f})
        line.writeSample (x);
    EXPECT_EQ (line.readSample (2.0f), 4.0f);
    EXPECT_EQ (line.readSample (5.0f), 1.0f);

    line.reset();
    EXPECT_EQ (line.getWriteIndex(), 0);
    EXPECT_EQ (line.readSample (2.0f), 0.0f);
}

TEST (ModulatedDelayLine, AResetLineReadsSilenceWhereverItWasNotWrittenSince)
{
    // Filled all the way round with loud samples, then reset: the old samples
    // stay in memory but no read reaches them, at any delay, until the line
    // has been written round again.
    ModulatedDelayLine line;
    line.prepare (48000.0, 0.001); // N = 54
    for (int i = 0; i < 500; ++i)
        line.writeSample (i % 2 == 0 ? 1.0f : -1.0f);
    line.reset();

    for (float d = 2.0f; d <= 48.0f; d += 0.25f)
        ASSERT_EQ (line.readSample (d), 0.0f) << d;

    for (int i = 1; i <= 10; ++i)
        line.writeSample (0.5f);
    EXPECT_EQ (line.readSample (4.0f), 0.5f);
    EXPECT_EQ (line.readSample (30.0f), 0.0f) << "older than anything written since";

    for (int i = 0; i < 54; ++i)
        line.writeSample (0.25f);
    EXPECT_EQ (line.readSample (30.0f), 0.25f) << "written round: every sample counts again";
}

TEST (ModulatedDelayLine, CachedReadEqualsTheUncachedAndFollowsANewFraction)
{
    ModulatedDelayLine line;
    line.prepare (48000.0, 0.01);
    std::mt19937 random (7);
    std::uniform_real_distribution<float> value (-1.0f, 1.0f);
    ModulatedDelayLine::InterpolationCache cache;

    for (int frame = 0; frame < 2000; ++frame)
    {
        // Fixed delays (the cache is reused) with a change every 300 frames.
        const auto delay = 37.3f + (float)(frame / 300) * 0.61f;
        const auto cached = line.readPreparedSampleImpl (delay, &cache);
        const auto uncached = line.readPreparedSampleImpl (delay, nullptr);
        ASSERT_EQ (cached, uncached) << frame;
        EXPECT_EQ (line.readSample (delay), uncached);
        line.writeSample (value (random));
    }
    EXPECT_GE (cache.lastFraction, 0.0f);
    EXPECT_LT (cache.lastFraction, 1.0f);

    // The unclamped read reaches below 2 samples, where the clamped one cannot.
    line.writeSample (0.25f);
    EXPECT_EQ (line.readPreparedSampleImpl (1.0f, nullptr), 0.25f);
}

TEST (ModulatedDelayLine, WholeDelayReadsAreTheFullLagrangeSumBitForBit)
{
    // A whole-sample delay puts the read at fraction 0, where the line may
    // return the stored sample itself: it must be the bits the four-tap sum
    // gives, signed zeros and non-finite neighbours included.
    const auto nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const float samples[]{0.5f, -0.0f, 0.0f, -0.25f, nan, 3.0f, -0.0f, inf, 1.0f, -2.0f, 0.0f, 0.75f};
    ModulatedDelayLine line;
    line.prepare (48000.0, 0.0002); // N = 16
    for (int lap = 0; lap < 2; ++lap)
        for (const auto x : samples)
            line.writeSample (x);

    const auto w = marlume::fx::FractionalDelayLine::lagrangeWeights (0.0f);
    const auto size = line.getSize();
    const auto stored = [&] (int age) { return samples[(std::size_t)((2 * std::size (samples) - (std::size_t)age) % std::size (samples))]; };
    for (int d = 2; d <= size - 6; ++d)
    {
        // Taps at ages d + 1, d, d − 1, d − 2 (oldest first, as the weights).
        const auto expected = stored (d + 1) * w[0] + stored (d) * w[1] + stored (d - 1) * w[2] + stored (d - 2) * w[3];
        const auto got = line.readSample ((float)d);
        if (std::isnan (expected))
        {
            EXPECT_TRUE (std::isnan (got)) << d;
            continue;
        }
        EXPECT_EQ (got, expected) << d;
        EXPECT_EQ (std::signbit (got), std::signbit (expected)) << d;
    }
}
