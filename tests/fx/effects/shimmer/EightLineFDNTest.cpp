#include "fx/effects/shimmer/EightLineFDN.h"
#include "fx/effects/shimmer/EightLineFdnDampingBank.h"
#include "fx/effects/shimmer/EightLineFdnFrameMatrix.h"
#include "fx/effects/shimmer/ShimmerFeedbackPath.h"
#include "tests/fx/effects/shimmer/ShimmerTestSupport.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <vector>

using namespace marlume;
using fx::EightLineFDN;
using fx::ShimmerCharacter;
using fx::ShimmerFeedbackPath;

namespace
{
constexpr double rate = 48000.0;

struct Tank
{
    EightLineFDN network;
    ShimmerFeedbackPath path;

    Tank (float size, float decay, float tone, float motion, float shimmer, float shift = 12.0f, float diffusion = 0.84f)
    {
        network.prepare (rate, size, decay, tone, motion, 77, shimmer);
        path.prepare (rate, tone, shift, 77, diffusion, ShimmerCharacter::Modern);
    }

    /** Left output of a noise burst of burstSeconds followed by silence, or of the given input. */
    std::vector<float> render (int samples, int burst, std::uint32_t seed = 3)
    {
        std::mt19937 random (seed);
        std::uniform_real_distribution<float> noise (-0.5f, 0.5f);
        std::vector<float> out ((size_t)samples);
        for (int i = 0; i < samples; ++i)
        {
            const auto l = i < burst ? noise (random) : 0.0f, r = i < burst ? noise (random) : 0.0f;
            float outL, outR;
            network.processSample (l, r, outL, outR, &path);
            out[(size_t)i] = outL + outR;
        }
        return out;
    }
};
/** Two networks and their feedback paths prepared alike: `grouped` takes
    its frames in groups where it can, `alone` runs every frame on its own,
    the road the groups must match bit for bit. */
struct GroupedAndAlone
{
    EightLineFDN grouped, alone;
    ShimmerFeedbackPath groupedPath, alonePath;

    GroupedAndAlone (double sampleRate, float size, float decay, float tone, float motion, float shimmer, float shift = 12.0f, float diffusion = 0.84f)
    {
        for (auto* n : {&grouped, &alone})
            n->prepare (sampleRate, size, decay, tone, motion, 77, shimmer);
        for (auto* p : {&groupedPath, &alonePath})
            p->prepare (sampleRate, tone, shift, 77, diffusion, ShimmerCharacter::Modern);
        alone.setEightLanes (false);
    }

    /** n frames through the grouped network as one block and through the
        other one frame at a time: whether both give the same bits. */
    ::testing::AssertionResult blockGivesTheFrames (const float* left, const float* right, int n)
    {
        const auto count = (size_t)n;
        std::vector<float> groupedLeft (count), groupedRight (count), aloneLeft (count), aloneRight (count);
        grouped.processBlock (left, right, groupedLeft.data(), groupedRight.data(), n, &groupedPath);
        for (size_t i = 0; i < count; ++i)
            alone.processSample (left[i], right[i], aloneLeft[i], aloneRight[i], &alonePath);
        if (std::memcmp (groupedLeft.data(), aloneLeft.data(), sizeof (float) * count) != 0)
            return ::testing::AssertionFailure() << "the left outputs differ";
        if (std::memcmp (groupedRight.data(), aloneRight.data(), sizeof (float) * count) != 0)
            return ::testing::AssertionFailure() << "the right outputs differ";
        return ::testing::AssertionSuccess();
    }
};
} // namespace

TEST (EightLineFDN, HadamardIsOrthonormal)
{
    for (size_t k = 0; k < 8; ++k)
    {
        std::array<float, 8> unit{};
        unit[k] = 1.0f;
        const auto h = EightLineFDN::hadamard (unit);
        for (size_t j = 0; j < 8; ++j)
            EXPECT_FLOAT_EQ (h[j], ((__builtin_popcount ((unsigned)(j & k)) & 1) ? -1.0f : 1.0f) / std::sqrt (8.0f));
        EXPECT_NEAR (EightLineFDN::hadamard (h)[k], 1.0f, 1.0e-6f) << "its own inverse";
    }
}

