// The flexible distortion in a rack slot: its block, its preparation, its
// latency and its behaviour with hostile input.

#include "DistortionTestSupport.h"

#include "fx/RackEffectEditor.h"
#include "fx/effects/EffectDescriptors.h"
#include "fx/effects/flexible_distortion/FlexibleDistortionRackProcessor.h"
#include "support/AllocationCounter.h"
#include "support/LockCounter.h"

#include <gtest/gtest.h>

#include <array>
#include <limits>
#include <memory>
#include <numeric>

namespace
{
using namespace marlume::fx;
using namespace marlume::test::distortion;
using Mode = DistortionMode;

// The block goes in before prepare, so the processor is prepared with the settings under test
// already in place. A spec that prepare refuses still returns a processor, so a caller that needs
// a prepared one has to ask isPrepared.
std::unique_ptr<FlexibleDistortionRackProcessor> preparedProcessor (const RackEffectParameterBlock& block, int channels = 2, int blockSize = 256)
{
    auto processor = std::make_unique<FlexibleDistortionRackProcessor> (makeContext());
    processor->setParameterState (block);
    processor->prepare ({48000.0, blockSize, channels});
    return processor;
}

TEST (FlexibleDistortionRackProcessor, ReadsItsBlockWithTheHostDefaultsAndRoundsChoicesHalvesToEven)
{
    // An empty block holds no values, so what comes back is the full set of fallbacks. The bypass
    // follows the second argument, as the last check of this group shows with the same empty
    // block.
    const auto defaults = FlexibleDistortionRackProcessor::parametersFromBlock ({}, false);
    EXPECT_EQ (defaults.mode, Mode::softClip);
    EXPECT_EQ (defaults.drive, 0.35f);
    EXPECT_EQ (defaults.bias, 0.0f);
    EXPECT_EQ (defaults.tone, 0.0f);
    EXPECT_EQ (defaults.dynamics, 0.35f);
    EXPECT_EQ (defaults.mix, 0.45f);
    EXPECT_EQ (defaults.preFilter.type, 0);
    EXPECT_EQ (defaults.preFilter.cutoffHz, 12000.0f);
    EXPECT_EQ (defaults.postFilter.type, 1);
    EXPECT_EQ (defaults.postFilter.cutoffHz, 16000.0f);
    EXPECT_EQ (defaults.postFilter.q, 0.707f);
    EXPECT_FALSE (defaults.bypass);
    EXPECT_EQ (defaults.characterAmount, 1.0f);
    EXPECT_EQ (defaults.noiseMode, 0);
    EXPECT_TRUE (FlexibleDistortionRackProcessor::parametersFromBlock ({}, true).bypass);

    struct Case
    {
        float value;
        Mode mode;
    };
    // A choice is rounded and held in range: 2.5 becomes 2 and 3.5 becomes 4, as halves go to the
    // even neighbour; -0.4 becomes 0, and 40 ends on the same mode that 8.6 gives. NaN has no
    // nearest choice, so it takes the default mode.
    for (const auto c : {Case{8.6f, Mode::downsample}, Case{-0.4f, Mode::softClip}, Case{2.5f, Mode::tube}, Case{3.5f, Mode::fold},
                         Case{40.0f, Mode::downsample}, Case{std::numeric_limits<float>::quiet_NaN(), Mode::softClip}})
    {
        RackEffectParameterBlock block;
        // The mode sits at index 41, so a count of 42 makes it the last value present and leaves
        // everything after it to the defaults.
        block.count = 42;
        block.values[41] = c.value;
        EXPECT_EQ (FlexibleDistortionRackProcessor::parametersFromBlock (block, false).mode, c.mode) << c.value;
    }

    RackEffectParameterBlock partial;
    partial.count = 50; // post type (50) and later are missing
    partial.values[47] = 2.5f;
    partial.values[48] = 500.0f;
    partial.values[49] = 4.0f;
    const auto read = FlexibleDistortionRackProcessor::parametersFromBlock (partial, false);
    EXPECT_EQ (read.preFilter.type, 2);
    EXPECT_EQ (read.preFilter.cutoffHz, 500.0f);
    EXPECT_EQ (read.postFilter.type, 1);
    EXPECT_EQ (read.characterAmount, 1.0f);
}

TEST (FlexibleDistortionRackProcessor, OnlyAStereoSpecPreparesItAndLongBlocksRunInChunks)
{
    const auto block = blockFor (cleanWet (Mode::tube, 0.7f, 0.2f));
    // One channel leaves the processor unprepared with zero latency, and both process calls must
    // then hand the buffer back untouched. The buffer itself stays stereo, so it is the refused
    // preparation, not the buffer's shape, that causes the pass-through.
    auto mono = preparedProcessor (block, 1);
    EXPECT_FALSE (mono->isPrepared());
    EXPECT_EQ (mono->getLatencySamples(), 0);
    juce::AudioBuffer<float> buffer (2, 128);
    for (int i = 0; i < 128; ++i)
    {
        buffer.setSample (0, i, 0.1f * (float)(i % 7));
        buffer.setSample (1, i, -0.1f * (float)(i % 5));
    }
    juce::AudioBuffer<float> copy (buffer);
    // Both calls run on the same buffer before the one comparison, so a change by either is
    // caught; the equality is exact, with no tolerance.
    mono->process (buffer);
    mono->processBypassed (buffer);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 128; ++i)
            ASSERT_EQ (buffer.getSample (c, i), copy.getSample (c, i));

