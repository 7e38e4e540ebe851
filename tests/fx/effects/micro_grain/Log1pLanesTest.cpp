#include "fx/effects/micro_grain/Log1pLanes.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <thread>
#include <vector>

namespace
{
using marlume::fx::Log1pLanes;

std::uint32_t bitsOf (float x)
{
    std::uint32_t b;
    std::memcpy (&b, &x, sizeof b);
    return b;
}

float floatOf (std::uint32_t b)
{
    float x;
    std::memcpy (&x, &b, sizeof x);
    return x;
}

/** Runs the bit patterns [first, last) through the lanes in runs of an odd
    length (so the scalar tail is crossed too) and returns the first pattern
    whose result differs from the library's in any bit, or `last`. */
std::uint64_t firstMismatch (std::uint64_t first, std::uint64_t last, std::uint64_t stride)
{
    constexpr int run = 1023;
    std::vector<float> in (run), out (run);
    for (std::uint64_t b = first; b < last;)
    {
        int count = 0;
        for (; count < run && b < last; ++count, b += stride)
            in[(std::size_t)count] = floatOf ((std::uint32_t)b);
        Log1pLanes::ofRun (in.data(), out.data(), count);
        for (int i = 0; i < count; ++i)
            if (bitsOf (out[(std::size_t)i]) != bitsOf (std::log1p (in[(std::size_t)i])))
                return bitsOf (in[(std::size_t)i]);
    }
    return last;
}
} // namespace

TEST (Log1pLanes, EveryFloatFromZeroTo512GivesTheLibraryValueBitForBit)
{
    // The onset flux takes log1p of 24 x bin magnitudes, which the clamped
    // input keeps below 400: every float of that range, exhaustively (denormals,
    // the tiny-argument paths and each power of two among them).
    // Four threads take a quarter of the range each.
    const auto limit = (std::uint64_t)bitsOf (512.0f);
    constexpr std::uint64_t parts = 4;
    std::array<std::uint64_t, parts> mismatches{};
    std::vector<std::thread> threads;
    for (std::uint64_t p = 0; p < parts; ++p)
        threads.emplace_back ([&, p] {
            const auto last = limit * (p + 1) / parts;
            const auto found = firstMismatch (limit * p / parts, last, 1);
            mismatches[p] = found == last ? limit : found;
        });
    for (auto& thread : threads)
        thread.join();
    for (const auto mismatch : mismatches)
        EXPECT_EQ (mismatch, limit) << "x = " << floatOf ((std::uint32_t)mismatch);
}

TEST (Log1pLanes, InputsOutsideTheCommonRangeStillGiveTheLibraryValue)
{
    // A sweep of all bit patterns (negative, beyond 2^24, non-finite) and
    // the special values mixed into full vectors with ordinary ones.
    const std::uint64_t end = 1ull << 32;
    const auto mismatch = firstMismatch (1, end, 997);
    EXPECT_EQ (mismatch, end) << "x = " << floatOf ((std::uint32_t)mismatch);

    const float specials[]{-0.0f, -1.0f, -0.5f, -2.0f, 1.0f, 3.0f, 7.0f, 16777216.0f, 3.0e38f,
                           std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                           std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::denorm_min()};
    for (const float special : specials)
    {
        alignas (16) float in[4]{0.3f, special, 5.0f, special}, out[4];
        Log1pLanes::ofRun (in, out, 4);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ (bitsOf (out[i]), bitsOf (std::log1p (in[i]))) << in[i];
    }
}