namespace
{
/** Eight frames (rows[i] frame i's eight lines) through the lanes' mix, and
    the pair x0s, x3s (lane i frame i's) through the two-line mix and the
    full one with the other lines +0; both as rows. */
__attribute__ ((target ("avx"))) void mixInLanes (const float (&rows)[8][8], float (&mixed)[8][8], const float (&x0s)[8], const float (&x3s)[8], float (&twoLines)[8][8],
                                                   float (&full)[8][8])
{
    __m256 lines[8], out[8];
    for (int j = 0; j < 8; ++j)
        lines[j] = _mm256_setr_ps (rows[0][j], rows[1][j], rows[2][j], rows[3][j], rows[4][j], rows[5][j], rows[6][j], rows[7][j]);
    fx::EightLineFdnFrameMatrix::mix (lines, out);
    for (int j = 0; j < 8; ++j)
        _mm256_storeu_ps (mixed[j], out[j]);

    const auto x0 = _mm256_loadu_ps (x0s), x3 = _mm256_loadu_ps (x3s), zero = _mm256_setzero_ps();
    fx::EightLineFdnFrameMatrix::mixTwoLines (x0, x3, out);
    for (int j = 0; j < 8; ++j)
        _mm256_storeu_ps (twoLines[j], out[j]);
    const __m256 padded[8]{x0, zero, zero, x3, zero, zero, zero, zero};
    fx::EightLineFdnFrameMatrix::mix (padded, out);
    for (int j = 0; j < 8; ++j)
        _mm256_storeu_ps (full[j], out[j]);
}
} // namespace

TEST (EightLineFDN, FrameLanesMixAsTheMatrixDoes)
{
    // The lanes' mix against the matrix frame by frame, and the two-line
    // mix against the full one on every pair of a table of signed zeros,
    // denormals, infinities, NaNs and ordinary values: bit for bit, but
    // that a NaN may be any NaN (which of two NaNs a sum keeps is the
    // compiler's choice of operand order; a NaN line input faults, and its
    // bits go nowhere).
    if (!juce::SystemStats::hasAVX())
        GTEST_SKIP() << "no AVX here";
    const auto nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const float table[]{0.0f, -0.0f, 1.0e-40f, -1.0e-40f, 1.0f, -1.0f, 0.75f, -3.5f, inf, -inf, nan, -nan, 3.0e38f, -3.0e38f, 1.0e-30f, 2.0f};
    constexpr int n = (int)std::size (table);
    const auto same = [] (float a, float b) { return std::isnan (a) ? std::isnan (b) : std::memcmp (&a, &b, sizeof (float)) == 0; };
    auto twoLineMismatches = 0, mixMismatches = 0;
    for (int first = 0; first < n * n; first += 8)
    {
        float rows[8][8], x0s[8], x3s[8];
        for (int i = 0; i < 8; ++i)
        {
            x0s[i] = table[(first + i) / n];
            x3s[i] = table[(first + i) % n];
            for (int j = 0; j < 8; ++j)
                rows[i][j] = table[(first + 3 * i + 5 * j) % n];
        }
        float mixed[8][8], twoLines[8][8], full[8][8];
        mixInLanes (rows, mixed, x0s, x3s, twoLines, full);
        for (int i = 0; i < 8; ++i)
        {
            std::array<float, 8> row;
            std::copy_n (rows[i], 8, row.begin());
            const auto h = EightLineFDN::hadamard (row);
            for (int j = 0; j < 8; ++j)
            {
                twoLineMismatches += !same (twoLines[j][i], full[j][i]);
                mixMismatches += !same (mixed[j][i], h[(size_t)j]);
            }
        }
    }
    EXPECT_EQ (twoLineMismatches, 0);
    EXPECT_EQ (mixMismatches, 0);
}

TEST (EightLineFDN, ModulatorSineStaysWithinItsBoundOfTheLibrarySine)
{
    // Every phase the modulators take (0 to 2π), a few turns beyond, and the
    // fold points, where a wrong reflection or sign would show first.
    auto worst = 0.0;
    const auto check = [&worst] (float phase)
    {
        alignas (16) float out[4];
        _mm_store_ps (out, EightLineFDN::sine (_mm_set1_ps (phase)));
        worst = std::max (worst, std::abs ((double)out[0] - std::sin ((double)phase)));
    };
    for (int i = 0; i <= 200000; ++i)
        check (6.2831853f * (float)i / 200000.0f);
    for (int i = 0; i <= 20000; ++i)
        check (-12.0f + 36.0f * (float)i / 20000.0f);
    for (const auto phase : {0.0f, 1.5707963f, 1.5707964f, 3.1415925f, 3.1415927f, 4.712389f, 6.2831850f, 6.2831855f})
        check (phase);
    EXPECT_LT (worst, 2.0e-7);
}

