#include "common/FractionalDelayLine.h"
#include "fx/effects/micro_grain/MicroGrainAlgorithmTransition.h"
#include "fx/effects/micro_grain/MicroGrainFamilyLifecycle.h"
#include "fx/effects/micro_grain/MicroGrainOutputMixer.h"
#include "fx/effects/micro_grain/MicroGrainPitchModulator.h"
#include "tests/fx/effects/micro_grain/MicroGrainStageBlocks.h"

#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

using namespace marlume::fx;

TEST (MicroGrainAlgorithmTransition, AFamilyChangeIsAnEqualPowerFadeOf160ms)
{
    MicroGrainAlgorithmTransition transition;
    transition.prepare (48000.0);
    transition.snapTo (1);
    transition.startFadeTo (2);
    EXPECT_EQ (transition.getStepsRemaining(), 7680);

    MicroGrainAlgorithmTransition::Gains g{};
    for (int step = 1; step <= 3840; ++step)
        g = transition.getNextGains();
    EXPECT_NEAR (g[1], 1.0f / std::sqrt (2.0f), 1.0e-4f);
    EXPECT_NEAR (g[2], 1.0f / std::sqrt (2.0f), 1.0e-4f);
    EXPECT_EQ (g[0], 0.0f);

    for (int step = 3841; step <= 7680; ++step)
        g = transition.getNextGains();
    EXPECT_EQ (transition.getStepsRemaining(), 0);
    EXPECT_EQ (g, (MicroGrainAlgorithmTransition::Gains{0.0f, 0.0f, 1.0f, 0.0f}));

    // A fade back halfway through starts from the current linear gains; gains
    // that pass through zero power hand out the current family alone.
    transition.startFadeTo (1);
    for (int step = 0; step < 3840; ++step)
        g = transition.getNextGains();
    EXPECT_NEAR (g[1] * g[1] + g[2] * g[2], 1.0f, 1.0e-5f);
}

TEST (MicroGrainFamilyLifecycle, SelectedGainedAndStillActiveFamiliesRender)
{
    MicroGrainFamilyLifecycle lifecycle;
    lifecycle.selectedFamily = 2;
    const auto plan = lifecycle.makeRenderPlan ({0.0f, 0.5f, 0.0f, 0.0f}, {false, false, false, true});
    EXPECT_EQ (plan, (std::array<bool, 4>{false, true, true, true}));
}

TEST (MicroGrainOutputMixer, MixLawDuckDcBlockerAndSoftLimit)
{
    const auto nan = std::numeric_limits<float>::quiet_NaN();
    struct Case
    {
        const char* what;
        float mix, dryGain;
        bool bypassed;
        MicroGrainStereoFrame dry, wet, expected;
    };
    const auto r = std::sqrt (0.5f);
    const Case cases[] = {
        {"mix 0: dry, soft-limited", 0.0f, 1.0f, false, {0.5f, 6.0f}, {3.0f, 3.0f}, {0.5f, 4.0f + std::tanh (2.0f)}},
        {"mix 1: the wet signal", 1.0f, 1.0f, false, {0.5f, 0.5f}, {0.25f, -0.75f}, {0.25f, -0.75f}},
        {"mix 1: wet 10 limited", 1.0f, 1.0f, false, {0.0f, 0.0f}, {10.0f, 10.0f}, {4.0f + std::tanh (6.0f), 4.0f + std::tanh (6.0f)}},
        {"glitch interrupt at mix 0.5", 0.5f, 0.0f, false, {1.0f, -1.0f}, {0.5f, 0.5f}, {r * 0.5f + 0.5f * r, -r * 0.5f + 0.5f * r}},
        {"bypassed: dry sanitised, unlimited", 1.0f, 0.0f, true, {6.0f, nan}, {1.0f, 1.0f}, {6.0f, 0.0f}},
        {"non-finite wet and dry gain", 1.0f, nan, false, {0.0f, 0.0f}, {nan, 0.5f}, {0.0f, 0.5f}},
    };
    for (const auto& c : cases)
    {
        MicroGrainOutputMixer mixer;
        mixer.prepare (48000.0);
        mixer.setMix (c.mix);
        for (int i = 0; i < 720; ++i) // past the 15 ms ramp, wet blocker kept fresh
            mixer.processSample ({}, {}, 1.0f, false);
        const auto out = mixer.processSample (c.dry, c.wet, c.dryGain, c.bypassed);
        EXPECT_NEAR (out.left, c.expected.left, 1.0e-5f) << c.what;
        EXPECT_NEAR (out.right, c.expected.right, 1.0e-5f) << c.what;
    }

    // A constant wet offset decays through the blocker's 0.9975 pole.
    MicroGrainOutputMixer mixer;
    mixer.prepare (48000.0);
    mixer.setMix (1.0f);
    MicroGrainStereoFrame out{};
    for (int i = 0; i < 720; ++i)
        mixer.processSample ({}, {}, 1.0f, false);
    for (int i = 0; i <= 2000; ++i)
        out = mixer.processSample ({}, {1.0f, 1.0f}, 1.0f, false);
    EXPECT_NEAR (out.left, std::pow (0.9975f, 2000.0f), 1.0e-3f);
}

