/*
 * Runs the rack processor from outside: the tests build a parameter block, prepare a processor
 * with it, send signals through process or processBypassed in place and check the samples or the
 * state left behind. Several tests feed two processors the same audio and change one thing, so
 * that comparing their outputs shows that thing alone. Fixed seeds make the noise repeatable from
 * run to run. The later tests push decay, level, sample rate and block size to their ends and ask
 * for finite, bounded output.
 */
#include "fx/effects/shimmer/ShimmerRackProcessor.h"
#include "fx/effects/EffectDescriptors.h"
#include "tests/fx/effects/EffectTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <random>

using namespace marlume;
using namespace marlume::test;
using fx::ShimmerRackProcessor;

namespace
{
constexpr double rate = 48000.0;

/** The engine's defaults for the shimmer's indices, then the overrides. */
fx::RackEffectParameterBlock shimmerBlock (std::initializer_list<std::pair<int, float>> overrides = {})
{
    auto block = effectBlock ({{0, 0.24f}, {1, 0.72f}, {2, 8.5f}, {3, 0.56f}, {4, 0.84f}, {5, 0.42f}, {6, 0.2f}, {7, 12.0f}, {8, 1.0f}, {9, 0.0f}, {56, 0.0f}, {57, 1.0f}});
    // Pairs are applied in order over the defaults, and only values changes: count stays as
    // effectBlock left it, so a test that wants a shorter block sets count itself.
    for (const auto& [index, value] : overrides)
        block.values[(size_t)index] = value;
    return block;
}

std::unique_ptr<ShimmerRackProcessor> makeShimmer (const fx::RackEffectParameterBlock& block, int maximumBlockSize = 512, double sampleRate = rate)
{
    auto processor = std::make_unique<ShimmerRackProcessor> (makeRackCreationContext (2));
    // The state goes in before prepare so that the first frame already has the block's mix. The
    // mix 0 test needs this: a ramp from another mix would let wet signal into its first frames.
    processor->setParameterState (block);
    processor->prepare (stereoSpec (sampleRate, maximumBlockSize));
    return processor;
}

juce::AudioBuffer<float> noise (int samples, std::uint32_t seed, float level = 0.5f)
{
    juce::AudioBuffer<float> buffer (2, samples);
    std::mt19937 random (seed);
    std::uniform_real_distribution<float> value (-level, level);
    // The left channel is drawn in full before the right, so the right one depends on the length
    // as well as the seed.
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < samples; ++i)
            buffer.setSample (c, i, value (random));
    return buffer;
}

/** processBypassed over a whole signal in blocks, in place. */
void bypassInBlocks (fx::RackEffectProcessor& processor, juce::AudioBuffer<float>& signal, int blockSize = 512)
{
    for (int start = 0; start < signal.getNumSamples(); start += blockSize)
    {
        // The view points into signal's own memory, so the result lands there without copying
        // back. 4,800 frames make nine blocks of 512 and one of 192.
        juce::AudioBuffer<float> view (signal.getArrayOfWritePointers(), 2, start, std::min (blockSize, signal.getNumSamples() - start));
        processor.processBypassed (view);
    }
}

float maxDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    float largest = 0.0f;
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < a.getNumSamples(); ++i)
            largest = std::max (largest, std::abs (a.getSample (c, i) - b.getSample (c, i)));
    return largest;
}
} // namespace

TEST (ShimmerRackProcessor, DescriptorMakesTheProcessorAndItsEditor)
{
    const auto descriptor = fx::createShimmerDescriptor();
    ASSERT_TRUE (descriptor.isComplete());
    EXPECT_NE (descriptor.createEditor (fx::RackEditorCreationContext{}), nullptr);
    const auto processor = descriptor.createProcessor (makeRackCreationContext (5));
    ASSERT_NE (dynamic_cast<ShimmerRackProcessor*> (processor.get()), nullptr);
    EXPECT_EQ (processor->getParameterBankKind(), 1);
    EXPECT_EQ (processor->getParameterBankIndex(), 4);
    EXPECT_TRUE (processor->hasTail());
    EXPECT_EQ (processor->getLatencySamples(), 0);
}