TEST (EightLineFDN, FeedbackGainsFollowDecayAndShimmer)
{
    {
        Tank tank (0.72f, 30.0f, 0.42f, 0.0f, 1.0f, 12.0f);
        tank.render (1, 0);
        for (size_t j = 0; j < 8; ++j)
        {
            EXPECT_FLOAT_EQ (tank.network.getGainsA()[j], 0.9992f) << j;
            EXPECT_FLOAT_EQ (tank.network.getGainsB()[j], 0.9992f) << j;
        }
    }
    {
        Tank tank (0.72f, 8.5f, 0.42f, 0.0f, 0.0f, 12.0f);
        tank.render (4800, 480);
        for (size_t j = 0; j < 8; ++j)
        {
            const auto g = tank.network.getDecayGains()[j];
            const auto tau = (1.6f * 0.72f + 0.6f) * EightLineFDN::baseDelayMilliseconds[j] / 1000.0f;
            EXPECT_NEAR (g, std::pow (10.0f, -3.0f * tau / 8.5f), 1.0e-6f);
            EXPECT_EQ (tank.network.getGainsA()[j], g);
            EXPECT_EQ (tank.network.getGainsB()[j], 0.9f * g);
        }
        EXPECT_EQ (tank.network.getLadderCallCount(), 0) << "no shimmer, no send";
    }
    // The long-decay boost: none up to about 24.7 s (bank B's gains its
    // decay scale times the decay gains, exactly), then a rise.
    const struct
    {
        float decay;
        bool boosted;
    } decays[]{{0.8f, false}, {20.0f, false}, {24.7f, false}, {24.9f, true}, {25.5f, true}, {28.0f, true}};
    for (const auto& d : decays)
    {
        Tank tank (0.72f, d.decay, 0.42f, 0.0f, 1.0f, 12.0f);
        tank.render (1, 0);
        const auto h = 0.9f + 0.095f;
        for (size_t j = 0; j < 8; ++j)
        {
            const auto hg = h * tank.network.getDecayGains()[j];
            if (d.boosted)
                EXPECT_GT (tank.network.getGainsB()[j], hg) << d.decay << " s, line " << j;
            else
                EXPECT_EQ (tank.network.getGainsB()[j], hg) << d.decay << " s, line " << j;
        }
    }
}

TEST (EightLineFDN, DecayTimeFollowsTheDecayParameter)
{
    for (const auto decay : {2.0f, 8.5f})
    {
        Tank tank (0.72f, decay, 1.0f, 0.0f, 0.0f);
        const auto seconds = std::min (4.5, 0.6 * decay + 0.5);
        const auto tail = tank.render ((int)(seconds * rate), (int)(0.05 * rate));
        const auto measured = test::bandDecaySeconds (tail, rate);
        EXPECT_NEAR (measured, decay, 0.1 * decay) << "RT60 at 500-1,000 Hz";
    }
}

TEST (EightLineFDN, ShimmerClimbsInPitchAsItDecays)
{
    std::vector<double> ratios;
    for (const auto shimmer : {0.0f, 1.0f})
    {
        Tank tank (0.72f, 8.5f, 1.0f, 0.0f, shimmer, 12.0f, 0.84f);
        std::vector<float> out ((size_t)(3.0 * rate));
        for (size_t i = 0; i < out.size(); ++i)
        {
            // 0.2 s of a 250 Hz tone, then the tail.
            const auto x = i < (size_t)(0.2 * rate) ? 0.3f * (float)std::sin (2.0 * 3.141592653589793 * 250.0 * (double)i / rate) : 0.0f;
            float l, r;
            tank.network.processSample (x, x, l, r, &tank.path);
            out[i] = l + r;
            ASSERT_TRUE (std::isfinite (l) && std::isfinite (r));
        }
        const auto early = test::rmsFrequency (out, (size_t)(0.3 * rate), (size_t)(0.8 * rate), rate);
        const auto late = test::rmsFrequency (out, (size_t)(2.3 * rate), (size_t)(2.8 * rate), rate);
        ratios.push_back (late / early);
    }
    EXPECT_LT (ratios[0], 1.1) << "a plain tail does not climb";
    EXPECT_GT (ratios[1], 1.4) << "the shimmer tail does";
}

TEST (EightLineFDN, SizeJumpsCrossfadeAndSmallChangesRamp)
{
    for (const auto& [to, crossfades] : {std::pair{0.5f, true}, std::pair{0.3f, false}})
    {
        Tank tank (0.2f, 4.0f, 0.6f, 0.0f, 0.0f);
        std::vector<float> out;
        float steadyStep = 0.0f, changeStep = 0.0f, previous = 0.0f;
        for (int i = 0; i < 48000; ++i)
        {
            if (i == 24000)
            {
                tank.network.setParameters (to, 4.0f, 0.6f, 0.0f, 0.0f);
                EXPECT_EQ (tank.network.isCrossfading(), crossfades) << to;
            }
            if (i == 24000 + 4800)
            {
                EXPECT_FALSE (tank.network.isCrossfading()) << "a crossfade lasts 100 ms";
            }
            if (i == 24000 + 6000 && !crossfades)
            {
                EXPECT_NEAR (tank.network.getSizeScale(), 1.6f * (0.2f + 0.3f) / 2.0f + 0.6f, 1.0e-3f) << "half way through 250 ms";
            }
            const auto x = 0.3f * (float)std::sin (i * 0.03);
            float l, r;
            tank.network.processSample (x, -x, l, r, &tank.path);
            const auto step = std::abs (l - previous);
            previous = l;
            if (i > 12000 && i < 24000)
                steadyStep = std::max (steadyStep, step);
            else if (i >= 24000)
                changeStep = std::max (changeStep, step);
        }
        EXPECT_EQ (tank.network.getSizeScale(), 1.6f * to + 0.6f);
        EXPECT_LT (changeStep, 2.0f * steadyStep) << to << ": no discontinuity";
        EXPECT_EQ (tank.network.getFaultCount(), 0);
    }
}

