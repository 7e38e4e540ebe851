/*
 * Checks two kinds of telemetry that the audio side publishes and a display reads: a scope that
 * gathers a mono mix into frames of 2048 samples, and output levels measured per buffer. Both
 * guard their data with a sequence counter that is odd during a write and even otherwise, so a
 * finished publish adds two. A reader that meets a write gets false and tries again later. The
 * tests use ramps and constant blocks, so that a frame's content shows where it came from and
 * whether it is whole.
 */
#include <gtest/gtest.h>

#include "dsp/EngineTelemetry.h"

#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <thread>

namespace
{
using namespace marlume::dsp;
using Frame = std::array<float, SynthScopeTelemetry::frameSize>;

// Stereo ramp: left = index * 1e-4, right = 0, so the scope's mono mix of
// sample k is k * 5e-5 and frames can be located by their content.
juce::AudioBuffer<float> indexedBlock (int numSamples, int firstIndex)
{
    juce::AudioBuffer<float> buffer (2, numSamples);
    for (int i = 0; i < numSamples; ++i)
    {
        // firstIndex continues the ramp across blocks: the fourth block of 512 starts at index
        // 1536.
        buffer.setSample (0, i, static_cast<float> (firstIndex + i) * 1.0e-4f);
        buffer.setSample (1, i, 0.0f);
    }
    return buffer;
}

juce::AudioBuffer<float> constantBlock (int channels, int numSamples, float value)
{
    // A new JUCE buffer has undefined contents, so each channel is filled explicitly.
    juce::AudioBuffer<float> buffer (channels, numSamples);
    for (int c = 0; c < channels; ++c)
        juce::FloatVectorOperations::fill (buffer.getWritePointer (c), value, numSamples);
    return buffer;
}

class ScopeTelemetryTest : public ::testing::Test
{
protected:
    void SetUp() override { scope->prepare (44100.0); }

