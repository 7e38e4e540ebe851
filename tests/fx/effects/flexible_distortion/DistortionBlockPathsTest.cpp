#include <cstddef>

#include "fx/effects/flexible_distortion/DistortionDynamicsRestorer.h"
#include "fx/effects/flexible_distortion/DistortionMultimodeFilter.h"
#include "fx/effects/flexible_distortion/DistortionToneTilt.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <tuple>
#include <limits>
#include <vector>

// The block paths of the lane's base-rate stages against their per-frame
// calls: the same samples bit for bit, over block sizes that leave ragged
// ends and signals with silence, loud passages and non-finite values.

namespace
{
using namespace marlume::fx;

std::vector<float> signal (int length, std::uint32_t seed, float scale)
{
    std::vector<float> x ((size_t)length);
    for (int i = 0; i < length; ++i)
    {
        seed = seed * 1664525u + 1013904223u;
        const auto noise = (float)(seed >> 8) / 8388608.0f - 1.0f;
        const auto section = (i / 900) % 5;
        x[(size_t)i] = section == 1 ? 0.0f : section == 3 ? 8.0f * noise : scale * noise * (float)std::sin (0.002 * i);
    }
    x[1234] = std::numeric_limits<float>::quiet_NaN();
    x[2345] = std::numeric_limits<float>::infinity();
    return x;
}

int countDifferences (const std::vector<float>& a, const std::vector<float>& b)
{
    int n = 0;
    for (size_t i = 0; i < a.size(); ++i)
        n += std::memcmp (&a[i], &b[i], sizeof (float)) != 0;
    return n;
}

template <typename Stage, typename PerFrame, typename Block>
void expectSameSamples (Stage prepared, PerFrame perFrame, Block block, const char* what)
{
    constexpr int length = 6000;
    const auto dryL = signal (length, 3u, 0.5f), dryR = signal (length, 5u, 0.4f);
    for (const auto blockSize : {1, 7, 64, 333})
    {
        auto a = prepared, b = prepared;
        auto frameL = signal (length, 7u, 0.3f), frameR = signal (length, 9u, 0.2f);
        auto blockL = frameL, blockR = frameR;
        for (int i = 0; i < length; ++i)
            perFrame (a, dryL[(size_t)i], dryR[(size_t)i], frameL[(size_t)i], frameR[(size_t)i]);
        for (int start = 0; start < length; start += blockSize)
        {
            const auto n = std::min (blockSize, length - start);
            block (b, dryL.data() + start, dryR.data() + start, blockL.data() + start, blockR.data() + start, n);
        }
        EXPECT_EQ (countDifferences (frameL, blockL) + countDifferences (frameR, blockR), 0) << what << ", blocks of " << blockSize;
    }
}

TEST (DistortionBaseRateStages, BlockPathsGiveThePerFrameSamplesBitForBit)
{
    for (const auto amount : {0.0f, 0.35f, 1.0f})
    {
        DistortionDynamicsRestorer restorer;
        restorer.prepare (48000.0, amount);
        restorer.setAmount (1.0f - amount); // gliding through the test
        expectSameSamples (
            restorer, [] (auto& s, float dl, float dr, float& l, float& r) { std::tie (l, r) = s.processStereo (dl, dr, l, r); },
            [] (auto& s, const float* dl, const float* dr, float* l, float* r, int n) { s.processBlock (dl, dr, l, r, n); }, "restorer");
    }

    for (const auto tone : {0.0f, -0.7f})
    {
        DistortionToneTilt tilt;
        tilt.prepare (44100.0, tone);
        tilt.setTone (0.5f);
        expectSameSamples (
            tilt, [] (auto& s, float, float, float& l, float& r) { std::tie (l, r) = s.processStereo (l, r); },
            [] (auto& s, const float*, const float*, float* l, float* r, int n) { s.processBlock (l, r, n); }, "tone tilt");
    }

    for (std::uint8_t type = 0; type < 5; ++type)
        for (const auto q : {0.707f, 18.0f})
        {
            DistortionMultimodeFilter filter;
            filter.prepare (48000.0, {type, 3000.0f, q});
            expectSameSamples (
                filter, [] (auto& s, float, float, float& l, float& r) { std::tie (l, r) = s.processStereo (l, r); },
                [] (auto& s, const float*, const float*, float* l, float* r, int n) { s.processBlock (l, r, n); }, "filter");
        }
}
} // namespace