TEST (EightLineFDN, NonFiniteInputRestartsTheTailFromTheInput)
{
    Tank tank (0.4f, 8.5f, 0.5f, 0.1f, 0.56f); // every line shorter than the 100 ms mute
    tank.render ((int)rate, (int)rate);
    const auto energyRunning = tank.network.getOutputEnergy();

    float l, r;
    tank.network.processSample (std::numeric_limits<float>::quiet_NaN(), 0.2f, l, r, &tank.path);
    EXPECT_TRUE (std::isfinite (l) && std::isfinite (r));
    EXPECT_NE (l, 0.0f) << "the frame still carries what the lines hold";
    EXPECT_EQ (tank.network.getFaultCount(), 1);
    EXPECT_EQ (tank.network.getFeedbackMuteSamples(), 4800 - 1) << "0.1 s, this frame included";

    // Silence for the mute: with no feedback the lines empty within their
    // length, leaving only the damping filters' DC-blocker decay.
    double lateEnergy = 0.0;
    for (int i = 0; i < 4799; ++i)
    {
        tank.network.processSample (0.0f, 0.0f, l, r, &tank.path);
        if (i >= 4700)
            lateEnergy += 0.5 * ((double)l * l + (double)r * r) / 99.0;
    }
    EXPECT_LT (lateEnergy, 1.0e-4 * energyRunning) << "more than 40 dB down";
    EXPECT_EQ (tank.network.getFeedbackMuteSamples(), 0);

    // Then input regrows the tail.
    tank.render ((int)rate, (int)rate, 9);
    EXPECT_GT (tank.network.getOutputEnergy(), 0.3f * energyRunning);
    EXPECT_EQ (tank.network.getFaultCount(), 1);
}

