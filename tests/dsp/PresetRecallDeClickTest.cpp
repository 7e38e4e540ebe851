/*
 * Checks the short fade that carries the last sample heard down to zero when the sound is cut off.
 * Each process call records the block's final sample per channel, arm starts a fade from the
 * recorded values, and the following process calls play it out over as many blocks as it needs.
 * The order process, arm, process is therefore essential, and silent buffers after arm show the
 * fade by itself.
 */
#include <gtest/gtest.h>

#include "dsp/PresetRecallDeClick.h"

#include <limits>

namespace
{
using marlume::dsp::PresetRecallDeClick;

// Only the final sample is set, because that is the one the fade starts from. Needs at least one
// sample.
juce::AudioBuffer<float> endingWith (int channels, int numSamples, float left, float right)
{
    juce::AudioBuffer<float> buffer (channels, numSamples);
    buffer.clear();
    buffer.setSample (0, numSamples - 1, left);
    if (channels > 1)
        buffer.setSample (1, numSamples - 1, right);
    return buffer;
}

juce::AudioBuffer<float> silence (int channels, int numSamples)
{
    juce::AudioBuffer<float> buffer (channels, numSamples);
    buffer.clear();
    return buffer;
}

// Fractions round up: 44100 * 0.003 = 132.3 gives 133. At 200 Hz the 0.6 samples are raised to 2,
// and a rate of zero or NaN gets the same minimum. An unprepared object has the length for 48 kHz.
TEST (PresetRecallDeClick, FadeLengthIsThreeMillisecondsAndAtLeastTwoSamples)
{
    struct Case { double rate; int length; };
    const Case cases[] = {
        { 44100.0, 133 }, { 48000.0, 144 }, { 96000.0, 288 },
        { 1000.0, 3 }, { 200.0, 2 }, { 0.0, 2 },
        { std::numeric_limits<double>::quiet_NaN(), 2 },
    };

    for (const auto& c : cases)
        EXPECT_EQ (PresetRecallDeClick::lengthFor (c.rate), c.length) << c.rate;

    EXPECT_EQ (PresetRecallDeClick().getLength(), 144);
    EXPECT_FALSE (PresetRecallDeClick().isFading());
}

TEST (PresetRecallDeClick, FadesTheLastHeardSampleToZeroWithASmoothstep)
{
    PresetRecallDeClick deClick;
    deClick.prepare (48000.0);

    auto previous = endingWith (2, 256, 0.8f, -0.4f);
    deClick.process (previous);
    deClick.arm();

    auto next = silence (2, 256);
    deClick.process (next);

    EXPECT_FLOAT_EQ (next.getSample (0, 0), 0.8f);
    EXPECT_FLOAT_EQ (next.getSample (1, 0), -0.4f);
    // The curve spans 143 steps from full level at sample 0 to exact zero at sample 143, so sample
    // 71 lies just before the middle, at about 0.404.
    EXPECT_NEAR (next.getSample (0, 71), 0.8f * 0.5f, 0.01f);   // smoothstep midpoint
    EXPECT_EQ (next.getSample (0, 143), 0.0f);
    for (int i = 144; i < 256; ++i)
        EXPECT_EQ (next.getSample (0, i), 0.0f);

    for (int i = 1; i < 144; ++i)
        EXPECT_LE (next.getSample (0, i), next.getSample (0, i - 1));
}

// The fade position has to survive from call to call: 144 samples use up two blocks of 64 and 16
// samples of the third.
TEST (PresetRecallDeClick, FadeSpansSmallBlocksExactlyLikeOneLargeBlock)
{
    PresetRecallDeClick whole, split;
    for (auto* d : { &whole, &split })
    {
        d->prepare (48000.0);
        auto previous = endingWith (2, 32, 0.5f, 0.25f);
        d->process (previous);
        d->arm();
    }

    auto reference = silence (2, 192);
    whole.process (reference);

    for (int block = 0; block < 3; ++block)
    {
        auto part = silence (2, 64);
        split.process (part);

        for (int i = 0; i < 64; ++i)
            EXPECT_EQ (part.getSample (0, i), reference.getSample (0, block * 64 + i)) << block << ":" << i;

        EXPECT_EQ (split.isFading(), block < 2);   // 64 + 64 + 16 samples
    }
}

TEST (PresetRecallDeClick, MonoBufferFadesAndRecordsOnlyChannelZero)
{
    PresetRecallDeClick deClick;
    deClick.prepare (48000.0);

    auto stereo = endingWith (2, 16, 0.1f, 0.5f);
    deClick.process (stereo);
    auto mono = endingWith (1, 16, 0.3f, 0.0f);
    deClick.process (mono);
    deClick.arm();

    auto next = silence (2, 4);
    deClick.process (next);
    EXPECT_FLOAT_EQ (next.getSample (0, 0), 0.3f);
    EXPECT_FLOAT_EQ (next.getSample (1, 0), 0.5f);   // right kept from the stereo block
}

// NaN and infinity are held as 0, so they can't leak into the next block.
TEST (PresetRecallDeClick, NonFiniteLastSampleAndResetLeaveNothingToFade)
{
    PresetRecallDeClick deClick;
    deClick.prepare (44100.0);

    auto poisoned = endingWith (2, 8, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity());
    deClick.process (poisoned);
    deClick.arm();
    auto next = silence (2, 8);
    deClick.process (next);
    EXPECT_EQ (next.getSample (0, 0), 0.0f);
    EXPECT_EQ (next.getSample (1, 0), 0.0f);

    auto loud = endingWith (2, 8, 0.9f, 0.9f);
    deClick.process (loud);
    deClick.reset();
    EXPECT_FALSE (deClick.isFading());
    // Arming again proves that reset also forgot the recorded 0.9, and did not merely stop a
    // running fade.
    deClick.arm();
    auto afterReset = silence (2, 8);
    deClick.process (afterReset);
    EXPECT_EQ (afterReset.getSample (0, 0), 0.0f);
}
} // namespace