TEST (MicroGrainOutputMixer, ASettledRunGivesTheSamplesOfSampleBySampleMixing)
{
    // Runs of every length up to a few groups of four (and past the run's
    // internal chunk) against processSample at three mixes: dry and wet
    // frames beyond the ±16 limit, non-finite, denormal and -0; dry gains
    // outside 0..1 and non-finite; sums past the ±4 limit on one side of a
    // group; a wet signal the blocker flushes below 1e-30.
    const auto nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const auto tiny = std::numeric_limits<float>::denorm_min();
    const float values[]{0.3f, -0.7f, 20.0f, nan, -inf, 5.5f, tiny, -0.0f, 1.0e-31f, -3.9f, inf, 0.9f, -18.0f, 2.5f};
    const float gains[]{1.0f, 0.25f, nan, -0.5f, 3.0f, -0.0f, 0.0f, inf};

    // Both as the effect runs them (denormals flushed and read as 0) and
    // with the default state; the state comes back however the test ends.
    struct ControlState
    {
        const unsigned int saved = _mm_getcsr();
        ~ControlState() { _mm_setcsr (saved); }
    } controlState;
    // The run in both encodings (the baseline one, and AVX's where the processor has it).
    for (const bool vex : {false, true})
    {
        for (const auto& [flushing, mix] : {std::pair{true, 0.0f}, std::pair{true, 0.6f}, std::pair{true, 1.0f}, std::pair{false, 0.6f}})
        {
            _mm_setcsr (flushing ? controlState.saved | 0x8040u : controlState.saved);
            MicroGrainOutputMixer run, single;
            for (auto* m : {&run, &single})
            {
                m->prepare (48000.0);
                m->setVexRunsForTesting (vex);
                m->setMix (mix);
                for (int i = 0; i < 720; ++i)
                    m->processSample ({}, {}, 1.0f, false);
                ASSERT_TRUE (m->isSettled());
            }

            std::size_t sample = 0;
            for (const std::size_t count : {1u, 2u, 3u, 4u, 5u, 7u, 8u, 13u, 64u, 67u, 130u})
            {
                std::vector<float> left (count), right (count), dryGains (count);
                std::vector<MicroGrainStereoFrame> wet (count);
                for (std::size_t j = 0; j < count; ++j, ++sample)
                {
                    const auto at = [&] (std::size_t k) { return values[(sample * 7 + k) % std::size (values)]; };
                    // Stretches of wet specks on silence, which the blocker (at rest at first) flushes.
                    const bool quiet = (sample / 40) % 3 == 0;
                    const auto speck = sample % 2 == 0 ? 1.0e-31f : -2.0e-31f;
                    left[j] = quiet ? 0.0f : at (0);
                    right[j] = quiet ? 0.0f : at (3);
                    wet[j] = quiet ? MicroGrainStereoFrame{speck, -speck} : MicroGrainStereoFrame{at (5), at (9)};
                    dryGains[j] = quiet ? 1.0f : gains[(sample * 3) % std::size (gains)];
                }

                std::vector<float> expectedLeft (count), expectedRight (count);
                for (std::size_t j = 0; j < count; ++j)
                {
                    const auto out = single.processSample ({left[j], right[j]}, wet[j], dryGains[j], false);
                    expectedLeft[j] = out.left;
                    expectedRight[j] = out.right;
                }
                run.processSettledRun (left.data(), right.data(), wet.data(), dryGains.data(), count);
                ASSERT_EQ (0, std::memcmp (left.data(), expectedLeft.data(), count * sizeof (float))) << flushing << " " << mix << " " << count << " " << vex;
                ASSERT_EQ (0, std::memcmp (right.data(), expectedRight.data(), count * sizeof (float))) << flushing << " " << mix << " " << count << " " << vex;
                ASSERT_EQ (run.getWetEnergy(), single.getWetEnergy()) << flushing << " " << mix << " " << count << " " << vex;
            }
            EXPECT_GT (run.getWetEnergy(), 0.0);

            // The blocker's state and the last wet input carry on alike.
            const auto a = run.processSample ({0.1f, 0.1f}, {0.4f, -0.4f}, 1.0f, false);
            const auto b = single.processSample ({0.1f, 0.1f}, {0.4f, -0.4f}, 1.0f, false);
            EXPECT_EQ (0, std::memcmp (&a, &b, sizeof (a))) << mix;
        }
    }
}

