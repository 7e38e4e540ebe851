/*
 * Checks the gain, width and mono-bass stage at the end of an effect chain, and the free ramp
 * functions for master volume and stereo width. Buffers of constant level make a ramp readable
 * straight from the samples, and side-only sines show what the low-side filter removes. The stage
 * keeps its ramps and filter between process calls, so the tests feed consecutive blocks and look
 * at where within a block a target is reached. The free functions keep no ramp of their own: the
 * caller passes one in and must reuse it from block to block.
 */
#include <gtest/gtest.h>

#include "dsp/EffectOutputStage.h"
#include "dsp/OutputRamps.h"

#include <cmath>
#include <limits>
#include <vector>

namespace
{
using marlume::dsp::EffectOutputStage;
using marlume::dsp::LinearRamp;
namespace OutputRamps = marlume::dsp::OutputRamps;

constexpr double sampleRate = 48000.0;
// 20 ms at 48 kHz: 0.02 * 48000 = 960.
constexpr int rampSamples = 960;

juce::AudioBuffer<float> constantStereo (int numSamples, float left, float right)
{
    juce::AudioBuffer<float> buffer (2, numSamples);
    juce::FloatVectorOperations::fill (buffer.getWritePointer (0), left, numSamples);
    juce::FloatVectorOperations::fill (buffer.getWritePointer (1), right, numSamples);
    return buffer;
}

// A side-only signal (L = s, R = -s) of the given frequency, continuing from
// sample index `start`.
juce::AudioBuffer<float> sideSine (int numSamples, double frequency, int start)
{
    juce::AudioBuffer<float> buffer (2, numSamples);
    for (int i = 0; i < numSamples; ++i)
    {
        const auto s = 0.5f * static_cast<float> (std::sin (juce::MathConstants<double>::twoPi * frequency * (start + i) / sampleRate));
        buffer.setSample (0, i, s);
        buffer.setSample (1, i, -s);
    }
    return buffer;
}

// Takes the side as half the channel difference, so sideSine's amplitude of 0.5 reads as 0.5 /
// sqrt(2). The range must not be empty, since the sum is divided by its length.
float sideRms (const juce::AudioBuffer<float>& buffer, int from, int to)
{
    double sum = 0.0;
    for (int i = from; i < to; ++i)
    {
        const auto side = 0.5 * (buffer.getSample (0, i) - buffer.getSample (1, i));
        sum += side * side;
    }
    return static_cast<float> (std::sqrt (sum / (to - from)));
}

// GoogleTest builds a new fixture for each test, so each one starts with a freshly prepared stage
// whose gain and width rest at unity.
class EffectOutputStageTest : public ::testing::Test
{
protected:
    void SetUp() override { stage.prepare (sampleRate, 512); }