TEST (EightLineFDN, GroupsGiveTheFramesOneByOne)
{
    // The same network twice, one in groups where it can, one frame by
    // frame, over blocks of 1 to 4,096 frames with hostile input and
    // controls moving part-way (the decay and the tone, the groups taking
    // the decay's glide settled once the tone rests, then the size and
    // motion with the decay): the outputs and the state bit for bit.
    struct Case
    {
        double rate;
        float size, decay, tone, motion, shimmer, shift, diffusion;
        double seconds = 0.0;       ///< 0: 0.45 s and 12,000 frames
        float jumpShimmer = -1.0f;  ///< the shimmer after the jump (-1: 1 - shimmer)
    };
    const Case cases[]{
        {48000.0, 0.72f, 8.5f, 0.42f, 0.0064f, 0.56f, 12.0f, 0.84f}, // the defaults
        {48000.0, 0.0f, 30.0f, 1.0f, 1.0f, 1.0f, -12.0f, 0.0f},      // shortest lines, deepest motion, longest feedback delay
        {22050.0, 1.0f, 2.0f, 0.0f, 0.16f, 0.3f, 7.0f, 1.0f},
        {384000.0, 0.3f, 12.0f, 0.6f, 0.05f, 0.8f, 12.0f, 0.5f},
        // At the jump the shimmer falls below the send's threshold (its
        // return still on) and the tail dies away below the energy's:
        // groups that send on some frames, then on none.
        {22050.0, 0.3f, 0.8f, 0.5f, 0.02f, 1.0f, 12.0f, 0.84f, 8.0, 2.0e-4f},
    };
    auto groupsAcrossEnds = 0, decayGlideGroups = 0;
    for (const auto& c : cases)
    {
        GroupedAndAlone networks (c.rate, c.size, c.decay, c.tone, c.motion, c.shimmer, c.shift, c.diffusion);
        auto& [grouped, alone, groupedPath, alonePath] = networks;
        if (!grouped.usesEightLanes())
            GTEST_SKIP() << "no AVX here: every frame runs alone";

        std::mt19937 random (11);
        std::uniform_real_distribution<float> noise (-0.6f, 0.6f);
        std::uniform_int_distribution<int> blockSize (1, 4096);
        const auto total = c.seconds > 0.0 ? (int)(c.seconds * c.rate) : (int)(0.45 * c.rate) + 12000;
        std::vector<float> left ((size_t)total), right ((size_t)total);
        for (int i = 0; i < total; ++i)
        {
            left[(size_t)i] = noise (random);
            right[(size_t)i] = noise (random);
        }
        const auto quarter = total / 4;
        left[(size_t)quarter] = std::numeric_limits<float>::quiet_NaN();
        right[(size_t)quarter + 9] = std::numeric_limits<float>::infinity();
        left[(size_t)quarter + 2000] = -std::numeric_limits<float>::infinity();
        for (int i = 0; i < 400; ++i)
        {
            // Loud but finite, between two faults' mutes: line inputs past
            // the soft knee and short of the limit, in groups.
            left[(size_t)(2 * quarter - 1200 + i)] = 40.0f * noise (random);
            right[(size_t)(2 * quarter - 1200 + i)] = 40.0f * noise (random);
        }
        for (int i = 0; i < 300; ++i)
            left[(size_t)(2 * quarter + i)] = right[(size_t)(2 * quarter + i)] = 40.0f * (i % 2 == 0 ? 1.0f : -1.0f); // trips the line limits
        for (int i = 0; i < 500; ++i)
            left[(size_t)(3 * quarter + i)] = right[(size_t)(3 * quarter + i)] = 1.0e-38f;

        std::vector<float> groupedLeft ((size_t)total), groupedRight ((size_t)total), aloneLeft ((size_t)total), aloneRight ((size_t)total);
        auto decayed = false, glided = false, jumped = false;
        for (int start = 0; start < total;)
        {
            const auto n = std::min (blockSize (random), total - start);
            if (!decayed && start >= total * 4 / 10)
            {
                decayed = true;
                for (auto* net : {&grouped, &alone})
                    // The decay glides; the tone's shorter ramp ends within its glide,
                    // the new tone taken up by the control values' next update.
                    net->setParameters (c.size, c.decay * 0.6f + 0.5f, c.tone > 0.5f ? c.tone - 0.3f : c.tone + 0.3f, c.motion, c.shimmer);
            }
            if (!glided && start >= total * 6 / 10)
            {
                glided = true;
                for (auto* net : {&grouped, &alone})
                    net->setParameters (c.size + 0.1f, c.decay * 0.8f, c.tone, c.motion * 0.5f, c.shimmer); // the size and motion glide
            }
            if (!jumped && start >= total * 8 / 10)
            {
                jumped = true;
                for (auto* net : {&grouped, &alone})
                    net->setParameters (1.0f - c.size, c.decay, 0.5f, c.motion, c.jumpShimmer < 0.0f ? 1.0f - c.shimmer : c.jumpShimmer); // a size jump cross-fades
            }
            grouped.processBlock (left.data() + start, right.data() + start, groupedLeft.data() + start, groupedRight.data() + start, n, &groupedPath);
            for (int i = start; i < start + n; ++i)
                alone.processSample (left[(size_t)i], right[(size_t)i], aloneLeft[(size_t)i], aloneRight[(size_t)i], &alonePath);
            start += n;
        }

        EXPECT_GT (grouped.getGroupCount(), total / 80) << c.rate << ": most frames ran in groups";
        EXPECT_EQ (alone.getGroupCount(), 0);
        groupsAcrossEnds += grouped.getGroupsAcrossEndsCount();
        decayGlideGroups += grouped.getDecayGlideGroupCount();
        EXPECT_EQ (std::memcmp (groupedLeft.data(), aloneLeft.data(), sizeof (float) * (size_t)total), 0) << c.rate;
        EXPECT_EQ (std::memcmp (groupedRight.data(), aloneRight.data(), sizeof (float) * (size_t)total), 0) << c.rate;
        EXPECT_EQ (grouped.getFaultCount(), alone.getFaultCount());
        EXPECT_GT (grouped.getFaultCount(), 1) << "the hostile frames faulted";
        EXPECT_EQ (grouped.getOutputEnergy(), alone.getOutputEnergy());
        EXPECT_EQ (grouped.getShimmerEnergy(), alone.getShimmerEnergy());
        EXPECT_EQ (grouped.getLadderCallCount(), alone.getLadderCallCount());
        if (c.seconds > 0.0)
        {
            EXPECT_LT (grouped.getLadderCallCount(), total - (int)(0.2 * c.rate)) << "the send stopped for the last 0.2 s or more";
        }
        EXPECT_EQ (groupedPath.getEmergencyMuteCount(), alonePath.getEmergencyMuteCount());

        // After a reset both start again alike: the lines' stores still hold
        // the old tail, which the groups, running while the lines fill
        // (within their first 0.1 s), must not hear.
        grouped.reset();
        alone.reset();
        groupedPath.reset();
        alonePath.reset();
        const auto again = std::min (total, (int)(0.2 * c.rate)), filling = (int)(0.1 * c.rate);
        const auto groupsBefore = grouped.getGroupCount();
        grouped.processBlock (left.data(), right.data(), groupedLeft.data(), groupedRight.data(), filling, &groupedPath);
        EXPECT_GT (grouped.getGroupCount() - groupsBefore, filling / 80) << c.rate << ": groups ran while the lines filled";
        grouped.processBlock (left.data() + filling, right.data() + filling, groupedLeft.data() + filling, groupedRight.data() + filling, again - filling, &groupedPath);
        for (int i = 0; i < again; ++i)
            alone.processSample (left[(size_t)i], right[(size_t)i], aloneLeft[(size_t)i], aloneRight[(size_t)i], &alonePath);
        EXPECT_EQ (std::memcmp (groupedLeft.data(), aloneLeft.data(), sizeof (float) * (size_t)again), 0) << c.rate << " after a reset";
    }
    EXPECT_GT (groupsAcrossEnds, 0) << "groups ran across the lines' ends";
    EXPECT_GT (decayGlideGroups, 0) << "groups ran settled while the decay glided";
}

