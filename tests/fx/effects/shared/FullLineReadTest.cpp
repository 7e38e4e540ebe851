/*
 * Compares a faster read of a fractional delay line with the line's own read: equal within
 * rounding where the ring is full and the delay in range, and exactly equal where the fast read
 * has to fall back.
 */
#include "fx/effects/shared/FullLineRead.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

using marlume::fx::FractionalDelayLine;
using marlume::fx::FullLineRead;

namespace
{
struct Line
{
    // The line works in this buffer, so it must not be resized after attach.
    std::vector<float> storage;
    FractionalDelayLine line;

    explicit Line (std::uint64_t size) : storage ((std::size_t)size, 0.0f) { line.attach (storage.data(), size, (double)size - 3.0); }
};
} // namespace

TEST (FullLineRead, ReadsAsTheLinesOwnReadWithinRounding)
{
    std::mt19937 random (7);
    std::uniform_real_distribution<float> signal (-1.0f, 1.0f);
    Line filled (37);
    for (int i = 0; i < 37 * 5 + 11; ++i) // round the ring several times, stop off its start
        filled.line.write (signal (random));
    // Unless the ring is full, the loop below would only compare the fallback with itself.
    ASSERT_EQ (filled.line.validCount, filled.line.size);

    std::uniform_real_distribution<double> delays (3.0, 34.0);
    for (int k = 0; k < 2000; ++k)
    {
        // The first 32 delays are 3 to 34, the whole numbers up to the attached maximum of 37 - 3.
        const auto d = k < 32 ? 3.0 + k : delays (random); // whole delays too, where the fraction is 0
        const auto general = filled.line.readAttachedSample (d);
        EXPECT_NEAR (FullLineRead::read (filled.line, d), general, 2.0e-7f * std::max (1.0f, std::abs (general))) << d;
    }
}

TEST (FullLineRead, TakesTheLinesOwnReadWhereTheLineCannotBeReadStraight)
{
    // Still filling: unwritten taps read as silence.
    Line filling (64);
    for (int i = 1; i <= 10; ++i)
        filling.line.write ((float)i);
    // With ten samples written, 12 and 40 reach into the unwritten part.
    for (const auto d : {3.0, 8.5, 9.75, 12.0, 40.0})
        EXPECT_EQ (FullLineRead::read (filling.line, d), filling.line.readAttachedSample (d)) << d;

    // Full, with delays beyond one ring or not a number.
    Line full (16);
    for (int i = 1; i <= 40; ++i)
        full.line.write ((float)i);
    // EXPECT_EQ fails on NaN, so the NaN delay must also give an ordinary number.
    for (const auto d : {-5.0, 17.5, 40.25, std::numeric_limits<double>::quiet_NaN()})
        EXPECT_EQ (FullLineRead::read (full.line, d), full.line.readAttachedSample (d)) << d;

    FractionalDelayLine detached;
    EXPECT_EQ (FullLineRead::read (detached, 5.0), 0.0f);
}
