#include "common/FractionalDelayLine.h"

#include <gtest/gtest.h>

#include <emmintrin.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

using marlume::fx::FractionalDelayLine;

namespace
{
struct Line
{
    explicit Line (std::size_t size, double maximum = 1.0e9)
        : storage (size, 0.0f)
    {
        line.attach (storage.data(), storage.size(), maximum);
    }

    std::vector<float> storage;
    FractionalDelayLine line;
};
} // namespace

TEST (FractionalDelayLine, ReadsWrittenHistoryWithLagrangeInterpolation)
{
    Line l (8);
    l.line.clear();
    for (const auto v : {1.0f, 2.0f, 3.0f, 4.0f, 5.0f})
        l.line.write (v);

    EXPECT_EQ (l.line.readAttachedSample (3.0), 3.0f);
    EXPECT_EQ (l.line.readAttachedSample (3.5), 2.5f);
    EXPECT_EQ (l.line.readAttachedSample (4.0), 2.0f);

    // A cubic through four taps is reproduced exactly between them.
    Line cubic (16);
    cubic.line.clear();
    const auto f = [] (double t)
    { return 0.01 * t * t * t - 0.2 * t * t + t; };
    for (int n = 0; n < 16; ++n)
        cubic.line.write ((float)f (n));
    for (const auto d : {3.0, 4.25, 6.5, 9.75})
        EXPECT_NEAR (cubic.line.readAttachedSample (d), f (16.0 - d), 1.0e-5) << d;
}

TEST (FractionalDelayLine, UnwrittenHistoryReadsAsSilence)
{
    Line l (8);
    std::fill (l.storage.begin(), l.storage.end(), 7.0f); // stale memory the line must ignore
    ASSERT_EQ (l.line.validCount, 0u);

    l.line.write (1.0f);
    l.line.write (1.0f);
    l.line.write (1.0f);

    // Taps at delays 5, 4 (never written: 0) and 3, 2 (written: 1) around d = 3.5.
    EXPECT_EQ (l.line.readAttachedSample (3.5), 0.5f);
    EXPECT_EQ (l.line.readAttachedSample (5.0), 0.0f);
    EXPECT_FALSE (l.line.nonFiniteSeen);
}

TEST (FractionalDelayLine, ClearForgetsAWholeLoudHistory)
{
    Line l (64);
    for (int n = 0; n < 200; ++n)
        l.line.write (n % 2 == 0 ? 1.0f : -1.0f);
    l.line.nonFiniteSeen = true;

    l.line.clear();
    EXPECT_FALSE (l.line.nonFiniteSeen);
    for (double d = 3.0; d <= l.line.maximumDelaySamples; d += 0.75)
        ASSERT_EQ (l.line.readAttachedSample (d), 0.0f) << d;

    // What is written after the clear reads back; older taps stay silent.
    l.line.write (0.5f);
    EXPECT_EQ (l.line.readAttachedSample (1.0), 0.5f);
    EXPECT_EQ (l.line.readAttachedSample (40.0), 0.0f);
    for (int n = 0; n < 64; ++n)
        l.line.write (0.25f);
    EXPECT_EQ (l.line.readAttachedSample (40.0), 0.25f);
}

TEST (FractionalDelayLine, NonFiniteHistoryReadsZeroAndIsReported)
{
    Line l (8);
    l.line.clear();
    for (int n = 0; n < 8; ++n)
        l.line.write (1.0f);
    l.storage[2] = std::numeric_limits<float>::quiet_NaN();

    // Far from the bad sample: fine.
    l.line.writePosition = 0;
    EXPECT_EQ (l.line.readAttachedSample (3.0), 1.0f);
    EXPECT_FALSE (l.line.nonFiniteSeen);

    // Within reach of it: 0 and the flag.
    EXPECT_EQ (l.line.readAttachedSample (5.0), 0.0f);
    EXPECT_TRUE (l.line.nonFiniteSeen);

    // Writing a non-finite sample stores 0.
    l.line.clear();
    l.line.write (std::numeric_limits<float>::infinity());
    EXPECT_EQ (l.storage[0], 0.0f);
}