TEST (EightLineFDN, DecayGlidesInGroupsAcrossTheLongDecayBoost)
{
    // The long-decay boost rises from 0 above about 24.7 s: decays gliding
    // across that point both ways (the boost changing frame by frame on one
    // side, holding at 0 on the other), the groups against the frames one
    // by one, bit for bit, with the feedback gains after every block. A
    // shift that changes while the decay glides (to one below half a
    // semitone, which scales the return) must reach the next group's return
    // gain though the boost holds.
    struct Case
    {
        float from, to, shimmer;
        float laterShift = 12.0f; ///< the shift from 10 blocks into the glide on
        int glideBlock = 10;      ///< the block the decay starts to glide at (the tail grown by then)
    };
    for (const auto& c : {Case{20.0f, 30.0f, 0.56f}, Case{29.0f, 12.0f, 1.0f}, Case{26.0f, 28.0f, 0.3f}, Case{8.5f, 16.0f, 0.56f, 0.25f, 60}, Case{20.0f, 30.0f, 1.0f, 0.0f, 60}})
    {
        GroupedAndAlone networks (rate, 0.72f, c.from, 0.42f, 0.0064f, c.shimmer);
        auto& [grouped, alone, groupedPath, alonePath] = networks;
        if (!grouped.usesEightLanes())
            GTEST_SKIP() << "no AVX here: every frame runs alone";

        std::mt19937 random (5);
        std::uniform_real_distribution<float> noise (-0.5f, 0.5f);
        constexpr int block = 200;
        const auto blocks = c.glideBlock + 70;
        std::vector<float> left (block), right (block);
        for (int b = 0; b < blocks; ++b)
        {
            if (b == c.glideBlock)
                for (auto* n : {&grouped, &alone})
                    n->setParameters (0.72f, c.to, 0.42f, 0.0064f, c.shimmer);
            if (b == c.glideBlock + 10)
                for (auto* p : {&groupedPath, &alonePath})
                    p->setParameters (0.42f, c.laterShift, 0.84f, ShimmerCharacter::Modern);
            for (int i = 0; i < block; ++i)
            {
                left[(size_t)i] = noise (random);
                right[(size_t)i] = noise (random);
            }
            ASSERT_TRUE (networks.blockGivesTheFrames (left.data(), right.data(), block)) << c.from << " to " << c.to << ", block " << b;
            ASSERT_EQ (grouped.getGainsA(), alone.getGainsA()) << "block " << b;
            ASSERT_EQ (grouped.getGainsB(), alone.getGainsB()) << "block " << b;
        }
        EXPECT_GT (grouped.getDecayGlideGroupCount(), 0) << c.from << " to " << c.to;
    }
}

