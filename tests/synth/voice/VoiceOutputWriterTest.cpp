#include "synth/VoiceStateSoA.h"
#include "synth/voice/VoiceOutputWriter.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <vector>

namespace marlume::synth::test
{
// A deferred voice's block goes into a stereo buffer as ((filtered +
// unfiltered) x gain), a non-finite product as 0, added onto what the buffer
// holds: eight samples to a register with AVX, four without, one by one at
// the end. Lengths around the register widths, with non-finite rows and
// gains inside the wide groups and in the tail, and a start offset.
TEST (VoiceOutputWriter, DeferredBlocksMixIntoStereoAsEachSampleWould)
{
    constexpr float inf = std::numeric_limits<float>::infinity();
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    VoiceStateSoA state;
    VoiceOutputWriter writer (state, 0);

    for (const int n : {1, 7, 8, 13, 16, 37})
    {
        SCOPED_TRACE (n);
        std::vector<float> fl (64), fr (64), dl (64), dr (64), g (64);
        for (int i = 0; i < n; ++i)
        {
            fl[(std::size_t)i] = 0.3f * std::sin (0.7f * (float)i) - 0.0f;
            fr[(std::size_t)i] = 0.2f * std::cos (1.3f * (float)i);
            dl[(std::size_t)i] = i % 5 == 0 ? -0.0f : 0.01f * (float)i;
            dr[(std::size_t)i] = -0.02f * (float)i;
            g[(std::size_t)i] = 0.9f - 0.01f * (float)i;
        }
        const int bad[] = {2, 9, 12, 35};
        const float values[] = {nan, inf, -inf, nan};
        for (int k = 0; k < 4; ++k)
            if (bad[k] < n)
            {
                if (k % 2 == 0)
                    fl[(std::size_t)bad[k]] = values[k];
                else
                    g[(std::size_t)bad[k]] = values[k];
            }

        DeferredFilterRenderBlock block;
        block.filterLeft = fl.data();
        block.filterRight = fr.data();
        block.dryLeft = dl.data();
        block.dryRight = dr.data();
        block.gains = g.data();
        block.capacity = 64;
        block.sampleCount = (std::uint32_t)n;

        constexpr int start = 3;
        juce::AudioBuffer<float> buffer (2, start + n);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < start + n; ++i)
                buffer.setSample (c, i, i % 3 == 0 ? -0.0f : 0.05f * (float)(i - c));
        juce::AudioBuffer<float> expected (buffer);
        for (int i = 0; i < n; ++i)
        {
            const auto k = (std::size_t)i;
            const float products[2] = {(fl[k] + dl[k]) * g[k], (fr[k] + dr[k]) * g[k]};
            for (int c = 0; c < 2; ++c)
                expected.setSample (c, start + i, expected.getSample (c, start + i) + (std::isfinite (products[c]) ? products[c] : 0.0f));
        }

        writer.mixDeferredBlock (buffer, start, block, false);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < start + n; ++i)
                ASSERT_EQ (std::bit_cast<std::uint32_t> (buffer.getSample (c, i)), std::bit_cast<std::uint32_t> (expected.getSample (c, i)))
                    << "channel " << c << ", sample " << i;
    }
}

// The general render loop holds its untracked samples back and adds them a
// run at a time: against writeSample sample by sample, bit for bit, through
// the note-on fade, amplifiers to clamp (NaN, -0, beyond 1), non-finite
// products, more samples than a run holds, a jump in the sample index, and
// tracked samples in between, whose level and power follow as they would.
TEST (VoiceOutputWriter, StagedSamplesAddUpAsWrittenOneByOne)
{
    constexpr float inf = std::numeric_limits<float>::infinity();
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    constexpr int length = 160;

    for (const int channels : {1, 2, 3})
    {
        SCOPED_TRACE (channels);
        VoiceStateSoA stagedState, directState;
        for (auto* state : {&stagedState, &directState})
        {
            state->outputGains[2] = 0.7f;
            state->powerAttackCoefficients[2] = 0.9f;
            state->powerReleaseCoefficients[2] = 0.99f;
        }
        VoiceOutputWriter staged (stagedState, 2), direct (directState, 2);
        staged.startNoteFade (48000.0);
        direct.startNoteFade (48000.0);

        juce::AudioBuffer<float> stagedBuffer (channels, length), directBuffer (channels, length);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < length; ++i)
                stagedBuffer.setSample (c, i, i % 4 == 0 ? -0.0f : 0.01f * (float) (i - 3 * c));
        directBuffer.makeCopyOf (stagedBuffer);

        for (int i = 0; i < length; ++i)
        {
            if (i == 120)
                i = 124; // the loop skips ahead: the held run goes first
            const float amplifiers[] = {0.5f, nan, -0.0f, 1.5f, -0.25f, 0.0f, 1.0f};
            const auto amplifier = amplifiers[(std::size_t) (i % 7)];
            VoiceSignalPath::Stereo out{0.4f * std::sin (0.3f * (float) i), -0.3f * std::cos (0.2f * (float) i)};
            if (i % 11 == 3)
                out.left = i % 2 == 0 ? inf : nan;
            if (i % 13 == 5)
                out.right = -inf;
            const bool track = (i >= 40 && i < 43) || i == 100;
            staged.stageSample (stagedBuffer.getArrayOfWritePointers(), channels, i, out, amplifier, track);
            direct.writeSample (directBuffer.getArrayOfWritePointers(), channels, i, out, amplifier, track);
        }
        staged.flushStaged (stagedBuffer.getArrayOfWritePointers(), channels);

        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < length; ++i)
                ASSERT_EQ (std::bit_cast<std::uint32_t> (stagedBuffer.getSample (c, i)), std::bit_cast<std::uint32_t> (directBuffer.getSample (c, i)))
                    << "channel " << c << ", sample " << i;
        EXPECT_EQ (std::bit_cast<std::uint32_t> (stagedState.trackedPowers[2]), std::bit_cast<std::uint32_t> (directState.trackedPowers[2]));
        EXPECT_EQ (std::bit_cast<std::uint32_t> (stagedState.trackedAmplitudes[2]), std::bit_cast<std::uint32_t> (directState.trackedAmplitudes[2]));
    }
}
} // namespace marlume::synth::test

