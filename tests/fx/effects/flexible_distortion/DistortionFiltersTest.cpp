// The stages around the shaper: the resonant multimode filter, the tone
// tilt and the dynamics restorer.

#include "DistortionTestSupport.h"

#include "fx/effects/flexible_distortion/DistortionDynamicsRestorer.h"
#include "fx/effects/flexible_distortion/DistortionMultimodeFilter.h"
#include "fx/effects/flexible_distortion/DistortionToneTilt.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <tuple>
#include <utility>

namespace
{
using namespace marlume::fx;
using namespace marlume::test::distortion;

// Drives three processors with synthetic signals and checks what comes out: a multimode filter, a
// tone tilt and a gain that follows the dry level. Each test prepares its processor at a sample
// rate, feeds it frame by frame or in blocks, then measures amplitude, phase or gain once the
// start has died away. Where two paths must agree, outputs and filter memories are compared as raw
// bytes, so even a changed sign of zero counts. The helper below builds the filter settings, with
// a Q of 0.707 unless a test gives another.
DistortionFilterParameters filter (DistortionFilterType type, float cutoff, float q = 0.707f)
{
    return {static_cast<std::uint8_t> (type), cutoff, q};
}

TEST (DistortionMultimodeFilter, CutoffsAreHeldBelowTheirCeilingAndOffPassesTheInput)
{
    DistortionMultimodeFilter f;
    // The ceiling follows the sample rate here: 0.45 x 44100 = 19845 Hz, less than the 30 kHz
    // asked for.
    f.prepare (44100.0, filter (DistortionFilterType::lowPass, 30000.0f));
    EXPECT_FLOAT_EQ (f.getCutoffHz(), 19845.0f);
    // A NaN cutoff falls back to 12 kHz instead of spreading into the coefficients.
    f.prepare (96000.0, filter (DistortionFilterType::lowPass, std::numeric_limits<float>::quiet_NaN()));
    EXPECT_FLOAT_EQ (f.getCutoffHz(), 12000.0f);
    // At 96 kHz, 0.45 of the rate would be 43200 Hz, so the fixed 20 kHz ceiling decides; Q is
    // held at 18 in the same call.
    f.prepare (96000.0, filter (DistortionFilterType::lowPass, 30000.0f, 40.0f));
    EXPECT_FLOAT_EQ (f.getCutoffHz(), 20000.0f);
    EXPECT_FLOAT_EQ (f.getQ(), 18.0f);

    DistortionMultimodeFilter off;
    off.prepare (48000.0, filter (DistortionFilterType::off, 1000.0f, 18.0f));
    float l[]{0.5f, -40.0f, std::numeric_limits<float>::infinity(), 0.1f};
    float r[]{0.25f, 40.0f, std::numeric_limits<float>::quiet_NaN(), -0.1f};
    // Works in place. Finite values are limited to ±32, while NaN and infinity become 0 rather
    // than the limit.
    off.processBlock (l, r, 4);
    EXPECT_EQ (std::vector<float> (l, l + 4), (std::vector<float>{0.5f, -32.0f, 0.0f, 0.1f}));
    EXPECT_EQ (std::vector<float> (r, r + 4), (std::vector<float>{0.25f, 32.0f, 0.0f, -0.1f}));
}

TEST (DistortionMultimodeFilter, OffBlocksGiveThePerSampleOutputAndMemoriesWithHostileInput)
{
    // Off passes its input, and its block skips the memories' checks while
    // they cannot fire; blocks where they do (memories falling through the
    // flush floor in silence, hostile values) must still give the
    // per-sample path's samples and leave the memories where it leaves
    // them (a later type change hears them), at every block's end.
    constexpr auto inf = std::numeric_limits<float>::infinity();
    // 12805 frames leave a short last block at both larger sizes: 517 frames after three of 4096,
    // and a single frame after 388 of 33.
    constexpr int length = 3 * 4096 + 517;
    std::vector<float> left ((size_t)length), right ((size_t)length);
    juce::Random random (83);
    for (int i = 0; i < length; ++i)
    {
        const auto section = (i / 1500) % 4; // noise, silence, ±32 and beyond, tiny values
        const auto noise = random.nextFloat() * 2.0f - 1.0f;
        left[(size_t)i] = section == 0 ? 0.7f * noise : section == 1 ? 0.0f : section == 2 ? 40.0f * noise : 1.0e-24f * noise;
        // In the loud section the right channel sits exactly on ±32, the edge of the limit, while
        // the left swings past it to ±40.
        right[(size_t)i] = section == 2 ? (noise < 0.0f ? -32.0f : 32.0f) : 0.5f * left[(size_t)i];
    }
    // The right channel gets each value one frame after the left, so a bad sample in one lane
    // meets an ordinary one in the other.
    for (const auto& [at, value] : {std::pair {100, std::numeric_limits<float>::quiet_NaN()}, std::pair {101, inf}, std::pair {4200, -inf}, std::pair {7000, 1.0e-41f}})
        left[(size_t)at] = right[(size_t)at + 1] = value;

    for (const auto rate : {22050.0, 384000.0})
        for (const auto q : {0.707f, 18.0f})
            for (const auto blockSize : {1, 33, 4096})
            {
                DistortionMultimodeFilter perSample, block;
                perSample.prepare (rate, filter (DistortionFilterType::off, 2500.0f, q));
                block.prepare (rate, filter (DistortionFilterType::off, 2500.0f, q));
                auto expectedL = left, expectedR = right, gotL = left, gotR = right;
                int differences = 0;
                for (int start = 0; start < length; start += blockSize)
                {
                    const auto n = std::min (blockSize, length - start);
                    // The per-sample path reads the untouched input, because the block path
                    // overwrites its own copy.
                    for (int i = start; i < start + n; ++i)
                        std::tie (expectedL[(size_t)i], expectedR[(size_t)i]) = perSample.processStereo (left[(size_t)i], right[(size_t)i]);
                    block.processBlock (gotL.data() + start, gotR.data() + start, n);
                    // Memories are compared after each block, not just at the end, so a difference
                    // that later decays to nothing is still counted.
                    const auto a = perSample.loadLanes(), b = block.loadLanes();
                    differences += std::memcmp (&a, &b, sizeof (a)) != 0;
                }
                for (size_t i = 0; i < (size_t)length; ++i)
                    differences += std::memcmp (&expectedL[i], &gotL[i], sizeof (float)) != 0 || std::memcmp (&expectedR[i], &gotR[i], sizeof (float)) != 0;
                EXPECT_EQ (differences, 0) << rate << " Hz, q " << q << ", blocks of " << blockSize;
            }
}

TEST (DistortionMultimodeFilter, LowPassToHighPassCrossfadesOverFiftyMillisecondsWithoutAStep)
{
    constexpr double rate = 48000.0;
    DistortionMultimodeFilter f;
    f.prepare (rate, filter (DistortionFilterType::lowPass, 1000.0f));
    const auto x = sine (1000.0, rate, 24000, 1.0f);
    std::vector<float> y (x.size());
    for (size_t i = 0; i < x.size(); ++i)
    {
        if (i == 9600)
            f.setParameters (filter (DistortionFilterType::highPass, 1000.0f));
        y[i] = f.processStereo (x[i], x[i]).first;
    }

    // A 1 kHz sine moves by at most 0.131 per sample; at the cutoff both
    // responses are 3 dB down and a quarter cycle apart, so a hard switch
    // would jump by about 1.4.
    float largestStep = 0.0f;
    // The window spans the switch at 9600 and the whole fade, which lasts 0.05 x 48000 = 2400
    // samples and ends at 12000.
    for (size_t i = 9000; i < 14000; ++i)
        largestStep = std::max (largestStep, std::abs (y[i] - y[i - 1]));
    EXPECT_LT (largestStep, 0.131f);

    // Starts on the first sample after the fade and covers 100 whole cycles of 48 samples. At its
    // cutoff, a filter with Q 0.707 has a gain of 0.707 in either type.
    EXPECT_NEAR (amplitudeAt (y, 9600 + 2400, 4800, 1000.0, rate), 0.707, 0.01);
    EXPECT_NEAR (amplitudeAt (y, 4800, 4800, 1000.0, rate), 0.707, 0.01);
    // After the fade it is the high-pass: a quarter cycle ahead of the input instead of behind.
    const auto before = phaseAt (y, 4800, 4800, 1000.0, rate);
    // Both windows start on a whole cycle of the sine (100 and 300 cycles in), so the phase
    // difference comes from the filter alone.
    const auto after = phaseAt (y, 14400, 4800, 1000.0, rate);
    EXPECT_NEAR (std::remainder (after - before, 2.0 * pi), pi, 0.02);
}

TEST (DistortionMultimodeFilter, TheTopOfTheQRangeRingsWithAQOf160AndStaysBounded)
{
    constexpr double rate = 48000.0;
    const auto ringing = [] (float q, size_t from1, size_t from2, size_t length)
    {
        DistortionMultimodeFilter f;
        f.prepare (rate, filter (DistortionFilterType::bandPass, 1000.0f, q));
        std::vector<float> y (9600);
        for (size_t i = 0; i < y.size(); ++i)
            y[i] = f.processStereo (i == 0 ? 1.0f : 0.0f, 0.0f).first;
        const auto a1 = amplitudeAt (y, from1, length, 1000.0, rate);
        const auto a2 = amplitudeAt (y, from2, length, 1000.0, rate);
        // The impulse response decays as exp(-t / tau), so the amplitudes of two equally long
        // windows give tau. At Q 160 the windows lie 0.1 s apart and tau is about 0.051 s, a ratio
        // near 7.
        const auto tau = (double)(from2 - from1) / rate / std::log (a1 / a2);
        return pi * 1000.0 * tau; // Q of a resonance that decays with time constant tau
    };
    // The Q setting is not the resonance itself at the top: 18 rings like 160, while 8 still rings
    // like 8. The faster decay at 8 needs earlier, shorter windows, before the ringing fades away.
    EXPECT_NEAR (ringing (18.0f, 960, 5760, 960), 160.0, 16.0);
    EXPECT_NEAR (ringing (8.0f, 96, 576, 192), 8.0, 1.0);

    DistortionMultimodeFilter loud;
    loud.prepare (rate, filter (DistortionFilterType::lowPass, 500.0f, 18.0f));
    juce::Random random (4);
    float peak = 0.0f;
    for (int i = 0; i < 96000; ++i)
    {
        // A 1e30 spike hits the left channel every 9000 frames, while the right holds a full-scale
        // sine at the cutoff, the input that builds the resonance up furthest.
        const auto in = i % 9000 == 0 ? 1.0e30f : (random.nextFloat() * 2.0f - 1.0f) * 30.0f;
        const auto [l, r] = loud.processStereo (in, (float)std::sin (2.0 * pi * 500.0 * i / rate) * 32.0f);
        ASSERT_TRUE (std::isfinite (l) && std::isfinite (r));
        peak = std::max ({peak, std::abs (l), std::abs (r)});
    }
    EXPECT_LT (peak, 1.0e6f);
    EXPECT_GT (peak, 100.0f); // a resonance of 160 on a 32 sine at its cutoff
}

TEST (DistortionToneTilt, ToneZeroIsFlatAndFullToneTiltsByFourAndAHalfDecibelsEachWay)
{
    constexpr double rate = 48000.0;
    const auto gainAt = [] (float tone, double hz)
    {
        DistortionToneTilt tilt;
        tilt.prepare (rate, tone);
        const auto x = sine (hz, rate, 48000, 0.5f);
        std::vector<float> y (x.size());
        for (size_t i = 0; i < x.size(); ++i)
            y[i] = tilt.processStereo (x[i], x[i]).first;
        // Only the second half second is measured, after the filter has settled, and the result is
        // relative to the 0.5 input amplitude.
        return toDb (amplitudeAt (y, 24000, 24000, hz, rate) / 0.5);
    };
    for (const auto hz : {50.0, 1000.0, 15000.0})
        EXPECT_NEAR (gainAt (0.0f, hz), 0.0, 0.01) << hz;

    const auto [low, high] = DistortionToneTilt::gainsFor (1.0f);
    // Scales both gains so that their squares average 1. The factor is about -2.0 dB, so full tone
    // gives about -6.5 dB low and +2.5 dB high, still 9 dB apart.
    const auto normalisation = toDb (std::sqrt (2.0 / (std::pow (10.0, -0.45) + std::pow (10.0, 0.45))));
    EXPECT_NEAR (toDb (low), -4.5 + normalisation, 1.0e-4);
    EXPECT_NEAR (toDb (high), 4.5 + normalisation, 1.0e-4);

    // Measured: the tilt between 50 Hz and 15 kHz approaches the full 9 dB.
    EXPECT_NEAR (gainAt (1.0f, 15000.0) - gainAt (1.0f, 50.0), 9.0, 0.8);
    EXPECT_NEAR (gainAt (-1.0f, 15000.0) - gainAt (-1.0f, 50.0), -9.0, 0.8);
}

TEST (DistortionDynamicsRestorer, PullsTheWetTowardTheDryWithinMinusSixAndPlusNineDecibels)
{
    constexpr double rate = 48000.0;
    const auto settledGain = [] (float amount, float dryLevel, float wetLevel)
    {
        DistortionDynamicsRestorer restorer;
        restorer.prepare (rate, amount);
        for (int i = 0; i < 48000; ++i)
        {
            const auto s = (float)std::sin (2.0 * pi * 200.0 * i / rate);
            restorer.processStereo (dryLevel * s, dryLevel * s, wetLevel * s, wetLevel * s);
        }
        return restorer.getGain();
    };
    // The wet is ten times the dry, which asks for -20 dB; the lower limit stops it.
    EXPECT_NEAR (settledGain (1.0f, 0.1f, 1.0f), DistortionDynamicsRestorer::minimumCorrectionGain, 1.0e-4f);
    // A ratio of 100 asks for +40 dB and meets the upper limit.
    EXPECT_NEAR (settledGain (1.0f, 0.5f, 0.005f), DistortionDynamicsRestorer::maximumCorrectionGain, 1.0e-3f);
    EXPECT_NEAR (settledGain (1.0f, 0.5f, 0.25f), 2.0f, 0.05f);
    // The amount scales the correction in decibels: a ratio of 4 (12 dB) at half amount gives 6
    // dB, a gain of 2. The +9 dB limit must not cut the 12 dB before the halving, or the gain
    // would be about 1.68.
    EXPECT_NEAR (settledGain (0.5f, 0.5f, 0.125f), 2.0f, 0.05f);
    EXPECT_EQ (settledGain (0.0f, 0.5f, 0.005f), 1.0f);
    // A silent dry signal leaves the gain at 1 instead of pulling the wet down to the lower limit.
    EXPECT_NEAR (settledGain (1.0f, 0.0f, 0.5f), 1.0f, 1.0e-4f);
}
} // namespace