TEST (EightLineFDN, GroupsFollowWhereTheReadsMove)
{
    // The groups against the frames one by one, bit for bit, where the
    // reads move: the reach of the reads with the size and the motion depth,
    // each changing alone from the shortest reach to a longer one; and, at a
    // low rate over a minute, the modulators' phases turning (past 2π) again
    // and again, on every frame of a group in turn.
    struct Case
    {
        double rate;
        float size, motion, newSize, newMotion;
        int blocks = 300;
    };
    for (const auto& c : {Case{rate, 0.0f, 0.0f, 0.0f, 1.0f}, Case{rate, 1.0f, 0.0f, 1.0f, 1.0f}, Case{rate, 0.0f, 1.0f, 0.1f, 1.0f}, Case{rate, 0.5f, 0.0f, 0.4f, 0.0f},
                          Case{4000.0, 0.5f, 1.0f, 0.5f, 1.0f, 940}})
    {
        GroupedAndAlone networks (c.rate, c.size, 8.5f, 0.42f, c.motion, 0.56f);
        auto& [grouped, alone, groupedPath, alonePath] = networks;
        if (!grouped.usesEightLanes())
            GTEST_SKIP() << "no AVX here: every frame runs alone";

        std::mt19937 random (9);
        std::uniform_real_distribution<float> noise (-0.5f, 0.5f);
        constexpr int block = 256;
        const auto blocks = c.blocks;
        std::vector<float> left (block), right (block);
        for (int b = 0; b < blocks; ++b)
        {
            if (b == 40)
                for (auto* n : {&grouped, &alone})
                    n->setParameters (c.newSize, 8.5f, 0.42f, c.newMotion, 0.56f);
            for (int i = 0; i < block; ++i)
            {
                left[(size_t)i] = noise (random);
                right[(size_t)i] = noise (random);
            }
            const auto groupsBefore = grouped.getGroupCount();
            ASSERT_TRUE (networks.blockGivesTheFrames (left.data(), right.data(), block)) << c.rate << ", " << c.newSize << ", " << c.newMotion << ", block " << b;
            if (b == blocks - 1)
            {
                EXPECT_GT (grouped.getGroupCount() - groupsBefore, 0) << "groups ran after the change";
            }
        }
    }
}

TEST (EightLineFDN, GroupsThatFitCountDownOneAGroup)
{
    // processBlock runs the groups it counted without asking again, so the
    // count must hold group by group: after each group but the last it
    // counted, one fewer (a count that ran past a line's end, or past where
    // bank A's or bank B's reads come out of their wrap too short of the
    // write position, falls to 0 there instead). After the last, the
    // positions may have wrapped to a fresh run. From the lines filling,
    // with frames run alone now and then to move the write positions off
    // the groups' step, and the outputs against the frames one by one.
    struct Case
    {
        double rate;
        float size, motion;
    };
    for (const auto& c : {Case{rate, 0.72f, 0.0064f}, Case{rate, 0.0f, 1.0f}, Case{22050.0, 1.0f, 0.16f}, Case{44100.0, 0.3f, 0.5f}})
    {
        GroupedAndAlone networks (c.rate, c.size, 8.5f, 0.42f, c.motion, 0.56f);
        auto& [grouped, alone, groupedPath, alonePath] = networks;
        if (!grouped.usesEightLanes())
            GTEST_SKIP() << "no AVX here: every frame runs alone";

        std::mt19937 random (13);
        std::uniform_real_distribution<float> noise (-0.5f, 0.5f);
        std::uniform_int_distribution<int> offStep (1, 7);
        std::array<float, 8> left{}, right{};
        auto runsEnded = 0, longestRun = 0;
        const auto total = (int)(2.5 * c.rate);
        for (int frames = 0, block = 0; frames < total; ++block)
        {
            const auto n = block % 61 == 60 ? offStep (random) : 8;
            for (int i = 0; i < n; ++i)
            {
                left[(size_t)i] = noise (random);
                right[(size_t)i] = noise (random);
            }
            const auto before = grouped.getGroupsThatFit();
            const auto groupsBefore = grouped.getGroupCount();
            ASSERT_TRUE (networks.blockGivesTheFrames (left.data(), right.data(), n)) << c.rate << ", " << c.size << ", frame " << frames;
            if (n == 8 && before > 0)
            {
                ASSERT_EQ (grouped.getGroupCount(), groupsBefore + 1) << "a counted group ran";
                const auto after = grouped.getGroupsThatFit();
                if (before > 1)
                {
                    ASSERT_EQ (after, before - 1) << c.rate << ", " << c.size << ", frame " << frames;
                }
                runsEnded += before == 1 ? 1 : 0;
                longestRun = std::max (longestRun, before);
            }
            frames += n;
        }
        EXPECT_GT (runsEnded, 4) << c.rate << ", " << c.size;
        EXPECT_GT (longestRun, 100) << c.rate << ", " << c.size;
    }
}

