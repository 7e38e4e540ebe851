#include "dsp/synth/OutputOffsetBlocker.h"
#include "synth/filter/AnalogDcBlocker.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

using namespace marlume;

namespace
{
/** One channel's test signal: first stretches around the blocker's 1e-25
    floor and silence with negative zeros (from rest, so the outputs reach
    the floor), then loud noise with an offset among them, with non-finite
    and extreme samples throughout. */
std::vector<float> signal (int length, unsigned seed)
{
    std::minstd_rand random (seed);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
    std::vector<float> x ((size_t)length);
    for (int i = 0; i < length; ++i)
    {
        const auto part = i < 9000 ? (i / 1500) % 3 + 1 : (i / 1500) % 5;
        auto& v = x[(size_t)i];
        if (part == 0)
            v = 0.4f + 0.6f * noise (random);
        else if (part == 1)
            v = 3.0e-25f * noise (random);
        else if (part == 2)
            v = (i % 3 == 0) ? -0.0f : 0.0f;
        else if (part == 3)
            v = 1.0e-26f * noise (random);
        else
            v = noise (random);
        if (i % 977 == 5 && i > 2000)
            v = std::numeric_limits<float>::quiet_NaN();
        if (i % 1201 == 9 && i > 9000)
            v = (i % 2 == 0 ? 1.0f : -1.0f) * std::numeric_limits<float>::infinity();
        if (i % 4999 == 17 && i > 9000)
            v = (i % 2 == 0 ? 1.0f : -1.0f) * FLT_MAX;
    }
    return x;
}

bool sameBits (float a, float b)
{
    return std::memcmp (&a, &b, sizeof a) == 0;
}
} // namespace

TEST (OutputOffsetBlocker, BlocksGiveTheSampleBlockersBitsOnEveryChannel)
{
    // Against the analog path's blocker sample by sample (a non-finite input
    // taken as 0), in blocks around the stretch length, stereo and mono, at
    // two rates.
    constexpr int length = 30000;
    for (const auto rate : {44100.0, 384000.0})
        for (const auto stereo : {true, false})
        {
            auto left = signal (length, 3), right = signal (length, 4);
            const auto inputLeft = left, inputRight = right;

            dsp::OutputOffsetBlocker blocks;
            blocks.reset (rate);
            const int sizes[]{1, 255, 256, 257, 4096, 3, 512};
            for (int start = 0, b = 0; start < length; ++b)
            {
                const auto n = std::min (sizes[b % 7], length - start);
                blocks.process (left.data() + start, stereo ? right.data() + start : nullptr, n);
                start += n;
            }

            synth::analog::AnalogDcBlocker reference;
            reference.reset (rate);
            int floored = 0;
            for (int i = 0; i < length; ++i)
            {
                const auto clean = [] (float x) { return std::isfinite (x) ? x : 0.0f; };
                const auto l = reference.processSample (0, clean (inputLeft[(size_t)i]));
                const auto r = reference.processSample (1, clean (inputRight[(size_t)i]));
                floored += l == 0.0f && inputLeft[(size_t)i] != 0.0f;
                ASSERT_TRUE (sameBits (left[(size_t)i], l)) << "left " << i << ": " << left[(size_t)i] << " against " << l;
                if (stereo)
                    ASSERT_TRUE (sameBits (right[(size_t)i], r)) << "right " << i << ": " << right[(size_t)i] << " against " << r;
                else
                    ASSERT_TRUE (sameBits (right[(size_t)i], inputRight[(size_t)i]) || std::isnan (right[(size_t)i])) << "right " << i;
            }
            EXPECT_GT (floored, 100) << "the floor was never reached";
        }
}