namespace
{
/** Instantaneous frequency range (Hz) of a signal from its upward zero crossings. */
std::pair<double, double> frequencyRange (const std::vector<float>& x, double rate)
{
    double lowest = 1.0e9, highest = 0.0, previous = -1.0;
    for (size_t i = 1; i < x.size(); ++i)
        if (x[i - 1] < 0.0f && x[i] >= 0.0f)
        {
            const auto crossing = (double)(i - 1) + x[i - 1] / (x[i - 1] - x[i]);
            if (previous >= 0.0)
            {
                const auto hz = rate / (crossing - previous);
                lowest = std::min (lowest, hz);
                highest = std::max (highest, hz);
            }
            previous = crossing;
        }
    return {lowest, highest};
}
} // namespace

TEST (MicroGrainPitchModulator, SweepsPitchByTheDelayRateAndPassesAtDepthZero)
{
    constexpr double rate = 48000.0;
    MicroGrainPitchModulator modulator;
    modulator.prepare (rate);
    EXPECT_EQ (modulator.getMaximumDelaySamples(), std::ceil (0.03 * rate) + 4.0);

    // Depth 0: the input passes, sanitised, and the lines fill.
    std::vector<float> input;
    for (int i = 0; i < 48000 * 3; ++i)
        input.push_back ((float)std::sin (2.0 * 3.141592653589793 * 1000.0 * i / rate) * 0.5f);
    for (int i = 0; i < 4800; ++i)
    {
        const auto out = modulator.processSample ({input[(size_t)i], input[(size_t)i]});
        ASSERT_EQ (out.left, input[(size_t)i]);
    }
    EXPECT_EQ (modulator.processSample ({std::nanf (""), 40.0f}).right, 16.0f);

    // Full depth at 1 Hz: the delay swings +-12 ms, so the pitch moves by
    // +-0.012 * 2 pi * 1 Hz = +-7.5 % once the depth ramp is done; the slow
    // drift (+-0.8 ms) adds up to about 2.7 % on top at its fastest.
    modulator.setParameters (1.0f, 1.0f);
    std::vector<float> out;
    for (size_t i = 4801; i < input.size(); ++i)
        out.push_back (modulator.processSample ({input[i], input[i]}).left);
    const std::vector<float> settled (out.begin() + 9600, out.end());
    const auto [lowest, highest] = frequencyRange (settled, rate);
    EXPECT_GT (highest / 1000.0 - 1.0, 0.0754 - 0.03);
    EXPECT_LT (highest / 1000.0 - 1.0, 0.0754 + 0.03);
    EXPECT_GT (1.0 - lowest / 1000.0, 0.0754 - 0.03);
    EXPECT_LT (1.0 - lowest / 1000.0, 0.0754 + 0.03);
}