    auto stereo = preparedProcessor (block);
    EXPECT_TRUE (stereo->isPrepared());
    EXPECT_GT (stereo->getLatencySamples(), 0);
    EXPECT_EQ (stereo->getLatencyContract().latencySamples, stereo->getLatencySamples());
    const auto latency = stereo->getLatencySamples();
    stereo->processBypassed (buffer);
    EXPECT_EQ (stereo->getLatencySamples(), latency);

    // One host block of 1000 samples equals the same signal in blocks of the prepared 64.
    const auto x = sine (330.0, 48000.0, 1000, 0.6f);
    // Two fresh processors are needed because each carries state from sample to sample. 1000
    // samples make 15 chunks of 64 and one of 40, so a short last chunk is covered as well.
    auto whole = preparedProcessor (block, 2, 64);
    auto pieces = preparedProcessor (block, 2, 64);
    const auto a = renderMono (x, 1000, [&] (juce::AudioBuffer<float>& b)
                               { whole->process (b); });
    const auto b = renderMono (x, 64, [&] (juce::AudioBuffer<float>& b)
                               { pieces->process (b); });
    EXPECT_EQ (a, b);
}

TEST (FlexibleDistortionRackProcessor, HostileSettingsAndSamplesGiveBoundedOutputAndTheNextCleanBlockSoundsNormal)
{
    const auto nan = std::numeric_limits<float>::quiet_NaN();
    const auto inf = std::numeric_limits<float>::infinity();
    const auto clean = sine (440.0, 48000.0, 72000, 0.5f);

    for (int mode = 0; mode < numDistortionModes; ++mode)
        for (const auto bias : {1.0f, -1.0f})
        {
            // Drive, dynamics, bias and tone all sit at an extreme and both filters have a Q of
            // 18, so state left behind by bad input rings on for longer and is harder to miss.
            auto p = cleanWet ((Mode)mode, 1.0f, bias);
            p.preFilter = {1, 800.0f, 18.0f};
            p.postFilter = {3, 1200.0f, 18.0f};
            p.dynamics = 1.0f;
            p.tone = bias;
            const auto settings = blockFor (p);

            // The reference gets the same settings and the same clean signal but none of the bad
            // blocks, so a later difference in level comes from what those blocks left behind.
            auto reference = preparedProcessor (settings);
            const auto expected = renderMono (clean, 256, [&] (juce::AudioBuffer<float>& b)
                                              { reference->process (b); });

            auto processor = preparedProcessor (settings);
            juce::AudioBuffer<float> buffer (2, 256);
            juce::Random random ((juce::int64)mode);
            for (int round = 0; round < 40; ++round)
            {
                // Each of the 17 values from 41 to 57 has one chance in three of being replaced.
                // Even rounds use the result and odd rounds go back to the good settings, so the
                // processor also has to move between broken and valid settings while the audio
                // stays bad.
                auto hostile = settings;
                for (int index = 41; index <= 57; ++index)
                    if (random.nextInt (3) == 0)
                        hostile.values[(size_t)index] = std::array{nan, inf, -inf, 1.0e30f, -7.0f, 99.0f}[(size_t)random.nextInt (6)];
                processor->setParameterState (round % 2 == 0 ? hostile : settings);
                for (int c = 0; c < 2; ++c)
                    for (int i = 0; i < 256; ++i)
                        buffer.setSample (c, i, std::array{nan, inf, -inf, 1.0e30f, -1.0e30f, 0.7f}[(size_t)random.nextInt (6)]);
                processor->process (buffer);
                for (int c = 0; c < 2; ++c)
                    for (int i = 0; i < 256; ++i)
                    {
                        const auto y = buffer.getSample (c, i);
                        ASSERT_TRUE (std::isfinite (y) && std::abs (y) <= 16.0f) << mode << " round " << round;
                    }
            }

            processor->setParameterState (settings);
            const auto after = renderMono (clean, 256, [&] (juce::AudioBuffer<float>& b)
                                           { processor->process (b); });
            for (const auto y : after)
                ASSERT_TRUE (std::isfinite (y) && std::abs (y) <= 16.0f);
            // Its slowest stages (300 ms level matching, 160 ms envelopes) settled, it sounds like a processor that never saw the bad input.
            const auto level = [] (const std::vector<float>& y)
            { return std::sqrt (std::inner_product (y.end() - 4800, y.end(), y.end() - 4800, 0.0) / 4800.0); };
            EXPECT_NEAR (toDb (level (after)), toDb (level (expected)), 1.5) << distortionModeNames[(size_t)mode] << " bias " << bias;
        }
}