    EffectOutputStage stage;
};

// After 512 of 960 samples the gain should be 1 - 0.5 * 512 / 960 = 0.7333. Sample 256 lies
// halfway through the block and so expects about 0.8667.
TEST_F (EffectOutputStageTest, GainStepRampsLinearlyAcrossBlocksAndLandsAfterTwentyMilliseconds)
{
    auto first = constantStereo (512, 1.0f, 1.0f);
    stage.process (first, 0.5f, 1.0f, false);

    // Within the block the gain runs linearly from its value at the block start.
    const auto endOfFirst = 1.0f - 0.5f * 512.0f / rampSamples;
    for (int i : { 0, 1, 256, 511 })
    {
        EXPECT_NEAR (first.getSample (0, i), 1.0f + static_cast<float> (i) * (endOfFirst - 1.0f) / 512.0f, 1.0e-6f) << i;
        EXPECT_EQ (first.getSample (1, i), first.getSample (0, i));
    }

    // 512 + 448 = 960, so the ramp ends with this block. Its last sample is still one
    // interpolation step before the end value, hence greater than 0.5.
    auto second = constantStereo (448, 1.0f, 1.0f);
    stage.process (second, 0.5f, 1.0f, false);
    EXPECT_GT (second.getSample (0, 447), 0.5f);

    auto third = constantStereo (16, 1.0f, 1.0f);
    stage.process (third, 0.5f, 1.0f, false);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ (third.getSample (0, i), 0.5f);   // exactly on target after 960 samples
}

// The 20 ms come to 882 samples at 44.1 kHz and 960 at 48 kHz. At 44.1 kHz, after 881 samples the
// gain is 1 - 0.5 * 881 / 882, about 0.50057, and the single-sample block starts from there. Only
// the following block may read exactly 0.5.
TEST (EffectOutputStage, RampsTakeExactlyTwentyMillisecondsOfWholeSamples)
{
    for (const auto& [rate, steps] : { std::pair { 44100.0, 882 }, std::pair { 48000.0, 960 } })
    {
        EffectOutputStage stage;
        stage.prepare (rate, 2048);

        auto before = constantStereo (steps - 1, 1.0f, 1.0f);
        stage.process (before, 0.5f, 1.0f, false);
        auto last = constantStereo (1, 1.0f, 1.0f);
        stage.process (last, 0.5f, 1.0f, false);
        EXPECT_GT (last.getSample (0, 0), 0.5f) << rate;   // the block starts one step short

        auto after = constantStereo (1, 1.0f, 1.0f);
        stage.process (after, 0.5f, 1.0f, false);
        EXPECT_EQ (after.getSample (0, 0), 0.5f) << rate;
    }
}

// The input has mid (0.6 - 0.2) / 2 = 0.2 and side 0.4. Width 0 leaves 0.2 in both channels, width
// 2 gives 0.2 + 0.8 and 0.2 - 0.8. Unlike the gain, the width is not interpolated over the whole
// block: at sample 479 of 1024 it has already come down to one half, and from sample 960 on it
// rests on its target.
TEST_F (EffectOutputStageTest, WidthZeroGivesEqualChannelsAndWidthTwoDoublesTheSide)
{
    auto buffer = constantStereo (1024, 0.6f, -0.2f);
    stage.process (buffer, 1.0f, 0.0f, false);

    // Mid-ramp the channels approach each other; after 960 samples they are equal.
    EXPECT_NEAR (buffer.getSample (0, 479) - buffer.getSample (1, 479), 0.8f * 0.5f, 2.0e-3f);
    for (int i = rampSamples; i < 1024; ++i)
    {
        EXPECT_FLOAT_EQ (buffer.getSample (0, i), 0.2f);
        EXPECT_FLOAT_EQ (buffer.getSample (1, i), 0.2f);
    }

    // A second stage is needed because the first one's width ramp now rests at 0 rather than at
    // unity.
    EffectOutputStage wide;
    wide.prepare (sampleRate, 512);
    auto doubled = constantStereo (1024, 0.6f, -0.2f);
    wide.process (doubled, 1.0f, 2.0f, false);
    EXPECT_FLOAT_EQ (doubled.getSample (0, 1000), 0.2f + 0.8f);
    EXPECT_FLOAT_EQ (doubled.getSample (1, 1000), 0.2f - 0.8f);
}

// A block of 480 samples is 10 ms, exactly half a cycle at 50 Hz and 20 cycles at 2 kHz. The RMS
// of an unfiltered block therefore equals the sine's full RMS whatever phase it starts at, which
// lets single blocks be compared with inputRms.
TEST_F (EffectOutputStageTest, MonoBassFadesTheLowSideOutAndBackIn)
{
    constexpr int blockSize = 480;
    int position = 0;
    std::vector<float> blockSideRms;

    // Moves the shared position on after each block, so the sine runs through without a break even
    // where a block's result is ignored.
    auto runBlock = [&] (bool monoBass, double frequency)
    {
        auto block = sideSine (blockSize, frequency, position);
        position += blockSize;
        stage.process (block, 1.0f, 1.0f, monoBass);
        return block;
    };

    const auto inputRms = 0.5f / std::sqrt (2.0f);

    // Switched on: the first millisecond is still almost untouched (the mix
    // ramp starts at 0), later the 50 Hz side is mostly gone.
    auto first = runBlock (true, 50.0);
    EXPECT_TRUE (stage.isFilterActive());
    EXPECT_GT (sideRms (first, 0, 48), 0.0f);
    EXPECT_NEAR (first.getSample (0, 10), sideSine (blockSize, 50.0, 0).getSample (0, 10), 2.0e-3f);

    // 20 blocks are 200 ms, well past the 20 ms mix ramp, so the next block shows the filter
    // alone.
    for (int b = 0; b < 20; ++b)
        runBlock (true, 50.0);

    auto settled = runBlock (true, 50.0);
    EXPECT_LT (sideRms (settled, 0, blockSize), 0.1f * inputRms);

    // A 2 kHz side passes the high-pass.
    for (int b = 0; b < 4; ++b)
        runBlock (true, 2000.0);
    EXPECT_GT (sideRms (runBlock (true, 2000.0), 0, blockSize), 0.9f * inputRms);

    // Switched off: the low side fades back in over 960 samples (two blocks) and
    // the filter stops only in the block after the ramp has ended.
    for (int b = 0; b < 4; ++b)
        runBlock (true, 50.0);

    runBlock (false, 50.0);
    EXPECT_TRUE (stage.isFilterActive());
    runBlock (false, 50.0);
    EXPECT_TRUE (stage.isFilterActive());
    auto restored = runBlock (false, 50.0);
    EXPECT_FALSE (stage.isFilterActive());
    EXPECT_NEAR (sideRms (restored, 0, blockSize), inputRms, 0.01f);
}

// Width 0 and mono bass are requested as well, yet the expected result is just 0.4 * 0.5 = 0.2,
// since one channel has no side to work on.
TEST_F (EffectOutputStageTest, MonoBufferGetsOnlyTheGain)
{
    // The gain interpolates across each block, so it sits on its target from
    // the first block after the one in which the ramp ended.
    juce::AudioBuffer<float> mono (1, 1000);
    for (int block = 0; block < 2; ++block)
    {
        juce::FloatVectorOperations::fill (mono.getWritePointer (0), 0.4f, 1000);
        stage.process (mono, 0.5f, 0.0f, true);
    }

    for (int i = 0; i < 1000; ++i)
        ASSERT_FLOAT_EQ (mono.getSample (0, i), 0.2f);
}

// Unity is also where the ramps start, so nothing moves and the samples must come back bit for
// bit, which is why the comparison is exact.
TEST_F (EffectOutputStageTest, NonFiniteInputsCountAsUnityAndClearBuffersStayClear)
{
    auto buffer = constantStereo (256, 0.3f, -0.1f);
    const auto nan = std::numeric_limits<float>::quiet_NaN();
    stage.process (buffer, nan, std::numeric_limits<float>::infinity(), false);

    for (int i = 0; i < 256; ++i)
    {
        EXPECT_EQ (buffer.getSample (0, i), 0.3f);
        EXPECT_EQ (buffer.getSample (1, i), -0.1f);
    }

    juce::AudioBuffer<float> silent (2, 256);
    silent.clear();
    // The gain target differs from unity here, so there is a ramp to run. JUCE drops the cleared
    // flag as soon as a write pointer is requested, so the flag surviving shows that the stage
    // left the samples alone.
    stage.process (silent, 0.5f, 1.0f, false);
    EXPECT_TRUE (silent.hasBeenCleared());
}

TEST_F (EffectOutputStageTest, ResetLetsRampsJumpToTheirTargets)
{
    auto buffer = constantStereo (64, 1.0f, 1.0f);
    stage.process (buffer, 0.25f, 1.0f, false);
    // Without the reset the gain would have come only 64 of 960 steps, to 1 - 0.75 * 64 / 960 =
    // 0.95, and the next block would start there.
    stage.reset();

    auto after = constantStereo (8, 1.0f, 1.0f);
    stage.process (after, 0.25f, 1.0f, false);
    EXPECT_EQ (after.getSample (0, 0), 0.25f);
}

// Holds the ramps that the free functions advance. Both get 960 steps and are set to 1 without a
// ramp, so each test begins at unity.
class OutputRampsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        for (auto* ramp : { &widthRamp, &gainRamp })
        {
            ramp->reset (LinearRamp::stepsFor (sampleRate, 0.02));
            ramp->setCurrentAndTargetValue (1.0f);
        }
    }

    LinearRamp widthRamp, gainRamp;
};