TEST (EightLineFDN, GroupsPreparedAgainGiveWhatAFreshNetworkGives)
{
    // A network that ran in groups, prepared again at another rate (the
    // same size, so the same size scale) or at another size, against a
    // network prepared so from the start running frame by frame: nothing
    // the groups keep from before may reach the new reads.
    struct Case
    {
        double rate;
        float size;
    };
    for (const auto& c : {Case{96000.0, 0.72f}, Case{22050.0, 0.72f}, Case{48000.0, 0.3f}})
    {
        EightLineFDN grouped, alone;
        ShimmerFeedbackPath groupedPath, alonePath;
        grouped.prepare (rate, 0.72f, 8.5f, 0.42f, 0.0064f, 77, 0.56f);
        groupedPath.prepare (rate, 0.42f, 12.0f, 77, 0.84f, ShimmerCharacter::Modern);
        if (!grouped.usesEightLanes())
            GTEST_SKIP() << "no AVX here: every frame runs alone";

        std::mt19937 random (4);
        std::uniform_real_distribution<float> noise (-0.5f, 0.5f);
        constexpr int block = 256;
        std::vector<float> left (block), right (block), groupedLeft (block), groupedRight (block), aloneLeft (block), aloneRight (block);
        const auto fill = [&]
        {
            for (int i = 0; i < block; ++i)
            {
                left[(size_t)i] = noise (random);
                right[(size_t)i] = noise (random);
            }
        };
        for (int b = 0; b < 40; ++b)
        {
            fill();
            grouped.processBlock (left.data(), right.data(), groupedLeft.data(), groupedRight.data(), block, &groupedPath);
        }
        ASSERT_GT (grouped.getGroupCount(), 0);

        grouped.prepare (c.rate, c.size, 8.5f, 0.42f, 0.0064f, 77, 0.56f);
        groupedPath.prepare (c.rate, 0.42f, 12.0f, 77, 0.84f, ShimmerCharacter::Modern);
        alone.prepare (c.rate, c.size, 8.5f, 0.42f, 0.0064f, 77, 0.56f);
        alonePath.prepare (c.rate, 0.42f, 12.0f, 77, 0.84f, ShimmerCharacter::Modern);
        alone.setEightLanes (false);
        const auto groupsBefore = grouped.getGroupCount();
        for (int b = 0; b < 120; ++b)
        {
            fill();
            grouped.processBlock (left.data(), right.data(), groupedLeft.data(), groupedRight.data(), block, &groupedPath);
            for (int i = 0; i < block; ++i)
                alone.processSample (left[(size_t)i], right[(size_t)i], aloneLeft[(size_t)i], aloneRight[(size_t)i], &alonePath);
            ASSERT_EQ (std::memcmp (groupedLeft.data(), aloneLeft.data(), sizeof (float) * block), 0) << c.rate << ", " << c.size << ", block " << b;
            ASSERT_EQ (std::memcmp (groupedRight.data(), aloneRight.data(), sizeof (float) * block), 0) << c.rate << ", " << c.size << ", block " << b;
        }
        EXPECT_GT (grouped.getGroupCount() - groupsBefore, 120 * block / 16) << "most frames ran in groups";
    }
}

namespace
{
/** n frames through one bank in turn and through the other one by one (the
    banks' eight-lane calls need a function compiled for AVX). */
__attribute__ ((target ("avx"))) void dampBoth (fx::EightLineFdnDampingBank& inTurn, fx::EightLineFdnDampingBank& alone, std::array<float, 8>* block, std::array<float, 8>* single, int n)
{
    inTurn.processEightFrames (block, n);
    for (int i = 0; i < n; ++i)
        alone.processEight (single[i]);
}
} // namespace

TEST (EightLineFdnDampingBank, FramesInTurnGiveTheFramesOneByOne)
{
    // Frames 1-8 at a time against one at a time, bit for bit, through
    // hostile values (a lane's non-finite state clears it) at the rates' ends.
    if (!juce::SystemStats::hasAVX())
        GTEST_SKIP() << "no AVX here";
    const float hostile[]{std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(), 1.0e-39f, -1.0e-39f,
                          32.0f, -32.0f, 3.0e38f};
    for (const auto sampleRate : {22050.0, 384000.0})
    {
        fx::EightLineFdnDampingBank inTurn, alone;
        for (auto* bank : {&inTurn, &alone})
        {
            bank->prepare (sampleRate);
            bank->setTone (0.3f);
        }
        std::mt19937 random (6);
        std::uniform_real_distribution<float> noise (-2.0f, 2.0f);
        std::uniform_int_distribution<int> pick (0, 199), frames (1, 8);
        auto mismatches = 0;
        for (int start = 0; start < 6000;)
        {
            std::array<float, 8> block[8], single[8];
            const auto n = frames (random);
            for (int i = 0; i < n; ++i)
                for (auto& x : block[i])
                {
                    const auto p = pick (random);
                    x = p < (int)std::size (hostile) ? hostile[p] : noise (random);
                }
            std::copy_n (block, n, single);
            dampBoth (inTurn, alone, block, single, n);
            mismatches += std::memcmp (block, single, sizeof (block[0]) * (size_t)n) != 0;
            start += n;
        }
        EXPECT_EQ (mismatches, 0) << sampleRate;
    }
}