TEST (ShimmerRackProcessor, MixEndsAreDryAndWetAndChangesRampOver15Ms)
{
    // Mix 0: the input, untouched.
    {
        auto shimmer = makeShimmer (shimmerBlock ({{0, 0.0f}}));
        auto buffer = noise (4096, 1);
        const auto input = buffer;
        processInBlocks (*shimmer, buffer);
        EXPECT_EQ (maxDifference (buffer, input), 0.0f);
    }

    // Mix 1 is the wet signal alone: half-way mix = sqrt 0.5 (dry + wet).
    {
        // The dry gain is sqrt (1 - mix) and the wet gain sqrt (mix), so at 0.5 both are 0.7071
        // and the half mix can be predicted from the input and the wet-only run.
        auto wetOnly = makeShimmer (shimmerBlock ({{0, 1.0f}}));
        auto half = makeShimmer (shimmerBlock ({{0, 0.5f}}));
        auto a = noise (9600, 2), b = a;
        const auto input = a;
        processInBlocks (*wetOnly, a);
        processInBlocks (*half, b);
        float largest = 0.0f;
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < a.getNumSamples(); ++i)
                largest = std::max (largest, std::abs (b.getSample (c, i) - std::sqrt (0.5f) * (input.getSample (c, i) + a.getSample (c, i))));
        EXPECT_LT (largest, 1.0e-5f);
        EXPECT_GT (a.getRMSLevel (0, 4800, 4800), 0.01f) << "there is a wet signal";
    }

    // 0.24 -> 1 ramps linearly over floor (0.015 x 48,000) = 720 frames.
    auto shimmer = makeShimmer (shimmerBlock());
    EXPECT_EQ (shimmer->getMixCurrent(), 0.24f);
    shimmer->setParameterState (shimmerBlock ({{0, 1.0f}}));
    auto buffer = noise (360, 3);
    shimmer->process (buffer);
    // 360 of 720 frames is half the way: 0.24 + 0.5 x 0.76 = 0.62. The next 359 frames stop one
    // short of the target, and the last single frame must reach exactly 1.
    EXPECT_NEAR (shimmer->getMixCurrent(), 0.62f, 1.0e-5f);
    buffer = noise (359, 4);
    shimmer->process (buffer);
    EXPECT_LT (shimmer->getMixCurrent(), 1.0f);
    buffer = noise (1, 5);
    shimmer->process (buffer);
    EXPECT_EQ (shimmer->getMixCurrent(), 1.0f);
}

TEST (ShimmerRackProcessor, LargeBlocksEqualSmallOnes)
{
    auto big = makeShimmer (shimmerBlock ({{56, 1.0f}}), 256);
    auto small = makeShimmer (shimmerBlock ({{56, 1.0f}}), 256);
    auto a = noise (1024 * 12, 6), b = a;
    // Both are prepared for at most 256 frames, so 1,024 exceeds the prepared size, and process
    // must still give exactly what four calls of 256 give.
    processInBlocks (*big, a, 1024);
    processInBlocks (*small, b, 256);
    EXPECT_EQ (maxDifference (a, b), 0.0f);
}