TEST (FlexibleDistortionRackProcessor, ProcessingAllocatesAndLocksNothing)
{
    auto processor = preparedProcessor (blockFor (cleanWet (Mode::tube, 0.6f, 0.3f)), 2, 512);
    juce::AudioBuffer<float> buffer (2, 512);
    juce::Random random (9);
    // The counters start after the processor and the buffer exist, so only the loop is measured.
    // Everything in it counts, including blockFor and the view, which refers to the buffer's
    // memory instead of owning some.
    marlume::test::ScopedAllocationCounter allocations;
    marlume::test::ScopedLockCounter locks;
    for (int round = 0; round < 200; ++round)
    {
        auto p = cleanWet ((Mode)(round / 3 % numDistortionModes), random.nextFloat(), random.nextFloat() * 2.0f - 1.0f);
        p.postFilter.type = (std::uint8_t) (round % 5);
        p.bypass = round % 17 == 0;
        processor->setParameterState (blockFor (p));
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 512; ++i)
                buffer.setSample (c, i, random.nextFloat() - 0.5f);
        if (round % 41 == 0)
            processor->reset();
        // The length runs through 1, 8, 15 and so on; in round 73 it is 1 + 511 = 512, the full
        // prepared size, and in round 74 it wraps to 1 + 6 = 7.
        juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), 2, 1 + round * 7 % 512);
        if (round % 13 == 0)
            processor->processBypassed (view);
        else
            processor->process (view);
    }
    EXPECT_EQ (allocations.getCount(), 0u);
    EXPECT_EQ (locks.getCount(), 0u);
}