// A volume of 1 stands for a gain of 3.7445533. The first 480 samples cover half the ramp, up to
// about 2.3723, the second block completes it, and the third is constant.
TEST_F (OutputRampsTest, MasterVolumeAtFullScaleEndsAtTheFullScaleGain)
{
    auto first = constantStereo (480, 1.0f, -1.0f);
    OutputRamps::applyMasterVolume (first, gainRamp, 1.0f);

    const auto end = 1.0f + (3.7445533f - 1.0f) * 0.5f;
    EXPECT_FLOAT_EQ (first.getSample (0, 0), 1.0f);
    EXPECT_NEAR (first.getSample (0, 240), 1.0f + 240.0f * (end - 1.0f) / 480.0f, 1.0e-5f);
    EXPECT_NEAR (first.getSample (1, 240), -first.getSample (0, 240), 1.0e-7f);

    auto second = constantStereo (480, 1.0f, -1.0f);
    OutputRamps::applyMasterVolume (second, gainRamp, 1.0f);
    auto third = constantStereo (16, 0.5f, -0.5f);
    OutputRamps::applyMasterVolume (third, gainRamp, 1.0f);

    EXPECT_FLOAT_EQ (third.getSample (0, 0), 0.5f * 3.7445533f);
    EXPECT_FLOAT_EQ (third.getSample (1, 15), -0.5f * 3.7445533f);
}