TEST (MicroGrainPitchModulator, ABlockGivesTheSamplesOfOneSampleAtATime)
{
    // Depth at rest on 0 (the pass-through block, in both encodings) with
    // the rate moving, a ramp into depth and back to 0, hostile input,
    // blocks of 1 to 4,096.
    for (const bool vex : {false, true})
    {
        for (const auto rate : {22050.0, 48000.0, 384000.0})
        {
            MicroGrainPitchModulator one, block;
            one.prepare (rate);
            block.prepare (rate);
            block.setVexRunsForTesting (vex);
            std::mt19937 random (99);
            std::size_t counter = 0;
            for (std::size_t b = 0; b < 70; ++b)
            {
                const auto n = marlume::test::stageBlockSizes[b % std::size (marlume::test::stageBlockSizes)];
                const auto depth = b >= 20 && b < 30 ? 0.6f : b >= 50 && b < 53 ? 1.0f : 0.0f;
                const auto speed = b % 9 == 0 ? 6.0f : b % 4 == 0 ? std::numeric_limits<float>::quiet_NaN() : 0.3f;
                one.setParameters (speed, depth);
                block.setParameters (speed, depth);
                ASSERT_TRUE (marlume::test::blockGivesTheSamples (one, block, marlume::test::hostileStretch (random, n, counter))) << rate << " Hz, block " << b << ", vex " << vex;
                ASSERT_EQ (one.getLevel(), block.getLevel()) << rate << " Hz, block " << b << ", vex " << vex;
                ASSERT_EQ (one.getDrift(), block.getDrift()) << rate << " Hz, block " << b << ", vex " << vex;
            }
        }
    }
}

TEST (MicroGrainPitchModulator, PairReadIsEachLinesOwnReadBitForBit)
{
    // Lines still filling, full lines, a stored NaN, delays across the ring's
    // wrap, at its ends, beyond it and not finite.
    std::vector<float> leftBuffer (40), rightBuffer (40);
    FractionalDelayLine left, right;
    left.attach (leftBuffer.data(), leftBuffer.size(), 36.0);
    right.attach (rightBuffer.data(), rightBuffer.size(), 36.0);
    std::uint32_t noise = 5;
    const auto next = [&noise]
    {
        noise = noise * 1664525u + 1013904223u;
        return (float)(noise >> 8) / 8388608.0f - 1.0f;
    };
    const double delays[]{3.0, 3.25, 17.5, 36.0, 39.999, 40.0, 41.5, 80.7, -2.0, 0.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()};
    for (int i = 0; i < 200; ++i)
    {
        left.write (next());
        right.write (next());
        if (i == 120)
            leftBuffer[7] = std::numeric_limits<float>::quiet_NaN();
        if (i == 160)
            leftBuffer[7] = 0.25f;
        for (const auto a : delays)
            for (const auto b : {3.5 + 0.01 * i, 20.0, 38.75})
            {
                float pairLeft, pairRight;
                MicroGrainPitchModulator::readPair (left, right, a, b, pairLeft, pairRight);
                const auto expectedLeft = left.readAttachedSample (a), expectedRight = right.readAttachedSample (b);
                ASSERT_EQ (std::memcmp (&pairLeft, &expectedLeft, sizeof (float)), 0) << i << ", " << a;
                ASSERT_EQ (std::memcmp (&pairRight, &expectedRight, sizeof (float)), 0) << i << ", " << b;
            }
    }
}
