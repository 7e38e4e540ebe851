// The algorithmic reverb's network, diffuser and reflections run four lines
// at a time with plain loads at settled whole-sample delays. They must give
// exactly the samples of the line-by-line form they replaced: with the colour
// stage at amount 0 (where it passes its input through untouched), every
// output sample below is pinned by a digest of the line-by-line form's output.

#include "fx/effects/algorithmic_reverb/AlgorithmicReverbRackProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace
{
using namespace marlume::fx;

/** FNV-1a over the bytes of the output, frame by frame. */
struct Digest
{
    std::uint64_t value = 0xcbf29ce484222325ull;

    void add (float x) noexcept
    {
        std::uint32_t bits;
        std::memcpy (&bits, &x, sizeof bits);
        for (int k = 0; k < 4; ++k)
        {
            value ^= (bits >> (8 * k)) & 0xffu;
            value *= 0x100000001b3ull;
        }
    }
};

/** One second at 48 kHz in blocks of blockSize (a divisor of 9,600): a
    chord struck twice with a little noise, one NaN and one infinite sample;
    the size moves at 0.4 s and the diffusion at 0.6 s, so the fractional
    reads of the glides run as well. */
std::uint64_t renderDigest (float mode, int blockSize = 200)
{
    RackProcessorCreationContext context;
    context.identity = {1, 1, "00112233445566778899aabbccddeeff"};
    context.seed = 777;
    AlgorithmicReverbRackProcessor processor (context);

    RackEffectParameterBlock block;
    block.count = RackEffectParameterBlock::capacity;
    const std::pair<int, float> values[]{{10, 0.5f}, {11, 0.7f}, {12, 3.0f}, {13, 0.78f}, {14, 0.5f}, {15, 0.4f}, {16, 12.0f}, {17, 60.0f}, {18, 16000.0f}, {19, mode}, {20, 0.0f}, {55, 0.0f}, {57, 0.0f}};
    for (const auto& [index, value] : values)
        block.values[(std::size_t)index] = value;
    processor.setParameterState (block);
    processor.prepare ({48000.0, blockSize, 2});

    Digest digest;
    juce::AudioBuffer<float> buffer (2, blockSize);
    std::uint32_t noise = 0x2468aceu;
    for (int start = 0; start < 48000; start += blockSize)
    {
        if (start == 19200)
            block.values[11] = 0.35f;
        if (start == 28800)
            block.values[13] = 0.5f;
        for (int i = 0; i < blockSize; ++i)
        {
            const auto n = start + i;
            const auto t = (double)(n % 24000) / 48000.0;
            const auto envelope = std::exp (-t * 6.0);
            for (int c = 0; c < 2; ++c)
            {
                noise = noise * 1664525u + 1013904223u;
                auto x = (float)(0.2 * envelope * (std::sin (0.0172 * n) + std::sin (0.0217 * n + c) + std::sin (0.0258 * n)))
                         + 0.002f * ((float)(noise >> 8) / 8388608.0f - 1.0f);
                if (n == 5000)
                    x = std::numeric_limits<float>::quiet_NaN();
                if (n == 5001)
                    x = std::numeric_limits<float>::infinity();
                buffer.setSample (c, i, x);
            }
        }
        processor.setParameterState (block);
        processor.process (buffer);
        for (int i = 0; i < blockSize; ++i)
            for (int c = 0; c < 2; ++c)
                digest.add (buffer.getSample (c, i));
    }
    return digest.value;
}

TEST (AlgorithmicReverbReference, EveryModeGivesTheLineByLineSamplesExactly)
{
    // Digests of the line-by-line network's output, per mode: Room, Hall,
    // Plate, Bloom, Infinite (recorded with the line's float read taking
    // its fraction from the delay alone).
    const std::uint64_t expected[]{0xbff4746320f16850ull, 0x68f9e9ab6dd36ff5ull, 0xf600fa08955b6a81ull, 0x30304151dfc66836ull, 0xa8619aeadd762908ull};
    for (int mode = 0; mode < 5; ++mode)
        EXPECT_EQ (renderDigest ((float)mode), expected[mode]) << "mode " << mode;
}

TEST (AlgorithmicReverbReference, BlockSizesGiveTheSameSamples)
{
    // The diffuser runs settled blocks four frames at a time and the frames
    // left over one by one: blocks of 75 leave three over each time, blocks
    // of 1 run every frame alone, blocks of 4 run none alone.
    const std::uint64_t hall = 0x68f9e9ab6dd36ff5ull, bloom = 0x30304151dfc66836ull;
    for (const auto blockSize : {1, 4, 75})
    {
        EXPECT_EQ (renderDigest (1.0f, blockSize), hall) << "blocks of " << blockSize;
        EXPECT_EQ (renderDigest (3.0f, blockSize), bloom) << "blocks of " << blockSize;
    }
}
} // namespace