TEST (ShimmerRackProcessor, BypassKeepsTheDryAtUnityAndRingsOutThenPassesUntouched)
{
    const auto block = shimmerBlock ({{2, 0.8f}, {3, 0.0f}, {0, 0.5f}});
    // Both processors hear the same burst, silent as well, and so hold the same tail; only what
    // they are fed once bypassed differs. The decay of 0.8 s with no shimmer lets that tail die
    // quickly.
    auto withSignal = makeShimmer (block), silent = makeShimmer (block);
    auto burst = noise (24000, 7), burstCopy = burst;
    processInBlocks (*withSignal, burst);
    processInBlocks (*silent, burstCopy);
    ASSERT_TRUE (withSignal->isTailActive());

    // The switch fades over 20 ms; both hear the same audio through it.
    auto fade = noise (1024, 9), fadeCopy = fade;
    // 20 ms is 960 frames, so 1,024 carry both processors past the end of the fade.
    bypassInBlocks (*withSignal, fade);
    bypassInBlocks (*silent, fadeCopy);

    // While ringing, bypassed: the tail is the same with or without input (the
    // input stages are skipped), so the difference is the dry signal at unity.
    auto dry = noise (4800, 8), quiet = silence (4800);
    const auto input = dry;
    bypassInBlocks (*withSignal, dry);
    bypassInBlocks (*silent, quiet);
    EXPECT_GT (quiet.getRMSLevel (0, 0, 4800), 1.0e-3f) << "the tail is added";
    float largest = 0.0f;
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 4800; ++i)
            largest = std::max (largest, std::abs (dry.getSample (c, i) - quiet.getSample (c, i) - input.getSample (c, i)));
    // With dry = input + tail and quiet = tail, only rounding remains. A dry signal still scaled
    // for the mix of 0.5 would leave about 0.29 of the input here.
    EXPECT_LT (largest, 1.0e-6f);

    // Silence until the tail has died and 0.5 s of quiet have passed.
    int blocks = 0;
    // 1,000 blocks are about 10.7 s; the limit ends the loop if the tail never dies, and the check
    // after it then fails.
    while (silent->isTailActive() && blocks < 1000)
    {
        auto buffer = silence (512);
        silent->processBypassed (buffer);
        ++blocks;
    }
    EXPECT_FALSE (silent->isTailActive());
    EXPECT_GT (blocks * 512, 24000) << "at least the 0.5 s hold";
    auto after = noise (512, 9);
    const auto copy = after;
    silent->processBypassed (after);
    EXPECT_EQ (maxDifference (after, copy), 0.0f);
}

TEST (ShimmerRackProcessor, QuietInputSkipsTheInputStagesAndStartsNoTail)
{
    auto shimmer = makeShimmer (shimmerBlock());
    juce::AudioBuffer<float> buffer (2, 512);
    // The samples are 0, 5.0e-8 and 1.0e-7 in turn. Exact equality with the input times the dry
    // gain, sqrt 0.76, then shows that no wet signal was added, although the mix is 0.24.
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 512; ++i)
            buffer.setSample (c, i, 5.0e-8f * (float)(i % 3));
    const auto input = buffer;
    shimmer->process (buffer);
    for (int i = 0; i < 512; ++i)
        ASSERT_EQ (buffer.getSample (0, i), input.getSample (0, i) * std::sqrt (1.0f - 0.24f));
    EXPECT_FALSE (shimmer->isTailActive());
}

TEST (ShimmerRackProcessor, TailEstimateAndBlockReading)
{
    // Decay, shimmer and expected seconds. Decay is held to 0.8 to 30: 100 counts as 30 and 0.1 as
    // 0.8. At 8.5 the estimate equals the decay, while 30 at full shimmer gives 180.
    const std::tuple<float, float, double> cases[]{{8.5f, 0.56f, 8.5}, {27.0f, 0.5f, 65.25}, {30.0f, 1.0f, 180.0}, {100.0f, 0.0f, 30.0}, {0.1f, 1.0f, 0.8}};
    for (const auto& [decay, shimmer, seconds] : cases)
    {
        auto processor = makeShimmer (shimmerBlock ({{2, decay}, {3, shimmer}}));
        EXPECT_NEAR (processor->getEstimatedTailSeconds(), seconds, 1.0e-9) << decay << " " << shimmer;
    }
    ShimmerRackProcessor unprepared (makeRackCreationContext (1));
    EXPECT_EQ (unprepared.getEstimatedTailSeconds(), 0.0);

    // The shift: ±20 is ±12, NaN is 0; a short block keeps the defaults (12).
    const std::pair<float, float> shifts[]{{20.0f, 12.0f}, {-20.0f, -12.0f}, {std::numeric_limits<float>::quiet_NaN(), 0.0f}, {7.0f, 7.0f}};
    for (const auto& [value, used] : shifts)
        EXPECT_EQ (makeShimmer (shimmerBlock ({{7, value}}))->getFeedbackPath().getShiftSemitones(), used) << value;
    fx::RackEffectParameterBlock shortBlock;
    // A count of 3 covers indices 0 to 2, so the -5 stored at 7 must be ignored.
    shortBlock.count = 3;
    shortBlock.values[7] = -5.0f;
    EXPECT_EQ (makeShimmer (shortBlock)->getFeedbackPath().getShiftSemitones(), 12.0f);

    // The character: index 56 rounds to Vintage above 0 and needs a count of 57.
    auto block = shimmerBlock ({{56, 0.6f}});
    EXPECT_EQ (makeShimmer (block)->getFeedbackPath().getVintageStage().getCharacter(), fx::ShimmerCharacter::Vintage);
    block.values[56] = 0.5f; // ties to even: 0
    EXPECT_EQ (makeShimmer (block)->getFeedbackPath().getVintageStage().getCharacter(), fx::ShimmerCharacter::Modern);
    block = shimmerBlock ({{56, 1.0f}, {57, 0.25f}});
    // 57 covers indices 0 to 56: the character is read, but the 0.25 at 57 is not and the amount
    // keeps its default of 1. With 56 the character drops out as well and falls back to Modern,
    // whatever is stored.
    block.count = 57;
    const auto counted = makeShimmer (block);
    EXPECT_EQ (counted->getFeedbackPath().getVintageStage().getCharacter(), fx::ShimmerCharacter::Vintage);
    EXPECT_EQ (counted->getFeedbackPath().getVintageStage().getAmount(), 1.0f) << "index 57 is not in the block";
    block.count = 56;
    EXPECT_EQ (makeShimmer (block)->getFeedbackPath().getVintageStage().getCharacter(), fx::ShimmerCharacter::Modern);
}

