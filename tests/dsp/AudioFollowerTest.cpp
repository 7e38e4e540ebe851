/*
 * Tests an envelope follower that turns audio blocks into one control value. The order of use is
 * prepare with the sample rate, applySettings with a request flag and the settings, then process
 * per block, after which getValue gives the level. Attack and release are one-pole coefficients,
 * exp (-1 / samples), with 0 meaning an immediate jump. The tests cover the limits on rates and
 * settings, the order of gain and limit, bad samples, and when the follower runs.
 */
#include <gtest/gtest.h>

#include "dsp/AudioFollower.h"

#include <cmath>
#include <limits>

namespace
{
using marlume::dsp::AudioFollower;

juce::AudioBuffer<float> constantBlock (int channels, int numSamples, float value)
{
    juce::AudioBuffer<float> buffer (channels, numSamples);
    for (int c = 0; c < channels; ++c)
        juce::FloatVectorOperations::fill (buffer.getWritePointer (c), value, numSamples);
    return buffer;
}

AudioFollower::Settings enabledWith (float attackMs, float releaseMs, float gainDb)
{
    return { true, attackMs, releaseMs, gainDb };
}

TEST (AudioFollower, PrepareSetsTheRateAndCoefficients)
{
    struct Case { double rate; double followerRate; };
    // A rate that is too high is capped at 768000, but one that is too low or not finite is
    // replaced by 48000 rather than raised to a minimum.
    const Case cases[] = {
        { 44100.0, 44100.0 }, { 1000000.0, 768000.0 }, { 0.5, 48000.0 },
        { std::numeric_limits<double>::quiet_NaN(), 48000.0 },
        { std::numeric_limits<double>::infinity(), 48000.0 },
    };

    for (const auto& c : cases)
    {
        AudioFollower follower;
        follower.prepare (c.rate);
        EXPECT_EQ (follower.getSampleRate(), c.followerRate) << c.rate;
    }

    AudioFollower follower;
    follower.prepare (44100.0);
    // No settings were applied, so the defaults hold: 10 ms and 100 ms at 44100 Hz are 441 and
    // 4410 samples.
    EXPECT_DOUBLE_EQ (follower.getAttackCoefficient(), std::exp (-1.0 / 441.0));
    EXPECT_DOUBLE_EQ (follower.getReleaseCoefficient(), std::exp (-1.0 / 4410.0));
}

TEST (AudioFollower, NegativeAttackJumpsToEachLouderPeak)
{
    AudioFollower follower;
    follower.prepare (48000.0);
    follower.applySettings (true, enabledWith (-5.0f, 100.0f, 0.0f));
    EXPECT_EQ (follower.getAttackCoefficient(), 0.0);

    // A single sample is enough because a negative attack counts as 0, and a coefficient of 0
    // keeps nothing of the old value.
    auto block = constantBlock (2, 1, 0.3f);
    follower.process (block);
    EXPECT_FLOAT_EQ (follower.getValue(), 0.3f);
}

TEST (AudioFollower, GainIsAppliedBeforeTheOneLimit)
{
    AudioFollower follower;
    follower.prepare (48000.0);
    follower.applySettings (true, enabledWith (0.0f, 100.0f, 12.0f));

    // Limiting before the gain would let about 1.99 through.
    auto block = constantBlock (2, 8, 0.5f);   // 0.5 * 3.98 > 1
    follower.process (block);
    EXPECT_EQ (follower.getValue(), 1.0f);
}

TEST (AudioFollower, ReleaseDecaysByOneOverEPerReleaseTime)
{
    AudioFollower follower;
    follower.prepare (48000.0);
    follower.applySettings (true, enabledWith (0.0f, 100.0f, 0.0f));

    auto loud = constantBlock (1, 4, 0.8f);
    follower.process (loud);
    // 4800 samples at 48 kHz are exactly the 100 ms release time, so 0.8 falls to 0.8 / e, about
    // 0.294.
    auto quiet = constantBlock (1, 4800, 0.0f);
    follower.process (quiet);

    EXPECT_NEAR (follower.getValue(), 0.8 * std::exp (-1.0), 1.0e-5);
}

TEST (AudioFollower, NonFiniteSamplesCountAsZero)
{
    AudioFollower clean, poisoned;
    for (auto* f : { &clean, &poisoned })
    {
        f->prepare (48000.0);
        // With 6 dB the level stays near 0.5, below the limit of 1, so the limit cannot hide a
        // difference between the two followers.
        f->applySettings (true, enabledWith (5.0f, 50.0f, 6.0f));
    }

    auto reference = constantBlock (2, 256, 0.25f);
    auto bad = constantBlock (2, 256, 0.25f);
    // Both channels are bad at the same index, so a good sample in the other channel cannot mask
    // the result. The reference has plain zeros in those places, the last sample (255) included.
    for (int i = 0; i < 256; i += 3)
    {
        reference.setSample (0, i, 0.0f);
        reference.setSample (1, i, 0.0f);
        bad.setSample (0, i, std::numeric_limits<float>::quiet_NaN());
        bad.setSample (1, i, i % 2 == 0 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity());
    }

    clean.process (reference);
    poisoned.process (bad);

    EXPECT_TRUE (std::isfinite (poisoned.getValue()));
    EXPECT_EQ (poisoned.getValue(), clean.getValue());
}

TEST (AudioFollower, NonFiniteSettingsTakeTheDefaults)
{
    const auto nan = std::numeric_limits<float>::quiet_NaN();
    AudioFollower follower, reference;
    follower.prepare (48000.0);
    reference.prepare (48000.0);
    // An infinite release takes the default of 100 ms, whereas a finite value that is too large is
    // clamped to the maximum, as checked below.
    follower.applySettings (true, enabledWith (nan, std::numeric_limits<float>::infinity(), nan));
    reference.applySettings (true, enabledWith (10.0f, 100.0f, 0.0f));

    EXPECT_EQ (follower.getAttackCoefficient(), reference.getAttackCoefficient());
    EXPECT_EQ (follower.getReleaseCoefficient(), reference.getReleaseCoefficient());
    EXPECT_EQ (follower.getGain(), 1.0);

    follower.applySettings (true, enabledWith (99999.0f, -1.0f, 80.0f));   // clamped to 5000 ms, 0 ms, +36 dB
    // At 48 samples per millisecond, 5000 ms are 240000 samples.
    EXPECT_DOUBLE_EQ (follower.getAttackCoefficient(), std::exp (-1.0 / (5000.0 * 48.0)));
    EXPECT_EQ (follower.getReleaseCoefficient(), 0.0);
    EXPECT_NEAR (follower.getGain(), std::pow (10.0, 36.0 / 20.0), 1.0e-9);
}

TEST (AudioFollower, RunsOnlyWhileRequestedAndEnabledAndRestartsFromZero)
{
    AudioFollower follower;
    follower.prepare (48000.0);
    auto block = constantBlock (2, 64, 0.5f);

    EXPECT_TRUE (follower.needsUpdate (false, true));
    follower.applySettings (true, { false, 0.0f, 100.0f, 0.0f });   // requested, not enabled
    // Once settings have been applied, the same query returns false and the caller can skip
    // applySettings; a true first argument asks for an update again.
    EXPECT_FALSE (follower.needsUpdate (false, true));
    EXPECT_TRUE (follower.needsUpdate (true, true));
    // The block is not silent, so a value of 0 shows that a follower that is not enabled ignores
    // its input.
    follower.process (block);
    EXPECT_EQ (follower.getValue(), 0.0f);

    follower.applySettings (true, enabledWith (0.0f, 100.0f, 0.0f));
    follower.process (block);
    EXPECT_FLOAT_EQ (follower.getValue(), 0.5f);

    follower.applySettings (true, enabledWith (0.0f, 200.0f, 0.0f));   // stays on: keeps its value
    EXPECT_FLOAT_EQ (follower.getValue(), 0.5f);

    // Switching off clears the value at once instead of letting it decay over the release time.
    follower.applySettings (false, enabledWith (0.0f, 200.0f, 0.0f));  // no route reads it any more
    EXPECT_FALSE (follower.isActive());
    EXPECT_EQ (follower.getValue(), 0.0f);
    follower.process (block);
    EXPECT_EQ (follower.getValue(), 0.0f);
}
} // namespace
