/*
 * Holds the conditioner's block processing to a plain per-sample model, bit for bit. For each pair
 * of rate and block size the test builds a stereo signal, runs one model per channel over a copy
 * of it, sends the original through processStereo in blocks, in place, and compares the two. One
 * conditioner serves all the blocks of a run, so a filter state lost between calls shows up as a
 * mismatch.
 */
#include "fx/effects/shimmer/ShimmerInputConditioner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

using marlume::fx::ShimmerInputConditioner;

namespace
{
/** The conditioner's steps for one channel, sample by sample, with the
    coefficients designed as the conditioner designs them. */
struct ConditionerModel
{
    // An aggregate: design fills the five coefficients in this order and the two states start at
    // zero.
    struct Biquad
    {
        float b0, b1, b2, a1, a2, s1 = 0.0f, s2 = 0.0f;

        float process (float x)
        {
            const auto y = b0 * x + s1;
            // s1 needs the s2 of the previous sample, so s2 may be overwritten only after this
            // line.
            s1 = b1 * x - a1 * y + s2;
            s2 = b2 * x - a2 * y;
            return y;
        }
    };

    explicit ConditionerModel (double rate)
    {
        constexpr double twoPi = 6.283185307179586;
        const auto r = std::max (1.0, rate);
        // One-pole DC blocker at 8 Hz; at 48,000 the pole is exp (-0.001047), about 0.99895.
        pole = (float)std::exp (-twoPi * 8.0 / r);
        const auto design = [r] (double hz, bool high)
        {
            const auto w = twoPi * hz / r;
            const auto cosW = std::cos (w);
            // sin w / (2Q) with Q = 1 / sqrt 2, the Butterworth response.
            const auto alpha = std::sin (w) / std::sqrt (2.0);
            const auto a0 = 1.0 + alpha;
            const auto edge = high ? (1.0 + cosW) * 0.5 : (1.0 - cosW) * 0.5;
            return Biquad{(float)(edge / a0), (float)((high ? -2.0 : 2.0) * edge / a0), (float)(edge / a0), (float)(-2.0 * cosW / a0),
                          (float)((1.0 - alpha) / a0)};
        };
        highPass = design (std::min (0.2 * r, 90.0), true);
        // The cap follows low rates: 22,050 gives 9,922.5 Hz, below Nyquist, while 48,000 and
        // 384,000 use 19,000.
        lowPass = design (std::min (0.45 * r, 19000.0), false);
    }

    float process (float input)
    {
        const auto x = input * 0.84f;
        const auto y = pole * dcOutput + x - dcInput;
        dcInput = x;
        // A NaN fails the comparison and stays in dcOutput, so one bad sample makes every later
        // output of that channel NaN.
        dcOutput = std::abs (y) < 1.0e-30f ? 0.0f : y;
        return lowPass.process (highPass.process (dcOutput));
    }

    Biquad highPass{}, lowPass{};
    float pole = 0.0f, dcInput = 0.0f, dcOutput = 0.0f;
};

// NaNs match whatever their bits; anything else must match in every bit, so 0 and -0 differ.
bool sameSample (float a, float b)
{
    return (std::isnan (a) && std::isnan (b)) || std::memcmp (&a, &b, sizeof a) == 0;
}
} // namespace

TEST (ShimmerInputConditioner, BlocksGiveEachChannelsSamplesStepByStep)
{
    // Blocks of 1, 2, 3, 5 and 4,096 frames (the first and last frames of a
    // block take their own steps, the frames between them go four at a time
    // and then one by one), rates at both ends, and noise with loud,
    // denormal and non-finite samples; the states carry across blocks.
    for (const auto rate : {22050.0, 48000.0, 384000.0})
        for (const auto blockSize : {1, 2, 3, 5, 4096})
        {
            const auto frames = 9000;
            ShimmerInputConditioner conditioner;
            conditioner.prepare (rate);
            ConditionerModel modelLeft (rate), modelRight (rate);

            std::mt19937 random (23);
            std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
            std::vector<float> left ((size_t)frames), right ((size_t)frames);
            for (int i = 0; i < frames; ++i)
            {
                left[(size_t)i] = noise (random);
                right[(size_t)i] = i > 6000 ? 1.0e-40f * noise (random) : noise (random);
            }
            left[1000] = 32.0f;
            right[1001] = -32.0f;
            // The infinity and the NaN come late because each turns the rest of its channel to
            // NaN; the frames before them still compare real numbers.
            left[7000] = std::numeric_limits<float>::infinity();
            right[8000] = std::numeric_limits<float>::quiet_NaN();

            auto expectedLeft = left, expectedRight = right;
            for (int i = 0; i < frames; ++i)
            {
                expectedLeft[(size_t)i] = modelLeft.process (expectedLeft[(size_t)i]);
                expectedRight[(size_t)i] = modelRight.process (expectedRight[(size_t)i]);
            }
            for (int start = 0; start < frames; start += blockSize)
                conditioner.processStereo (left.data() + start, right.data() + start, std::min (blockSize, frames - start));

            for (int i = 0; i < frames; ++i)
                ASSERT_TRUE (sameSample (left[(size_t)i], expectedLeft[(size_t)i]) && sameSample (right[(size_t)i], expectedRight[(size_t)i]))
                    << "rate " << rate << ", block " << blockSize << ", frame " << i << ": " << left[(size_t)i] << " / " << expectedLeft[(size_t)i] << ", "
                    << right[(size_t)i] << " / " << expectedRight[(size_t)i];
        }
}