TEST (ShimmerRackProcessor, MaximumFeedbackStaysBoundedFor30Seconds)
{
    // Every control at its most regenerative: 30 s decay, full shimmer, octave
    // up, largest size, full diffusion, open tone, full motion, Vintage.
    auto shimmer = makeShimmer (shimmerBlock ({{0, 1.0f}, {1, 1.0f}, {2, 30.0f}, {3, 1.0f}, {4, 1.0f}, {5, 1.0f}, {6, 1.0f}, {7, 12.0f}, {56, 1.0f}, {57, 1.0f}}));
    // One second of noise loads the loop; after it only silence goes in, so what is measured is
    // the recirculating tail alone.
    auto burst = noise (48000, 10);
    processInBlocks (*shimmer, burst);

    std::vector<double> secondRms;
    float peak = 0.0f;
    bool finite = true;
    for (int second = 0; second < 30; ++second)
    {
        auto buffer = silence (48000);
        processInBlocks (*shimmer, buffer);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 48000; ++i)
            {
                const auto v = buffer.getSample (c, i);
                // Tracked apart from the peak because std::max keeps the old peak when v is NaN.
                finite = finite && std::isfinite (v);
                peak = std::max (peak, std::abs (v));
            }
        secondRms.push_back (buffer.getRMSLevel (0, 0, 48000));
    }
    EXPECT_TRUE (finite);
    EXPECT_LE (peak, 4.0f);
    EXPECT_TRUE (shimmer->isTailActive()) << "a 30 s tail still rings after 30 s";
    // A loop gain above one would grow from second to second, and a lost tail would leave silence;
    // the two limits, twice the first second and 1.0e-4 (-80 dB), rule out both.
    EXPECT_LT (secondRms.back(), 2.0 * secondRms.front()) << "no build-up: first second " << secondRms.front() << ", last " << secondRms.back();
    EXPECT_GT (secondRms.back(), 1.0e-4) << "and no collapse";
    RecordProperty ("faults", shimmer->getNetwork().getFaultCount());
    RecordProperty ("ladderMutes", shimmer->getFeedbackPath().getEmergencyMuteCount());
}

