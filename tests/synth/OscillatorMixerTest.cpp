/*
 * Tests a mixer that turns its parameters into one control frame per sample (two oscillator gains,
 * a drive gain and an output gain) and applies that frame to a pair of stereo buses through a soft
 * saturator. The tests pull a frame first and then hand it to the bus processing, which is the
 * order a renderer needs. They cover the gain law, the saturation curve, ramp lengths, the
 * handling of bad values, and freedom from allocations and locks while rendering.
 */
#include "synth/OscillatorMixer.h"

#include "support/AllocationCounter.h"
#include "support/LockCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

namespace marlume::synth::test
{
namespace
{
// The arguments are ordered by how often the tests vary them; the structure itself starts with the
// two levels, so the order changes below.
OscillatorMixerParameters mixer (float balance = 0.0f, float driveDb = 0.0f, float output = 0.85f, float level1 = 1.0f,
                                 float level2 = 1.0f)
{
    return {level1, level2, balance, driveDb, output};
}

// Parameters set before prepare hold from the first frame on. Set after it, they are reached by
// ramps, which the ramp test relies on.
OscillatorMixer preparedWith (const OscillatorMixerParameters& p, double rate = 48000.0)
{
    OscillatorMixer m;
    m.setParameters (p);
    m.prepare (rate);
    return m;
}
} // namespace

TEST (OscillatorMixer, BalanceIsEqualPower)
{
    struct Case
    {
        float balance, gain1, gain2;
    };

    for (const auto c : {Case{-1.0f, 1.0f, 0.0f}, Case{0.0f, 0.70710677f, 0.70710677f}, Case{1.0f, 0.0f, 1.0f}})
    {
        auto m = preparedWith (mixer (c.balance));
        const auto frame = m.getNextControlFrame();
        // The tolerance lets through the 6e-17 that a double cosine leaves at π / 2, but not the
        // 4e-8 of a float one.
        EXPECT_NEAR (frame.vco1Gain, c.gain1, 1e-12) << c.balance;
        EXPECT_NEAR (frame.vco2Gain, c.gain2, 1e-12) << c.balance;
    }

    auto m = preparedWith (mixer (0.0f, 0.0f, 0.85f, 0.5f, 0.25f));
    const auto frame = m.getNextControlFrame();
    // Level and balance multiply: 0.7071 × 0.5 = 0.3536 for the first oscillator.
    EXPECT_EQ (frame.vco1Gain, 0.70710677f * 0.5f);
    EXPECT_EQ (frame.vco2Gain, 0.70710677f * 0.25f);
}

TEST (OscillatorMixer, SaturationFollowsTanhAndLimits)
{
    for (float u = -4.99f; u < 5.0f; u += 0.01f)
        ASSERT_NEAR (OscillatorMixer::saturate (u), std::tanh (u), 1.1e-4f) << u; // worst near ±5

    // From 5 on the curve is exactly 1. True tanh (5) is 0.99991, so the jump of about 9e-5 stays
    // inside the tolerance used above.
    EXPECT_EQ (OscillatorMixer::saturate (5.0f), 1.0f);
    EXPECT_EQ (OscillatorMixer::saturate (-7.0f), -1.0f);
    EXPECT_EQ (OscillatorMixer::saturate (std::numeric_limits<float>::infinity()), 1.0f);
    EXPECT_EQ (OscillatorMixer::saturate (std::numeric_limits<float>::quiet_NaN()), 0.0f);

    // A bus of 6 at 24 dB drive gives exactly the output gain (0.85 by default).
    auto m = preparedWith (mixer (0.0f, 24.0f));
    const auto frame = m.getNextControlFrame();
    EXPECT_EQ (frame.outputGain, 0.85f);
    // 24 dB is a gain of 15.85, so 6 becomes about 95, far past the limit of 5, and only the sign
    // and the output gain remain.
    const auto [a, b] = m.processBusPair ({6.0f, -6.0f}, {6.0f, 6.0f}, frame);
    EXPECT_EQ (a.left, 0.85f);
    EXPECT_EQ (a.right, -0.85f);
    EXPECT_EQ (b.left, 0.85f);
    EXPECT_EQ (b.right, 0.85f);

    // At 0 dB a sample of 0.5 gives T(0.5) × output.
    auto unity = preparedWith (mixer());
    const auto f0 = unity.getNextControlFrame();
    EXPECT_EQ (unity.processBusPair ({0.5f, 0.0f}, {}, f0).first.left, OscillatorMixer::saturate (0.5f) * 0.85f);
}

TEST (OscillatorMixer, SilentAndEqualChannelShortcutsMatchPerChannelResults)
{
    auto m = preparedWith (mixer (0.0f, 9.0f, 0.6f));
    const auto frame = m.getNextControlFrame();

    // Drive of 9 dB is a gain of 2.818: 0.77 becomes 2.17 and stays on the curve, while 2 becomes
    // 5.64 and hits the limit. 1e-30 is not zero and must not be taken for silence.
    for (const float x : {0.0f, 1e-30f, -0.3f, 0.77f, 2.0f, -40.0f})
    {
        // The first bus has equal channels, the second a silent left one, so each shortcut has to
        // match the plain formula bit for bit.
        const auto [a, b] = m.processBusPair ({x, x}, {0.0f, x}, frame);
        const auto expected = OscillatorMixer::saturate (x * frame.driveGain) * frame.outputGain;
        EXPECT_EQ (a.left, expected);
        EXPECT_EQ (a.right, expected);
        EXPECT_EQ (b.left, 0.0f);
        EXPECT_EQ (b.right, expected);
    }
}

TEST (OscillatorMixer, RampsHaveTheirLengths)
{
    auto m = preparedWith (mixer (-1.0f, 0.0f, 0.85f));
    m.setParameters (mixer (1.0f, 12.0f, 0.85f));
    const auto targetDrive = static_cast<float> (std::pow (10.0, 12.0 / 20.0));

    float previousDrive = 1.0f;
    for (int i = 1; i <= 960; ++i) // drive: 20 ms at 48 kHz
    {
        const auto frame = m.getNextControlFrame();

        if (i < 480) // balance: 10 ms; the gains follow every step of it
        {
            EXPECT_GT (frame.vco1Gain, 0.0f);
            // The ramp runs over the balance and not over the gains, so equal power holds on the
            // way: at i = 240 the balance is 0 and both gains are 0.7071.
            const auto b = -1.0 + 2.0 * i / 480.0;
            EXPECT_NEAR (frame.vco1Gain, std::cos ((b + 1.0) * std::numbers::pi * 0.25), 1e-5) << i;
            EXPECT_NEAR (frame.vco2Gain, std::sin ((b + 1.0) * std::numbers::pi * 0.25), 1e-5) << i;
        }
        else
        {
            EXPECT_NEAR (frame.vco1Gain, 0.0f, 1e-12);
            EXPECT_EQ (frame.vco2Gain, 1.0f);
        }

        const auto step = frame.driveGain - previousDrive;
        EXPECT_GT (step, 0.0f);
        previousDrive = frame.driveGain;

        if (i < 960) // equal steps; the last one lands on the target
        {
            // 12 dB is a gain of 3.981, so each step is 2.981 / 960, about 0.0031.
            EXPECT_NEAR (step, (targetDrive - 1.0f) / 960.0f, 1e-5f) << i;
            EXPECT_TRUE (m.isRamping());
        }
        else
        {
            EXPECT_EQ (frame.driveGain, targetDrive);
        }
    }

    EXPECT_FALSE (m.isRamping());
}

TEST (OscillatorMixer, BadParametersTakeDefaultsOrClamp)
{
    auto m = preparedWith (mixer(), std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ (m.getSampleRate(), 44100.0);

    const auto nan = std::numeric_limits<float>::quiet_NaN();
    m.setParameters ({nan, 7.0f, -3.0f, 100.0f, nan});
    EXPECT_EQ (m.getParameters().vco1Level, 1.0f);
    EXPECT_EQ (m.getParameters().vco2Level, 1.0f);
    EXPECT_EQ (m.getParameters().balance, -1.0f);
    EXPECT_EQ (m.getParameters().driveDb, 24.0f);
    EXPECT_EQ (m.getParameters().outputLevel, 0.85f);

    // At 44.1 kHz the 20 ms drive ramp takes 882 frames, so this loop covers ramping and settled
    // frames alike.
    for (int i = 0; i < 2000; ++i)
    {
        const auto frame = m.getNextControlFrame();
        const auto [a, b] = m.processBusPair ({nan, 1.0f}, {std::numeric_limits<float>::infinity(), -1.0f}, frame);
        ASSERT_TRUE (std::isfinite (a.left) && std::isfinite (a.right) && std::isfinite (b.left) && std::isfinite (b.right));
    }
}

TEST (OscillatorMixer, RenderingAllocatesAndLocksNothing)
{
    auto m = preparedWith (mixer());
    // The counters start after prepare, so only setting parameters and rendering are counted.
    const marlume::test::ScopedAllocationCounter allocations;
    const marlume::test::ScopedLockCounter locks;
    float sum = 0.0f;

    for (int block = 0; block < 64; ++block)
    {
        // New targets arrive every 128 frames, long before the 960-frame drive ramp ends, so
        // rendering is measured with ramps running.
        m.setParameters (mixer (std::sin ((float)block), 0.3f * (float)block, 0.5f + 0.005f * (float)block));
        for (int i = 0; i < 128; ++i)
        {
            const auto frame = m.getNextControlFrame();
            const auto [a, b] = m.processBusPair ({0.1f * (float)i, 0.2f}, {0.3f, -0.1f * (float)i}, frame);
            sum += a.left + b.right;
        }
    }

    EXPECT_EQ (allocations.getCount(), 0u);
    EXPECT_EQ (locks.getCount(), 0u);
    EXPECT_TRUE (std::isfinite (sum));
}
} // namespace marlume::synth::test