    std::unique_ptr<SynthScopeTelemetry> scope = std::make_unique<SynthScopeTelemetry>();
};

// Three blocks make 1536 samples, short of a frame, so the sequence must not move; the fourth
// reaches 2048 and publishes once.
TEST_F (ScopeTelemetryTest, BlocksOf512PublishEveryFourthBlock)
{
    EXPECT_EQ (scope->sampleRate.load(), 44100.0);
    // Later checks are relative to this value, so they hold whatever prepare() did to the counter.
    const auto start = scope->sequence.load();

    for (int block = 0; block < 3; ++block)
    {
        auto buffer = indexedBlock (512, block * 512);
        publishSynthTelemetry (*scope, buffer);
    }
    EXPECT_EQ (scope->sequence.load(), start);

    auto fourth = indexedBlock (512, 3 * 512);
    publishSynthTelemetry (*scope, fourth);
    EXPECT_EQ (scope->sequence.load(), start + 2);

    Frame frame {};
    ASSERT_TRUE (readSynthScope (*scope, frame));
    EXPECT_FLOAT_EQ (frame[0], 0.0f);
    EXPECT_FLOAT_EQ (frame[2047], 2047.0f * 5.0e-5f);
}

// 5000 samples are two frames of 2048 plus 904 left over, so the sequence rises by 4 and the last
// sample, 4999, sits at live index 903.
TEST_F (ScopeTelemetryTest, OneLongBlockPublishesTwoFramesAndKeepsTheRest)
{
    auto buffer = indexedBlock (5000, 0);
    const auto start = scope->sequence.load();
    publishSynthTelemetry (*scope, buffer);

    EXPECT_EQ (scope->sequence.load(), start + 4);
    EXPECT_EQ (scope->writeIndex, 904);

    Frame frame {};
    ASSERT_TRUE (readSynthScope (*scope, frame));
    EXPECT_FLOAT_EQ (frame[0], 2048.0f * 5.0e-5f);   // the second frame
    EXPECT_FLOAT_EQ (scope->liveSamples[903], 4999.0f * 5.0e-5f);
}

TEST_F (ScopeTelemetryTest, MonoBuffersReadChannelZeroAndNonFiniteSamplesBecomeZero)
{
    juce::AudioBuffer<float> mono (1, SynthScopeTelemetry::frameSize);
    for (int i = 0; i < mono.getNumSamples(); ++i)
        mono.setSample (0, i, 0.25f);
    mono.setSample (0, 7, std::numeric_limits<float>::quiet_NaN());
    mono.setSample (0, 8, -std::numeric_limits<float>::infinity());

    publishSynthTelemetry (*scope, mono);

    Frame frame {};
    ASSERT_TRUE (readSynthScope (*scope, frame));
    // A mono buffer is taken as it is; averaging it with a silent right channel would give 0.125.
    EXPECT_EQ (frame[0], 0.25f);
    EXPECT_EQ (frame[7], 0.0f);
    EXPECT_EQ (frame[8], 0.0f);
    EXPECT_EQ (frame[2047], 0.25f);
}

TEST_F (ScopeTelemetryTest, RestartClearsTheScopeSoTheNextFrameIsAllNewAudio)
{
    // 3000 samples publish one frame and leave 952 in the live buffer. If restart() kept them, the
    // next frame would begin with 0.9.
    auto old = constantBlock (2, 3000, 0.9f);
    publishSynthTelemetry (*scope, old);
    scope->restart();

    Frame frame {};
    ASSERT_TRUE (readSynthScope (*scope, frame));
    EXPECT_EQ (frame[100], 0.0f);

    auto fresh = constantBlock (2, SynthScopeTelemetry::frameSize, 0.1f);
    publishSynthTelemetry (*scope, fresh);
    ASSERT_TRUE (readSynthScope (*scope, frame));
    for (auto sample : frame)
        ASSERT_EQ (sample, 0.1f);
}

TEST_F (ScopeTelemetryTest, ReaderGivesUpDuringAWriteAndKeepsItsPicture)
{
    // The 0.5 fill differs from the scope's own content, so an unwanted copy during the simulated
    // write would show.
    Frame frame;
    frame.fill (0.5f);

    scope->sequence.fetch_add (1);   // a write in progress
    EXPECT_FALSE (readSynthScope (*scope, frame));
    EXPECT_EQ (frame[0], 0.5f);
    scope->sequence.fetch_add (1);
    EXPECT_TRUE (readSynthScope (*scope, frame));
}

// Each published frame holds a single value, so a copy that mixes two writes contains unequal
// samples.
TEST_F (ScopeTelemetryTest, ConcurrentReaderNeverSeesATornFrame)
{
    // The writer keeps publishing until the reader has had its share of
    // overlapping reads, so a busy machine cannot let it finish unobserved.
    std::atomic<bool> done { false };
    std::atomic<int> consistentReads { 0 };
    std::atomic<int> lastFrame { 0 };

    std::thread audio ([&]
    {
        for (int frameIndex = 1; frameIndex <= 400 || consistentReads.load() < 50; ++frameIndex)
        {
            auto block = constantBlock (2, SynthScopeTelemetry::frameSize, static_cast<float> (frameIndex));
            publishSynthTelemetry (*scope, block);
            // Stored after the publish, so once the thread is joined it names the frame that the
            // scope holds.
            lastFrame = frameIndex;
        }
        done = true;
    });

    Frame frame {};
    while (! done)
    {
        if (readSynthScope (*scope, frame))
        {
            ++consistentReads;
            for (auto sample : frame)
                ASSERT_EQ (sample, frame[0]);
        }
    }
    audio.join();

    // The writer has ended, so no write can be in progress and this read must succeed.
    ASSERT_TRUE (readSynthScope (*scope, frame));
    EXPECT_EQ (frame[0], static_cast<float> (lastFrame.load()));
    EXPECT_GE (consistentReads.load(), 50);
}

TEST (OutputLevelTelemetry, MeasuresRmsPeakAndClip)
{
    OutputLevelTelemetry telemetry;
    juce::AudioBuffer<float> buffer (2, 4);
    const float left[] = { 0.5f, -0.5f, 0.5f, -0.5f };
    const float right[] = { 0.0f, 0.0f, 0.0f, -0.999f };
    buffer.copyFrom (0, 0, left, 4);
    buffer.copyFrom (1, 0, right, 4);

    publishOutputTelemetry (telemetry, buffer);

    OutputLevels levels;
    ASSERT_TRUE (readOutputLevels (telemetry, levels));
    EXPECT_FLOAT_EQ (levels.rmsLeft, 0.5f);
    // One sample of 0.999 among four: sqrt (0.999 squared / 4) = 0.4995.
    EXPECT_FLOAT_EQ (levels.rmsRight, 0.999f / 2.0f);
    EXPECT_FLOAT_EQ (levels.peakLeft, 0.5f);
    EXPECT_FLOAT_EQ (levels.peakRight, 0.999f);
    EXPECT_TRUE (levels.clipped);   // exactly 0.999 clips

    buffer.setSample (1, 3, 0.9989f);
    publishOutputTelemetry (telemetry, buffer);
    ASSERT_TRUE (readOutputLevels (telemetry, levels));
    // The clip flag describes the latest buffer only and does not stay set from the one before.
    EXPECT_FALSE (levels.clipped);

    auto mono = constantBlock (1, 16, -0.25f);
    publishOutputTelemetry (telemetry, mono);
    ASSERT_TRUE (readOutputLevels (telemetry, levels));
    // With a single channel, the right side reports the levels of channel 0.
    EXPECT_FLOAT_EQ (levels.rmsRight, 0.25f);
    EXPECT_FLOAT_EQ (levels.peakRight, 0.25f);
}

TEST (OutputLevelTelemetry, NonFiniteSamplesPublishZeroLevelsNeverNaN)
{
    const auto nan = std::numeric_limits<float>::quiet_NaN();
    const auto inf = std::numeric_limits<float>::infinity();
    // This value is finite, but its square is beyond the float range, and it is expected to be
    // handled like the others.
    const auto huge = std::numeric_limits<float>::max();

    for (const auto bad : { nan, inf, -inf, huge })
    {
        OutputLevelTelemetry telemetry;
        auto buffer = constantBlock (2, 64, 1.5f);   // would clip
        // Only the right channel is damaged, yet the left levels must be zero too: one bad sample
        // discards the measurement of the whole block.
        buffer.setSample (1, 10, bad);
        publishOutputTelemetry (telemetry, buffer);

        OutputLevels levels;
        // A leftover 7 would reveal a read that returned true without filling in the levels.
        levels.rmsLeft = 7.0f;
        ASSERT_TRUE (readOutputLevels (telemetry, levels));
        EXPECT_EQ (levels.rmsLeft, 0.0f) << bad;
        EXPECT_EQ (levels.rmsRight, 0.0f) << bad;
        EXPECT_EQ (levels.peakLeft, 0.0f) << bad;
        EXPECT_EQ (levels.peakRight, 0.0f) << bad;
        EXPECT_FALSE (levels.clipped) << bad;
        // An even count means that the write was also completed on this path.
        EXPECT_EQ (telemetry.sequence.load() % 2, 0);
    }
}

// With no samples there is nothing to average, and the counter stays at its initial 0.
TEST (OutputLevelTelemetry, EmptyBuffersPublishNothing)
{
    OutputLevelTelemetry telemetry;
    juce::AudioBuffer<float> empty (2, 0);
    publishOutputTelemetry (telemetry, empty);
    EXPECT_EQ (telemetry.sequence.load(), 0);
}
} // namespace