TEST (ShimmerRackProcessor, HotInputStaysFiniteAndTheTailSurvives)
{
    // Sustained +18 and +24 dBFS sines. The guards (line input above 16,
    // ladder above 12) may drop the tail for 100 ms at a time; the output
    // stays finite and bounded and the reverb keeps sounding.
    for (const auto dbfs : {18.0f, 24.0f})
        for (const bool tone : {true, false})
            for (const float amount : {1.0f, 0.0f})
            {
                auto shimmer = makeShimmer (shimmerBlock ({{0, 1.0f}, {57, amount}}));
                // 18 dB is an amplitude of 7.94 and 24 dB is 15.85, just under the line guard of
                // 16 before any gain inside.
                const auto amplitude = std::pow (10.0f, dbfs / 20.0f);
                auto buffer = noise (96000, 11, amplitude);
                if (tone)
                    for (int c = 0; c < 2; ++c)
                        for (int i = 0; i < 96000; ++i)
                            buffer.setSample (c, i, amplitude * (float)std::sin (2.0 * 3.141592653589793 * 220.0 * i / rate + c));
                processInBlocks (*shimmer, buffer);
                float peak = 0.0f;
                for (int c = 0; c < 2; ++c)
                    peak = std::max (peak, buffer.getMagnitude (c, 0, 96000));
                EXPECT_LE (peak, 4.0f) << dbfs;
                EXPECT_GT (buffer.getRMSLevel (0, 48000, 48000), 0.05f) << dbfs;
                const auto label = std::to_string ((int)dbfs) + (tone ? "dB_sine" : "dB_noise") + (amount > 0.0f ? "_coloured" : "_clean");
                RecordProperty ("faults_" + label, shimmer->getNetwork().getFaultCount());
                RecordProperty ("ladderMutes_" + label, shimmer->getFeedbackPath().getEmergencyMuteCount());
            }
}

TEST (ShimmerRackProcessor, RateEndsBlocksOfOneAndOf4096AndBadInput)
{
    // At 22.05 and 384 kHz, 0.7 s (long enough for every line and the pitch
    // rings to have been written all the way round): blocks of one frame give
    // the samples of blocks of 4,096 and of 1,021 (whose frames split into
    // eights, a four and a single), and NaN, infinite and denormal input
    // leaves the output finite and bounded in either.
    for (const auto sampleRate : {22050.0, 384000.0})
    {
        const auto frames = (int)(0.7 * sampleRate);
        const auto block = shimmerBlock ({{0, 1.0f}, {3, 1.0f}});
        // One frame per call is the reference, as no frames can be grouped there. Each run below
        // takes a fresh processor and a fresh copy of the input, because processing overwrites it.
        auto single = makeShimmer (block, 1, sampleRate);
        auto expected = noise (frames, 8);
        const auto input = expected;
        processInBlocks (*single, expected, 1);
        for (const auto blockSize : {4096, 1021})
        {
            auto shimmer = makeShimmer (block, blockSize, sampleRate);
            auto output = input;
            processInBlocks (*shimmer, output, blockSize);
            EXPECT_EQ (maxDifference (output, expected), 0.0f) << sampleRate << ", block " << blockSize;
        }

        for (const auto blockSize : {1, 4096})
        {
            auto shimmer = makeShimmer (block, blockSize, sampleRate);
            auto bad = noise (frames, 9);
            // 997 leaves a remainder of 5 when divided by 8, so the bad frames fall on all eight
            // positions of a group in turn; being odd, it also switches the sign of the infinity
            // each time.
            for (int i = 0; i < frames; i += 997)
            {
                // Mix 1 gives the dry signal a gain of zero, but zero times NaN or infinity is
                // NaN, so finite output means that the bad samples were kept out of the sum, not
                // merely scaled down.
                bad.setSample (0, i, std::numeric_limits<float>::quiet_NaN());
                bad.setSample (1, i, i % 2 == 0 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity());
                bad.setSample (0, i + 1 < frames ? i + 1 : i, 1.0e-40f);
            }
            processInBlocks (*shimmer, bad, blockSize);
            auto finite = true;
            float peak = 0.0f;
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < frames; ++i)
                {
                    finite = finite && std::isfinite (bad.getSample (c, i));
                    peak = std::max (peak, std::abs (bad.getSample (c, i)));
                }
            EXPECT_TRUE (finite) << sampleRate << ", block " << blockSize;
            EXPECT_LE (peak, 36.0f) << sampleRate << ", block " << blockSize;
        }
    }
}
