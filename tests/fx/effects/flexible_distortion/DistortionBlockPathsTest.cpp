/*
 * Feeds identical generated audio to differently driven copies of the same processing and counts
 * the samples whose bits differ. The single stages go through one template, which copies a
 * prepared stage twice and runs one copy by frame and the other by block. The whole engine runs as
 * three instances that receive the same parameter changes before the same blocks. Both comparisons
 * need equal starting state and equal input, so inputs are regenerated or copied before the
 * in-place processing overwrites them.
 */
#include <cstddef>

#include "fx/effects/flexible_distortion/DistortionDynamicsRestorer.h"
#include "fx/effects/flexible_distortion/DistortionMultimodeFilter.h"
#include "fx/effects/flexible_distortion/DistortionToneTilt.h"
#include "fx/effects/flexible_distortion/MarlumeFlexibleDistortion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <tuple>
#include <limits>
#include <vector>

// The block paths of the lane's base-rate stages against their per-frame
// calls, and the lane's joint loop over its settled stages against the
// stages one after the other: the same samples bit for bit, over block sizes
// that leave ragged ends and signals with silence, loud passages and
// non-finite values.

namespace
{
using namespace marlume::fx;

// Repeatable test audio; the length must be at least 4100 because the special values sit at fixed
// positions.
std::vector<float> signal (int length, std::uint32_t seed, float scale)
{
    std::vector<float> x ((size_t)length);
    for (int i = 0; i < length; ++i)
    {
        // The unsigned product wraps modulo 2^32, which is well defined and gives the same
        // sequence on every platform.
        seed = seed * 1664525u + 1013904223u;
        // The upper 24 bits fit a float exactly and are mapped to -1 up to just below 1.
        const auto noise = (float)(seed >> 8) / 8388608.0f - 1.0f;
        // Sections of 900 samples repeat every 4500: samples 900 to 1799 are silent, 2700 to 3599
        // are loud noise up to 8, and the rest is noise under a slow sine.
        const auto section = (i / 900) % 5;
        x[(size_t)i] = section == 1 ? 0.0f : section == 3 ? 8.0f * noise : scale * noise * (float)std::sin (0.002 * i);
    }
    // The NaN falls into silence, the positive infinity into ordinary noise and the negative one
    // into the loud section, so recovery is tested at three levels.
    x[1234] = std::numeric_limits<float>::quiet_NaN();
    x[2345] = std::numeric_limits<float>::infinity();
    x[3456] = -std::numeric_limits<float>::infinity();
    // Full-scale jumps between 32 and -32 alternate with a denormal, which shows up any path that
    // flushes tiny values differently.
    for (int i = 4000; i < 4100; ++i)
        x[(size_t)i] = i % 3 == 0 ? 32.0f : i % 3 == 1 ? -32.0f : 1.0e-40f;
    return x;
}

int countDifferences (const std::vector<float>& a, const std::vector<float>& b)
{
    int n = 0;
    // Comparing bytes lets two NaNs with the same bits match and counts 0 against -0 as a
    // difference. b must be at least as long as a.
    for (size_t i = 0; i < a.size(); ++i)
        n += std::memcmp (&a[i], &b[i], sizeof (float)) != 0;
    return n;
}

// Takes the prepared stage by value; perFrame and block adapt its calls to one common signature,
// so stages with and without a dry input share this loop.
template <typename Stage, typename PerFrame, typename Block>
void expectSameSamples (Stage prepared, PerFrame perFrame, Block block, const char* what)
{
    constexpr int length = 6000;
    const auto dryL = signal (length, 3u, 0.5f), dryR = signal (length, 5u, 0.4f);
    // 6000 samples leave a short last block for most sizes: 7 leaves 1 sample, 64 leaves 48, 333
    // leaves 6 and 4096 leaves 1904.
    for (const auto blockSize : {1, 7, 64, 333, 4096})
    {
        // Fresh copies for each block size, so no filter memory or glide carries over from the
        // previous round.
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
    // The restorer at the rate ends too (its poles and glides by rate).
    for (const auto& [rate, amount] : {std::pair {48000.0, 0.0f}, {48000.0, 0.35f}, {48000.0, 1.0f}, {22050.0, 0.6f}, {384000.0, 0.8f}})
    {
        DistortionDynamicsRestorer restorer;
        restorer.prepare (rate, amount);
        // The target changes after prepare, for example from 0.35 to 0.65, so the block path must
        // follow a moving amount and not just a constant one.
        restorer.setAmount (1.0f - amount); // gliding through the test
        expectSameSamples (
            restorer, [] (auto& s, float dl, float dr, float& l, float& r) { std::tie (l, r) = s.processStereo (dl, dr, l, r); },
            [] (auto& s, const float* dl, const float* dr, float* l, float* r, int n) { s.processBlock (dl, dr, l, r, n); }, "restorer");
    }

    for (const auto tone : {0.0f, -0.7f})
    {
        DistortionToneTilt tilt;
        tilt.prepare (44100.0, tone);
        // Moves the tone from its prepared value, so the coefficients glide while the paths are
        // compared.
        tilt.setTone (0.5f);
        // The tilt has no dry input, so both adapters leave those arguments unnamed.
        expectSameSamples (
            tilt, [] (auto& s, float, float, float& l, float& r) { std::tie (l, r) = s.processStereo (l, r); },
            [] (auto& s, const float*, const float*, float* l, float* r, int n) { s.processBlock (l, r, n); }, "tone tilt");
    }

    // All five types at a gentle and a strongly resonant q, where a small rounding difference
    // would keep ringing and be easy to catch.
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

TEST (DistortionBaseRateStages, SettledStagesTogetherGiveTheStagesOneAfterTheOther)
{
    // Controls move part-way through (tone, post-filter type and cutoff,
    // drive, a mode change), so runs of blocks take the joint loop and runs
    // take the stages one by one; the engines must agree on every sample.
    // The separate stages run in their SSE forms; the joint loop runs both
    // in the AVX forms (where the processor has AVX) and in the SSE forms.
    struct Case
    {
        double rate;
        int blockSize;
        DistortionMode mode;
        std::uint8_t postType;
        float bias; // not 0: the start-up transient's cancellation runs longer
    };
    const Case cases[]{{48000.0, 64, DistortionMode::softClip, 1, 0.0f}, {48000.0, 1, DistortionMode::diode, 2, 0.0f}, {22050.0, 333, DistortionMode::fold, 3, 0.0f},
                       {384000.0, 4096, DistortionMode::hardClip, 4, 0.0f}, {44100.0, 100, DistortionMode::tube, 0, 0.0f}, {96000.0, 77, DistortionMode::bitCrush, 1, 0.2f}};
    for (const auto& c : cases)
    {
        FlexibleDistortionParameters p;
        p.mode = c.mode;
        p.drive = 0.6f;
        p.bias = c.bias;
        p.tone = 0.3f;
        p.dynamics = 0.35f;
        p.mix = 0.8f;
        p.postFilter = {c.postType, 5000.0f, 2.0f};
        // separate is the reference; joint and jointSse differ from each other only in the AVX
        // switch.
        MarlumeFlexibleDistortion joint, jointSse, separate;
        jointSse.setAvxEnabled (false);
        separate.setAvxEnabled (false);
        joint.prepare (c.rate, c.blockSize, p, 5);
        jointSse.prepare (c.rate, c.blockSize, p, 5);
        separate.prepare (c.rate, c.blockSize, p, 5);
        // Makes this engine run the stages one after the other even when nothing is moving.
        separate.setSettledStagesEnabled (false);

        // 9000 samples would be just three blocks of 4096 and skip most of the eight phases below.
        // 16 blocks give each phase two.
        const auto length = c.blockSize == 4096 ? 16 * 4096 : 9000;
        auto left = signal (length, 21u, 0.6f), right = signal (length, 23u, 0.5f);
        // Further special values away from the fixed positions in signal: at 9000 samples, an
        // infinity at 4500 on the left and a denormal at 3000 on the right.
        left[(size_t)length / 2] = -std::numeric_limits<float>::infinity();
        right[(size_t)length / 3] = 1.0e-40f;
        juce::AudioBuffer<float> a (2, c.blockSize), b (2, c.blockSize), d (2, c.blockSize);
        std::vector<float> outA, outB, outD;
        for (int start = 0, block = 0; start < length; start += c.blockSize, ++block)
        {
            // Splits the run into eight equal phases, 1125 samples each at a length of 9000. A
            // change takes effect with the first block that starts in its phase.
            const auto phase = start * 8 / length;
            auto q = p;
            // Phases 0, 1 and 3 keep the starting values, which gives the stages time to settle
            // again. The tone moves in phase 2, the filter type from phase 4 on, the cutoff in
            // phase 5, the drive in phase 6 and the mode in phase 7.
            q.tone = phase == 2 ? -0.5f : p.tone;
            // The remainder keeps the type within 0 to 4, so type 4 moves on to 0.
            q.postFilter.type = phase >= 4 ? (std::uint8_t)((c.postType + 1) % 5) : c.postType;
            q.postFilter.cutoffHz = phase == 5 ? 2000.0f : 5000.0f;
            q.drive = phase == 6 ? 0.9f : p.drive;
            q.mode = phase == 7 ? DistortionMode::hardClip : c.mode;
            joint.setParameters (q);
            jointSse.setParameters (q);
            separate.setParameters (q);
            const auto n = std::min (c.blockSize, length - start);
            // The last argument lets the buffer keep its memory when the final block is shorter.
            // Its old samples need not survive, as the loop below writes each one.
            a.setSize (2, n, false, false, true);
            b.setSize (2, n, false, false, true);
            d.setSize (2, n, false, false, true);
            for (int i = 0; i < n; ++i)
                for (auto* buffer : {&a, &b, &d})
                {
                    buffer->setSample (0, i, left[(size_t)(start + i)]);
                    buffer->setSample (1, i, right[(size_t)(start + i)]);
                }
            joint.processBlock (a);
            separate.processBlock (b);
            jointSse.processBlock (d);
            for (int ch = 0; ch < 2; ++ch)
            {
                // The left part of a block is followed by its right part. The order is the same in
                // the three outputs, so equal indices always mean the same channel and time.
                outA.insert (outA.end(), a.getReadPointer (ch), a.getReadPointer (ch) + n);
                outB.insert (outB.end(), b.getReadPointer (ch), b.getReadPointer (ch) + n);
                outD.insert (outD.end(), d.getReadPointer (ch), d.getReadPointer (ch) + n);
            }
        }
        // Both joint engines are held against the separate one, so a failure tells whether the AVX
        // or the SSE form departs from it.
        EXPECT_EQ (countDifferences (outA, outB), 0) << c.rate << " Hz, blocks of " << c.blockSize << ", mode " << (int)c.mode;
        EXPECT_EQ (countDifferences (outD, outB), 0) << c.rate << " Hz, blocks of " << c.blockSize << ", mode " << (int)c.mode << ", SSE";
    }
}
} // namespace