// 5.447 dB is a gain of about 1.8723, half of the full-scale 3.7445533, so a volume of 0.5 gives
// half the gain and not half the decibels. The first block only uses up the ramp.
TEST_F (OutputRampsTest, DefaultMasterVolumeIsAboutFivePointFourDecibels)
{
    auto ramping = constantStereo (960, 1.0f, 1.0f);
    OutputRamps::applyMasterVolume (ramping, gainRamp, 0.5f);
    auto buffer = constantStereo (16, 1.0f, 1.0f);
    OutputRamps::applyMasterVolume (buffer, gainRamp, 0.5f);
    EXPECT_NEAR (juce::Decibels::gainToDecibels (buffer.getSample (0, 0)), 5.447f, 0.001f);
}

// NaN counts as a target of 0 and takes the normal ramp: sample 100 is still near 1 - 100 / 960 =
// 0.896, and sample 959 near 0.001.
TEST_F (OutputRampsTest, NonFiniteMasterVolumeFadesToSilence)
{
    auto buffer = constantStereo (960, 1.0f, 1.0f);
    OutputRamps::applyMasterVolume (buffer, gainRamp, std::numeric_limits<float>::quiet_NaN());
    EXPECT_GT (buffer.getSample (0, 100), 0.5f);   // ramped, not cut
    EXPECT_LT (buffer.getSample (0, 959), 0.01f);

    auto after = constantStereo (16, 1.0f, 1.0f);
    OutputRamps::applyMasterVolume (after, gainRamp, std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ (after.getSample (0, 0), 0.0f);
    EXPECT_EQ (after.getSample (1, 15), 0.0f);
}

TEST_F (OutputRampsTest, StereoWidthZeroMakesBothChannelsTheirMean)
{
    auto buffer = constantStereo (1200, 0.9f, 0.1f);
    OutputRamps::applyStereoWidth (buffer, widthRamp, 0.0f);

    EXPECT_NEAR (buffer.getSample (0, 0), 0.9f, 1.0e-3f);
    for (int i = rampSamples; i < 1200; ++i)
    {
        EXPECT_FLOAT_EQ (buffer.getSample (0, i), 0.5f);
        EXPECT_FLOAT_EQ (buffer.getSample (1, i), 0.5f);
    }

    juce::AudioBuffer<float> mono (1, 100);
    mono.clear();
    // The stereo part left the ramp resting at 0, so it is put back to unity to have a way to go.
    widthRamp.setCurrentAndTargetValue (1.0f);
    OutputRamps::applyStereoWidth (mono, widthRamp, 0.0f);
    // A mono buffer has no width to change, but its 100 samples still advance the ramp, to 1 - 100
    // / 960 = 0.8958.
    EXPECT_TRUE (widthRamp.isSmoothing());
    EXPECT_NEAR (widthRamp.getCurrentValue(), 1.0f - 100.0f / rampSamples, 1.0e-6f);
}
} // namespace
