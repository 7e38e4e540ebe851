#include "fx/effects/shared/CharacterLevelMatcher.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>

using marlume::fx::CharacterLevelMatcher;

TEST (CharacterLevelMatcher, AnUncolouredPairTakesTheFullProcessStepsExactly)
{
    // processUncoloured is process with the pair as its own reference: the
    // same outputs and the same state, sample for sample, from a fresh
    // matcher, after a louder coloured stretch (gain below 1, powers apart)
    // and across non-finite and out-of-range samples.
    const auto make = []
    {
        CharacterLevelMatcher m;
        m.powerCoefficient = 0.01f;
        m.fallCoefficient = 0.05f;
        m.riseCoefficient = 0.002f;
        m.reset();
        return m;
    };
    auto fast = make(), full = make();
    std::minstd_rand random (4);
    std::uniform_real_distribution<float> value (-2.0f, 2.0f);

    const auto expectSame = [&] (int i)
    {
        ASSERT_EQ (fast.referencePower, full.referencePower) << i;
        ASSERT_EQ (fast.colouredPower, full.colouredPower) << i;
        ASSERT_EQ (fast.gain, full.gain) << i;
    };
    for (int i = 0; i < 20000; ++i)
    {
        auto l = value (random), r = value (random);
        if (i >= 5000 && i < 6000)
        {
            // A coloured stretch, twice as loud as its reference.
            const auto a = fast.process (l, r, 2.0f * l, 2.0f * r);
            const auto b = full.process (l, r, 2.0f * l, 2.0f * r);
            ASSERT_EQ (a, b) << i;
            continue;
        }
        if (i % 4001 == 0)
            l = std::numeric_limits<float>::quiet_NaN();
        if (i % 5003 == 0)
            r = 100.0f;
        const auto a = fast.processUncoloured (l, r);
        const auto b = full.process (l, r, l, r);
        ASSERT_EQ (a, b) << i;
        expectSame (i);
    }
}

TEST (CharacterLevelMatcher, FourFramesAtOnceGiveTheSamplesAndStateOfFourFrameByFrame)
{
    // Stretches where the coloured pair is louder (the gain falls), quieter
    // (it rises back) and equal, at coefficients from slow to instant, with
    // NaN, infinities, values beyond the ±32 limit, denormals and silence;
    // the last coefficients overshoot, so the powers run away and restart.
    const std::array<std::array<float, 3>, 4> coefficients{{{0.01f, 0.05f, 0.002f}, {1.0f, 1.0f, 1.0f}, {1.0e-5f, 0.3f, 1.0e-4f}, {2.5f, 1.8f, 0.002f}}};
    for (const auto& [power, fall, rise] : coefficients)
    {
        CharacterLevelMatcher four, one;
        for (auto* m : {&four, &one})
        {
            m->powerCoefficient = power;
            m->fallCoefficient = fall;
            m->riseCoefficient = rise;
            m->reset();
        }
        std::minstd_rand random (9);
        std::uniform_real_distribution<float> value (-2.0f, 2.0f);
        const auto special = [] (int i, float x)
        {
            constexpr auto inf = std::numeric_limits<float>::infinity();
            switch (i % 97)
            {
                case 5: return std::numeric_limits<float>::quiet_NaN();
                case 17: return inf;
                case 29: return -inf;
                case 41: return 1.0e30f;
                case 53: return 1.0e-40f;
                default: return (i / 512) % 5 == 4 ? 0.0f : x;
            }
        };
        for (int i = 0; i < 16384; i += 4)
        {
            alignas (16) float in[4][4], out[4][4];
            const auto colour = std::array<float, 4>{1.0f, 2.5f, 0.4f, 2.5f}[(size_t)((i / 1024) % 4)];
            for (int k = 0; k < 4; ++k)
            {
                in[0][k] = special (i + k, value (random));
                in[1][k] = value (random);
                in[2][k] = special (i + k + 3, colour * in[0][k]);
                in[3][k] = colour * in[1][k];
            }
            auto left = _mm_load_ps (in[2]), right = _mm_load_ps (in[3]);
            four.processFour (_mm_load_ps (in[0]), _mm_load_ps (in[1]), left, right);
            _mm_store_ps (out[0], left);
            _mm_store_ps (out[1], right);
            for (int k = 0; k < 4; ++k)
            {
                const auto [l, r] = one.process (in[0][k], in[1][k], in[2][k], in[3][k]);
                ASSERT_EQ (std::bit_cast<std::uint32_t> (out[0][k]), std::bit_cast<std::uint32_t> (l)) << i + k;
                ASSERT_EQ (std::bit_cast<std::uint32_t> (out[1][k]), std::bit_cast<std::uint32_t> (r)) << i + k;
            }
            ASSERT_EQ (four.referencePower, one.referencePower) << i;
            ASSERT_EQ (four.colouredPower, one.colouredPower) << i;
            ASSERT_EQ (four.gain, one.gain) << i;
        }
        if (power <= 1.0f)
        {
            EXPECT_LT (one.gain, 1.0f); // the last stretch was louder: the gain is working
        }
    }
}

TEST (CharacterLevelMatcher, TheGainComesBackToUnityAfterALouderStretch)
{
    // The slow rise (300 ms) in float stalls short of 1 where a step no
    // longer moves it; the gain must still land on 1, and the uncoloured
    // shortcut (gain 1, powers equal) must come back, at any rate.
    for (const auto rate : {22050.0, 48000.0, 192000.0, 384000.0})
    {
        CharacterLevelMatcher m;
        m.powerCoefficient = (float)(1.0 - std::exp (-1.0 / (0.02 * rate)));
        m.fallCoefficient = (float)(1.0 - std::exp (-1.0 / (0.003 * rate)));
        m.riseCoefficient = (float)(1.0 - std::exp (-1.0 / (0.3 * rate)));
        m.reset();
        const auto seconds = [rate] (double s) { return (int)(s * rate); };
        for (int i = 0; i < seconds (0.1); ++i)
            m.process (0.1f, 0.1f, 0.5f, 0.5f);
        EXPECT_LT (m.gain, 0.5f) << rate;
        for (int i = 0; i < seconds (6.0); ++i)
            m.process (0.1f, 0.1f, 0.1f, 0.1f);
        EXPECT_EQ (m.gain, 1.0f) << rate;
    }
}
