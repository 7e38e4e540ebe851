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
} // namespace marlume::synth::test