TEST (FlexibleDistortionRackProcessor, TheCircuitModesAtRestTakeHostileBlocksOfAnySizeAndABypassToggledEveryBlockWithoutAllocating)
{
    // Tube, Diode and Asymmetric at the defaults, settled, at 22.05 and 384 kHz:
    // blocks of 1 and 4,096 samples in turn, the bypass toggled at every block,
    // input with NaN, ±Inf, denormals and ±32.
    const auto nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const float hostile[]{nan, inf, -inf, 1.0e-40f, -1.0e-42f, 32.0f, -32.0f, 0.3f};
    for (const auto rate : {22050.0, 384000.0})
        for (const auto mode : {Mode::tube, Mode::diode, Mode::asymmetric})
        {
            FlexibleDistortionParameters p;
            p.mode = mode;
            auto processor = std::make_unique<FlexibleDistortionRackProcessor> (makeContext());
            processor->setParameterState (blockFor (p));
            processor->prepare ({rate, 4096, 2});
            juce::AudioBuffer<float> buffer (2, 4096);
            const auto fill = [&] (int n, int round)
            {
                // The left channel gets a bad value at samples 0, 61, 122 and so on, the right one
                // sample later, with a sine between them. In a block of one sample only the left
                // channel is therefore hit, with the entry that the round number selects.
                for (int c = 0; c < 2; ++c)
                    for (int i = 0; i < n; ++i)
                        buffer.setSample (c, i, i % 61 == c ? hostile[(size_t)(round + i / 61) % std::size (hostile)] : 0.5f * (float)std::sin (0.03 * (i + c)));
            };
            // Four blocks are 16,384 samples, about 0.74 s at 22.05 kHz and 43 ms at 384 kHz. They
            // run before the counters exist, so one-off work at the start is not counted.
            for (int round = 0; round < 4; ++round) // past the start-up cancellation
            {
                fill (4096, round);
                processor->process (buffer);
            }

            marlume::test::ScopedAllocationCounter allocations;
            marlume::test::ScopedLockCounter locks;
            for (int round = 0; round < 24; ++round)
            {
                // Length and bypass change at different paces: rounds 0 and 1 have one sample,
                // rounds 2 and 3 have 4096, and the bypass is on in the odd ones. Both lengths are
                // thus met with the bypass on and off.
                const auto n = round / 2 % 2 == 0 ? 1 : 4096;
                p.bypass = round % 2 == 1;
                processor->setParameterState (blockFor (p));
                fill (n, round);
                juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), 2, n);
                processor->process (view);
                for (int c = 0; c < 2; ++c)
                    for (int i = 0; i < n; ++i)
                        ASSERT_TRUE (std::isfinite (buffer.getSample (c, i)) && std::abs (buffer.getSample (c, i)) <= 16.0f)
                            << distortionModeNames[(size_t)mode] << " at " << rate << ", round " << round;
            }
            EXPECT_EQ (allocations.getCount(), 0u) << distortionModeNames[(size_t)mode] << " at " << rate;
            EXPECT_EQ (locks.getCount(), 0u) << distortionModeNames[(size_t)mode] << " at " << rate;
        }
}

TEST (FlexibleDistortionRackProcessor, TheDescriptorMakesIt)
{
    const auto descriptor = createFlexibleDistortionDescriptor();
    ASSERT_TRUE (descriptor.isComplete());
    auto processor = descriptor.createProcessor (makeContext());
    ASSERT_NE (processor, nullptr);
    // The descriptor hands out the processor through its base type, so the cast is what shows that
    // the right class was built.
    EXPECT_NE (dynamic_cast<FlexibleDistortionRackProcessor*> (processor.get()), nullptr);
    EXPECT_EQ (processor->getParameterBankKind(), 5);
    EXPECT_FALSE (processor->hasTail());
    EXPECT_EQ (processor->getParameterBankIndex(), 3);
    EXPECT_NE (descriptor.createEditor (RackEditorCreationContext{makeContext().identity}), nullptr);
}
} // namespace
