// The shimmer's network reads its sixteen lines four at a time. It must give
// exactly the samples of the line-by-line reads it replaced: with the colour
// stage at amount 0 (where it passes its input through untouched) and the
// Modern character, every output sample below is pinned by a digest of the
// line-by-line form's output. The modulators take a polynomial sine within
// 2e-7 of the library's; with the library's sine this fixture's samples
// differ from these by at most 8.6e-6 (93 dB below their peak).

#include "fx/effects/EffectDescriptors.h"
#include "fx/RackEffectProcessor.h"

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

/** One second at 48 kHz in blocks of 200: a chord struck twice with a little
    noise, one NaN and one infinite sample; the size moves at 0.4 s (a size
    crossfade) and the diffusion at 0.6 s. */
std::uint64_t renderDigest (float shimmer)
{
    RackProcessorCreationContext context;
    context.identity = {1, 1, "00112233445566778899aabbccddeeff"};
    context.seed = 777;
    auto processorOwner = createShimmerDescriptor().createProcessor (context);
    auto& processor = *processorOwner;

    RackEffectParameterBlock block;
    block.count = RackEffectParameterBlock::capacity;
    const std::pair<int, float> values[]{{0, 0.5f}, {1, 0.72f}, {2, 8.5f}, {3, shimmer}, {4, 0.84f}, {5, 0.42f}, {6, 0.6f}, {7, 12.0f}, {9, 0.0f}, {56, 0.0f}, {57, 0.0f}};
    for (const auto& [index, value] : values)
        block.values[(std::size_t)index] = value;
    processor.setParameterState (block);
    processor.prepare ({48000.0, 200, 2});

    Digest digest;
    juce::AudioBuffer<float> buffer (2, 200);
    std::uint32_t noise = 0x2468aceu;
    for (int start = 0; start < 48000; start += 200)
    {
        if (start == 19200)
            block.values[1] = 0.4f;
        if (start == 28800)
            block.values[4] = 0.5f;
        for (int i = 0; i < 200; ++i)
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
        for (int i = 0; i < 200; ++i)
            for (int c = 0; c < 2; ++c)
                digest.add (buffer.getSample (c, i));
    }
    return digest.value;
}

TEST (ShimmerReference, NetworkGivesTheLineByLineSamplesExactly)
{
    // Digests of the line-by-line network's output at shimmer 0, 0.56 and 1
    // (recorded with the line's float read taking its fraction from the
    // delay alone, and the pitch shifters' grains reading their ring at a
    // position formed in double; shimmer 0 never runs the shifters).
    const float shimmers[]{0.0f, 0.56f, 1.0f};
    const std::uint64_t expected[]{0x1812e53e5c0dc2e6ull, 0xce36b280a98a1f6aull, 0x5541dce253d08b4dull};
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ (renderDigest (shimmers[k]), expected[k]) << "shimmer " << shimmers[k];
}
} // namespace
