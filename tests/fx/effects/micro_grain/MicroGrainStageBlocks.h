#pragma once

#include "fx/effects/micro_grain/MicroGrainStereoFrame.h"

#include <cmath>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <random>
#include <vector>

namespace marlume::test
{
/** Block sizes to step through: one sample, the stretch's longest, odd
    sizes and a host's longest block, which the stages take in stretches. */
inline constexpr std::size_t stageBlockSizes[]{1, 256, 77, 4096, 3, 300, 512, 128};

/** A stretch of noise (-1.5..1.5) with a NaN, an infinity, a huge value or a
    denormal in place of a left sample every 613 frames (`counter` carries
    the count from one stretch to the next). */
inline std::vector<fx::MicroGrainStereoFrame> hostileStretch (std::mt19937& random, std::size_t count, std::size_t& counter)
{
    std::uniform_real_distribution<float> sample (-1.5f, 1.5f);
    const float specials[]{std::nanf (""), INFINITY, -INFINITY, 3.0e30f, 1.0e-40f};
    std::vector<fx::MicroGrainStereoFrame> frames (count);
    for (auto& f : frames)
    {
        f = {sample (random), sample (random)};
        if (++counter % 613 == 0)
            f.left = specials[(counter / 613) % std::size (specials)];
    }
    return frames;
}

/** The frames through one post-chain stage sample by sample and through its
    twin as one block: true when the two give the same bits. */
template <typename Stage>
bool blockGivesTheSamples (Stage& one, Stage& block, std::vector<fx::MicroGrainStereoFrame> frames)
{
    auto expected = frames;
    for (auto& f : expected)
        f = one.processSample (f);
    block.processBlock (frames.data(), frames.size());
    return std::memcmp (expected.data(), frames.data(), frames.size() * sizeof (fx::MicroGrainStereoFrame)) == 0;
}
} // namespace marlume::test