TEST (FractionalDelayLine, AttachClampsAndSmallStorageDetaches)
{
    Line l (100, 500.0);
    EXPECT_EQ (l.line.maximumDelaySamples, 97.0);
    EXPECT_EQ (l.line.delaySamples, 3.0);

    l.line.delaySamples = 50.0;
    l.line.attach (l.storage.data(), 40, std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ (l.line.maximumDelaySamples, 37.0);
    EXPECT_EQ (l.line.delaySamples, 37.0);
    EXPECT_EQ (l.line.clampDelay (1.0), 3.0);
    EXPECT_EQ (l.line.clampDelay (std::numeric_limits<double>::infinity()), 3.0);
    EXPECT_EQ (l.line.clampDelay (12.5), 12.5);

    l.line.attach (l.storage.data(), 40, 1.0); // a maximum below the safe delay
    EXPECT_EQ (l.line.maximumDelaySamples, 3.0);
    EXPECT_EQ (l.line.clampDelay (12.5), 3.0);

    l.line.attach (l.storage.data(), 5, 10.0);
    EXPECT_FALSE (l.line.isAttached());
    EXPECT_EQ (l.line.size, 0u);
    EXPECT_EQ (l.line.delaySamples, 3.0);
    l.line.write (1.0f); // nothing happens
    EXPECT_EQ (l.line.readAttachedSample (3.0), 0.0f);
}

TEST (FractionalDelayLine, OutOfRangeDelaysStayInsideTheRing)
{
    Line l (8);
    l.line.clear();
    for (int n = 0; n < 8; ++n)
        l.line.write ((float)n);

    for (const auto d : {-100.0, 1.0e12, -1.0e12, 64.0})
        EXPECT_TRUE (std::isfinite (l.line.readAttachedSample (d))) << d;
    EXPECT_EQ (l.line.readAttachedSample (std::numeric_limits<double>::quiet_NaN()), 0.0f);
}

// The double read's fast form for a line written all the way round.
TEST (FractionalDelayLine, FilledReadIsTheDoubleReadWithinRounding)
{
    std::mt19937 random (7);
    std::uniform_real_distribution<float> signal (-1.0f, 1.0f);
    Line filled (37, 34.0);
    for (int i = 0; i < 37 * 5 + 11; ++i) // round the ring several times, stop off its start
        filled.line.write (signal (random));
    ASSERT_EQ (filled.line.validCount, filled.line.size);

    std::uniform_real_distribution<double> delays (3.0, 34.0);
    for (int k = 0; k < 2000; ++k)
    {
        const auto d = k < 32 ? 3.0 + k : delays (random); // whole delays too, where the fraction is 0
        const auto general = filled.line.readAttachedSample (d);
        EXPECT_NEAR (filled.line.readFilled (d), general, 2.0e-7f * std::max (1.0f, std::abs (general))) << d;
    }
}

TEST (FractionalDelayLine, FilledReadTakesTheDoubleReadWhereTheLineCannotBeReadStraight)
{
    // Still filling: unwritten taps read as silence.
    Line filling (64);
    for (int i = 1; i <= 10; ++i)
        filling.line.write ((float)i);
    for (const auto d : {3.0, 8.5, 9.75, 12.0, 40.0})
        EXPECT_EQ (filling.line.readFilled (d), filling.line.readAttachedSample (d)) << d;

    // Full, with delays beyond one ring or not a number.
    Line full (16);
    for (int i = 1; i <= 40; ++i)
        full.line.write ((float)i);
    for (const auto d : {-5.0, 17.5, 40.25, std::numeric_limits<double>::quiet_NaN()})
        EXPECT_EQ (full.line.readFilled (d), full.line.readAttachedSample (d)) << d;

    FractionalDelayLine detached;
    EXPECT_EQ (detached.readFilled (5.0), 0.0f);
}

TEST (FractionalDelayLine, FilledReadOfAFillingLineIsTheDoubleReadBitForBit)
{
    // A line cleared over a loud history, then filled sample by sample: at
    // every fill level readFilled must give readAttachedSample's bits and
    // flag, whether the taps land on new samples, on the stale history past
    // the write position, across the ring's end, or outside the ring. One
    // stored sample is made non-finite behind the line's back.
    Line l (64);
    for (int n = 0; n < 200; ++n)
        l.line.write (n % 2 == 0 ? 1.0f : -1.0f);
    l.line.clear();

    std::mt19937 random (11);
    std::uniform_real_distribution<float> unit (-1.0f, 1.0f);
    const auto nan = std::numeric_limits<double>::quiet_NaN();
    for (int filled = 0; filled < 64; ++filled)
    {
        if (filled == 20)
            l.storage[10] = std::numeric_limits<float>::infinity();
        const auto f = (double)filled;
        const double delays[]{-70.5, -1.0, 0.0, 0.25, 1.0, 2.5, 3.0, 3.75, f - 1.5, f - 0.25, f, f + 0.5, f + 1.0, f + 2.75, 62.5, 63.0, 63.999, 64.0, 64.5, 130.0, 1.0e9, nan};
        for (const auto d : delays)
        {
            l.line.nonFiniteSeen = false;
            const auto general = l.line.readAttachedSample (d);
            const auto generalFlag = l.line.nonFiniteSeen;
            l.line.nonFiniteSeen = false;
            const auto filledRead = l.line.readFilled (d);
            ASSERT_EQ (std::bit_cast<std::uint32_t> (filledRead), std::bit_cast<std::uint32_t> (general)) << filled << " " << d;
            ASSERT_EQ (l.line.nonFiniteSeen, generalFlag) << filled << " " << d;
        }
        l.line.write (unit (random));
    }
}

TEST (FractionalDelayLine, FloatAndDoubleReadsAgreeWithinFloatRounding)
{
    // The two precisions are two arithmetics of one interpolation: on a full
    // line and on one still filling they read the same signal.
    std::mt19937 random (11);
    std::uniform_real_distribution<float> signal (-1.0f, 1.0f);
    for (const auto written : {23, 200})
    {
        Line l (64);
        for (int i = 0; i < written; ++i)
            l.line.writeUnchecked (signal (random));

        for (float d = 0.0f; d < 63.0f; d += 0.37f)
        {
            const auto precise = l.line.readAttachedSample ((double)d);
            EXPECT_NEAR (l.line.read (d), precise, 1.0e-5f) << written << " written, delay " << d;
        }
    }
}

TEST (FractionalDelayLine, FourLaneReadIsTheFloatReadLaneForLane)
{
    // Lines of different sizes and fill states, read at delays that cross
    // the ring's start, land on whole samples, and lie in unwritten history.
    std::mt19937 random (3);
    std::uniform_real_distribution<float> signal (-1.0f, 1.0f);
    Line lines[4]{Line (17), Line (40), Line (64), Line (23)};
    const int writes[4]{100, 12, 64 + 5, 23};
    for (int k = 0; k < 4; ++k)
        for (int i = 0; i < writes[k]; ++i)
            lines[k].line.writeUnchecked (signal (random));

    const FractionalDelayLine* four[4]{&lines[0].line, &lines[1].line, &lines[2].line, &lines[3].line};
    const float delaySets[][4]{
        {2.0f, 3.5f, 4.25f, 1.0f},
        {16.5f, 11.0f, 60.75f, 22.5f},
        {0.0f, 39.9f, 5.0f, 7.125f},
        {8.33f, 20.0f, 63.5f, 0.5f},
    };
    for (const auto& delays : delaySets)
    {
        alignas (16) float lanes[4];
        _mm_store_ps (lanes, FractionalDelayLine::readFour (four, _mm_loadu_ps (delays)));
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ (lanes[k], lines[k].line.read (delays[k])) << "lane " << k << " delay " << delays[k];
    }
}

TEST (FractionalDelayLine, PairReadIsEachLinesFilledReadBitForBit)
{
    // Two filled lines of different lengths read side by side: each lane is
    // that line's readFilled, over random delays in and beyond the ring, the
    // ends of the interpolation range, whole delays and NaN.
    Line a (301), b (1024);
    std::mt19937 random (5);
    std::uniform_real_distribution<float> unit (-1.0f, 1.0f);
    for (int i = 0; i < 1500; ++i)
    {
        a.line.write (unit (random));
        b.line.write (unit (random));
    }
    ASSERT_TRUE (a.line.readsFilled() && b.line.readsFilled());

    std::uniform_real_distribution<double> delays (0.0, 1100.0);
    const double edges[]{0.0, 1.0, 3.0, 3.0000000001, 297.9999999, 298.0, 300.0, 301.0, 1e9, std::numeric_limits<double>::quiet_NaN()};
    int mismatches = 0;
    for (int k = 0; k < 4000; ++k)
    {
        const auto dA = k < 10 ? edges[k] : delays (random), dB = k < 10 ? edges[9 - k] : delays (random);
        alignas (16) float lanes[4];
        _mm_store_ps (lanes, FractionalDelayLine::readFilledPair (a.line, dA, b.line, dB));
        mismatches += lanes[0] != a.line.readFilled (dA) || lanes[1] != b.line.readFilled (dB);
        a.line.write (unit (random));
        b.line.write (unit (random));
    }
    EXPECT_EQ (mismatches, 0);
}

TEST (FractionalDelayLine, FloatReadsKeepTheFractionOnLongRings)
{
    // Far from the ring's start a float position has a coarse spacing (1/128
    // sample at 2^17, 1/16 at 2^20): a float read must still land where the
    // delay says, within float rounding of the double read, in the scalar
    // read and in the four-lane read, at fine and coarse fractions alike.
    std::mt19937 random (17);
    std::uniform_real_distribution<float> signal (-1.0f, 1.0f);
    for (const std::size_t size : {std::size_t { 1 } << 17, (std::size_t { 1 } << 20) + 6})
    {
        Line l (size);
        for (std::size_t i = 0; i < size + size - 100; ++i) // written round, the write position near the end
            l.line.writeUnchecked (signal (random));
        ASSERT_GT (l.line.writePosition, size / 2);

        std::uniform_real_distribution<float> fine (3.0f, 200.0f), anywhere (3.0f, (float)size - 8.0f);
        const FractionalDelayLine* four[4]{&l.line, &l.line, &l.line, &l.line};
        float worst = 0.0f, worstFour = 0.0f;
        for (int k = 0; k < 4000; ++k)
        {
            alignas (16) float delays[4];
            for (auto& d : delays)
                d = (k & 1) != 0 ? fine (random) : anywhere (random);
            alignas (16) float lanes[4];
            _mm_store_ps (lanes, FractionalDelayLine::readFour (four, _mm_load_ps (delays)));
            for (int lane = 0; lane < 4; ++lane)
            {
                const auto precise = l.line.readAttachedSample ((double)delays[lane]);
                worst = std::max (worst, std::abs (l.line.read (delays[lane]) - precise));
                worstFour = std::max (worstFour, std::abs (lanes[lane] - precise));
            }
        }
        // Lagrange weights of size about 1 on samples of size 1: a few float roundings.
        EXPECT_LT (worst, 2.0e-6f) << size;
        EXPECT_LT (worstFour, 2.0e-6f) << size;
    }
}
