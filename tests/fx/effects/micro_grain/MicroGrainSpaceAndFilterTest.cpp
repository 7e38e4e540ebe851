#include "fx/effects/micro_grain/MicroGrainResonantFilter.h"
#include "fx/effects/micro_grain/MicroGrainSpaceProcessor.h"
#include "tests/fx/effects/micro_grain/MicroGrainStageBlocks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

using namespace marlume::fx;

namespace
{
constexpr double pi = 3.14159265358979323846;

/** Seconds for the tank's energy to fall 60 dB after an impulse, from the
    slope between -5 and -35 dB of its backward-integrated decay. */
double measuredDecaySeconds (int mode, double rate)
{
    MicroGrainSpaceProcessor::Tank tank;
    tank.prepare (rate, MicroGrainSpaceProcessor::profiles[(size_t)mode]);
    const auto length = (size_t)(rate * MicroGrainSpaceProcessor::profiles[(size_t)mode].tailSeconds * 1.5);
    std::vector<double> energy (length);
    for (size_t i = 0; i < length; ++i)
    {
        const auto out = tank.processSample ({i == 0 ? 1.0f : 0.0f, i == 0 ? 1.0f : 0.0f}, 1.0f);
        energy[i] = (double)out.left * out.left + (double)out.right * out.right;
    }
    std::vector<double> remaining (length + 1, 0.0);
    for (size_t i = length; i-- > 0;)
        remaining[i] = remaining[i + 1] + energy[i];
    size_t at5 = 0, at35 = 0;
    for (size_t i = 0; i < length; ++i)
    {
        const auto db = 10.0 * std::log10 (remaining[i] / remaining[0]);
        if (at5 == 0 && db < -5.0)
            at5 = i;
        if (db < -35.0)
        {
            at35 = i;
            break;
        }
    }
    return 2.0 * (double)(at35 - at5) / rate;
}

double filterGainDb (MicroGrainResonantFilter& filter, double hz, double rate)
{
    double peak = 0.0;
    for (int i = 0; i < (int)rate; ++i)
    {
        const auto x = (float)std::sin (2.0 * pi * hz * i / rate);
        const auto y = filter.processSample ({x, x});
        if (i > (int)rate / 2)
            peak = std::max (peak, (double)std::abs (y.left));
    }
    return 20.0 * std::log10 (peak);
}
} // namespace

TEST (MicroGrainSpaceProcessor, EachTankDecaysWithinItsTailTime)
{
    // The tank's late decay: a loop gain of "feedback" per trip round lines of
    // 17-224 ms gives RT60s a little inside each profile's tail time.
    for (int mode = 0; mode < MicroGrainSpaceProcessor::numModes; ++mode)
    {
        const auto tail = MicroGrainSpaceProcessor::profiles[(size_t)mode].tailSeconds;
        const auto rt60 = measuredDecaySeconds (mode, 48000.0);
        EXPECT_GT (rt60, 0.6 * tail) << MicroGrainSpaceProcessor::profiles[(size_t)mode].name;
        EXPECT_LT (rt60, 1.05 * tail) << MicroGrainSpaceProcessor::profiles[(size_t)mode].name;
    }
}

TEST (MicroGrainSpaceProcessor, AmountZeroPassesTheInputAndLetsEveryTankSleep)
{
    MicroGrainSpaceProcessor space;
    space.prepare (48000.0);
    space.setParameters (0.0f, 2);
    for (int block = 0; block < 10; ++block)
    {
        space.beginBlock();
        for (int i = 0; i < 256; ++i)
        {
            const MicroGrainStereoFrame x{0.3f * std::sin (0.01f * i), std::nanf ("")};
            const auto y = space.processSample (x);
            ASSERT_EQ (y.left, x.left);
            ASSERT_EQ (y.right, 0.0f);
        }
        space.finishBlock();
    }
    space.beginBlock();
    for (int mode = 0; mode < 4; ++mode)
    {
        EXPECT_FALSE (space.isRinging (mode));
        EXPECT_TRUE (space.isIdleInBulk (mode));
    }
}

TEST (MicroGrainSpaceProcessor, ModeChangesCrossfadeFromTheDominantMode)
{
    MicroGrainSpaceProcessor space;
    space.prepare (48000.0);
    space.setParameters (1.0f, 0);
    const auto run = [&space] (int samples)
    {
        space.beginBlock();
        for (int i = 0; i < samples; ++i)
            space.processSample ({0.1f * std::sin (0.05f * i), 0.1f * std::cos (0.03f * i)});
        space.finishBlock();
    };
    run (4800);

    space.setParameters (1.0f, 1); // "Bright Room" -> "Dark Medium"
    EXPECT_EQ (space.getModeSteps(), 7680);
    EXPECT_EQ (space.getPreviousMode(), 0);
    run (2400); // 50 ms: less than half of the fade
    space.setParameters (1.0f, 0);
    EXPECT_EQ (space.getPreviousMode(), 0);
    EXPECT_EQ (space.getCurrentMode(), 0);
    run (10);
    EXPECT_TRUE (space.isRinging (1)) << "the medium tank rings on unheard";

    space.setParameters (1.0f, 1);
    run (4800); // 100 ms: past half of the fade
    space.setParameters (1.0f, 2);
    EXPECT_EQ (space.getPreviousMode(), 1);
    EXPECT_EQ (space.getCurrentMode(), 2);
}

TEST (MicroGrainSpaceProcessor, SimdAndScalarFeedbackAndBulkAdvanceLeaveTheSameState)
{
    std::mt19937 random (7);
    std::uniform_real_distribution<float> sample (-20.0f, 20.0f);
    MicroGrainSpaceProcessor::Tank scalar, simd;
    scalar.prepare (44100.0, MicroGrainSpaceProcessor::profiles[3]);
    simd.prepare (44100.0, MicroGrainSpaceProcessor::profiles[3]);
    simd.setUseSimd (true);
    for (int i = 0; i < 20000; ++i)
    {
        const MicroGrainStereoFrame x{sample (random), i % 997 == 0 ? std::nanf ("") : sample (random)};
        const auto a = scalar.processSample (x, 0.8f);
        const auto b = simd.processSample (x, 0.8f);
        ASSERT_EQ (a.left, b.left) << i;
        ASSERT_EQ (a.right, b.right) << i;
    }

    for (const std::uint64_t count : {0ull, 1ull, 700ull, 10583ull, 10584ull, 50000ull})
    {
        auto one = scalar, bulk = scalar;
        for (std::uint64_t i = 0; i < count; ++i)
            one.advancePristine ({0.5f, -0.5f});
        bulk.advancePristineBlock ({0.5f, -0.5f}, count);
        for (int k = 0; k < 4; ++k)
        {
            EXPECT_EQ (one.getLine (k).writePosition, bulk.getLine (k).writePosition) << count;
            EXPECT_EQ (one.getLine (k).validCount, bulk.getLine (k).validCount) << count;
            EXPECT_TRUE (std::equal (one.getLine (k).data, one.getLine (k).data + one.getLine (k).size, bulk.getLine (k).data)) << count;
        }
        EXPECT_EQ (one.processSample ({0.1f, 0.2f}, 1.0f).left, bulk.processSample ({0.1f, 0.2f}, 1.0f).left);
    }
}

TEST (MicroGrainSpaceProcessor, BulkAdvancesOverSilentRingsMatchOneAtATime)
{
    // A ring already all zeros is not written again; a sample that goes in
    // after (the tank sent to, then idle again) makes the next long advance
    // clear it. Each step is compared with the same zeros going in one by one.
    MicroGrainSpaceProcessor::Tank one, bulk;
    for (auto* tank : {&one, &bulk})
    {
        tank->prepare (44100.0, MicroGrainSpaceProcessor::profiles[1]);
        tank->setUseSimd (true);
        for (int i = 0; i < 3000; ++i)
            tank->processSample ({0.3f * (float)std::sin (0.01 * i), 0.2f}, 0.7f);
    }

    const auto size = one.getLine (0).size;
    struct Step
    {
        std::uint64_t zeros;
        bool sendFirst;
    };
    for (const auto& step : {Step{700, false}, Step{size + 3, false}, Step{700, false}, Step{5, true}, Step{2 * size, false}, Step{1, true},
                             Step{size - 1, false}, Step{size, false}, Step{size, false}})
    {
        if (step.sendFirst)
        {
            const auto a = one.processSample ({0.9f, -0.4f}, 1.0f);
            const auto b = bulk.processSample ({0.9f, -0.4f}, 1.0f);
            ASSERT_EQ (a.left, b.left);
        }
        for (std::uint64_t i = 0; i < step.zeros; ++i)
            one.advancePristine ({0.5f, -0.5f});
        bulk.advancePristineBlock ({0.5f, -0.5f}, step.zeros);
        for (int k = 0; k < 4; ++k)
        {
            const auto& line = bulk.getLine (k);
            ASSERT_EQ (one.getLine (k).writePosition, line.writePosition) << step.zeros;
            ASSERT_EQ (one.getLine (k).validCount, line.validCount) << step.zeros;
            ASSERT_TRUE (std::equal (line.data, line.data + line.size, one.getLine (k).data)) << "line " << k << " after " << step.zeros;
        }
    }
}

TEST (MicroGrainResonantFilter, LowPassResponseResonanceAndOpenTop)
{
    constexpr double rate = 48000.0;
    struct Case
    {
        float cutoff, resonance;
        double probeHz, expectedDb, tolerance;
    };
    const Case cases[] = {
        {1000.0f, 0.707f, 1000.0, -3.0, 0.3},   // the -3 dB point at the cutoff
        {1000.0f, 0.707f, 4000.0, -24.46, 0.3}, // 12 dB per octave above it (bilinear warp)
        {1000.0f, 0.707f, 100.0, 0.0, 0.1},
        {500.0f, 12.0f, 500.0, 21.6, 0.5}, // Q 12: the peak at the cutoff
        {22000.0f, 0.707f, 20000.0, 0.0, 1.0e-3},
    };
    for (const auto& c : cases)
    {
        MicroGrainResonantFilter filter;
        filter.prepare (rate);
        filter.setParameters (c.cutoff, c.resonance);
        EXPECT_NEAR (filterGainDb (filter, c.probeHz, rate), c.expectedDb, c.tolerance) << c.cutoff << " Hz, q " << c.resonance << " at " << c.probeHz;
        for (int ch = 0; ch < 2; ++ch)
            for (auto s : filter.getStates (ch))
                EXPECT_LE (std::abs (s), 64.0f);
    }

    // Just below the top the filter engages; 30 ms after a cutoff at the top
    // the output is the input.
    MicroGrainResonantFilter engaged;
    engaged.prepare (rate);
    engaged.setParameters (21000.0f, 0.707f);
    for (int i = 0; i < 2000; ++i)
        engaged.processSample ({0.0f, 0.0f});
    EXPECT_EQ (engaged.getOpen(), 0.0f);

    MicroGrainResonantFilter open;
    open.prepare (rate);
    open.setParameters (1000.0f, 4.0f);
    for (int i = 0; i < 4800; ++i)
        open.processSample ({std::sin (0.1f * i), 0.0f});
    open.setParameters (22000.0f, 4.0f);
    for (int i = 0; i < 4800; ++i)
    {
        const auto x = std::sin (0.37f * i);
        const auto y = open.processSample ({x, std::nanf ("")});
        if (i > 2200) // past the 45 ms cutoff glide too
        {
            ASSERT_NEAR (y.left, x, 1.0e-6f);
            ASSERT_EQ (y.right, 0.0f);
        }
    }
}

TEST (MicroGrainResonantFilter, SimdAndScalarCoresAgree)
{
    std::mt19937 random (3);
    std::uniform_real_distribution<float> sample (-30.0f, 30.0f);
    MicroGrainResonantFilter scalar, simd;
    scalar.prepare (96000.0);
    simd.prepare (96000.0);
    scalar.setUseSimd (false);
    simd.setUseSimd (true);
    for (int i = 0; i < 50000; ++i)
    {
        if (i % 5000 == 0)
        {
            const auto cutoff = 20.0f + 1000.0f * (float)(i / 5000);
            scalar.setParameters (cutoff, 12.0f);
            simd.setParameters (cutoff, 12.0f);
        }
        const MicroGrainStereoFrame x{sample (random), i % 101 == 0 ? INFINITY : sample (random)};
        const auto a = scalar.processSample (x);
        const auto b = simd.processSample (x);
        ASSERT_EQ (a.left, b.left) << i;
        ASSERT_EQ (a.right, b.right) << i;
    }
}

TEST (MicroGrainSpaceProcessor, TheSettledLineReadMatchesTheLinesOwnRead)
{
    // Once a line is full the tank reads its four taps at fixed distances:
    // the outputs must be the line's own four-point read (within one float
    // rounding), at every rate and in every mode, across the ring's wrap.
    std::mt19937 random (3);
    std::uniform_real_distribution<float> sample (-1.0f, 1.0f);
    for (const auto rate : {22050.0, 44100.0, 48000.0, 96000.0, 384000.0})
        for (int mode = 0; mode < MicroGrainSpaceProcessor::numModes; ++mode)
        {
            const auto& profile = MicroGrainSpaceProcessor::profiles[(size_t)mode];
            MicroGrainSpaceProcessor::Tank tank;
            tank.prepare (rate, profile);
            const auto length = (int)tank.getLine (0).size * 2 + 1000;
            double worst = 0.0;
            for (int i = 0; i < length; ++i)
            {
                std::array<float, 4> o{};
                for (int k = 0; k < 4; ++k)
                {
                    const auto& line = tank.getLine (k);
                    o[(size_t)k] = line.readAttachedSample (line.clampDelay ((double)profile.delayMs[(size_t)k] * rate * 0.001));
                }
                const auto expectedLeft = 0.46f * (o[0] + o[2] - 0.35f * o[1]);
                const auto expectedRight = 0.46f * (o[1] + o[3] - 0.35f * o[2]);
                const auto out = tank.processSample ({sample (random), sample (random)}, 0.7f);
                worst = std::max ({worst, std::abs ((double)out.left - expectedLeft), std::abs ((double)out.right - expectedRight)});
            }
            EXPECT_LE (worst, 1.0e-6) << rate << " Hz, mode " << mode;
            EXPECT_EQ (tank.getLine (0).validCount, tank.getLine (0).size); // the settled read ran
        }
}

namespace
{
using marlume::test::blockGivesTheSamples;
using marlume::test::hostileStretch;

using marlume::test::stageBlockSizes;
} // namespace

TEST (MicroGrainSpaceProcessor, ABlockGivesTheSamplesOfOneSampleAtATime)
{
    // Amounts that ramp, drop to 0 (the tanks ring out and sleep, in bulk or
    // not) and come back; mode changes that crossfade, one on top of another;
    // rates where the settled block read serves and one (8 kHz) where its
    // taps come too close and the tank reads sample by sample. A reset
    // midway leaves the old rings' samples in place: the lines filling
    // again must read them as silence.
    for (const auto rate : {8000.0, 22050.0, 48000.0, 192000.0, 384000.0})
    {
        MicroGrainSpaceProcessor one, block;
        one.prepare (rate);
        block.prepare (rate);
        std::mt19937 random (11);
        std::size_t counter = 0;
        bool rangOut = false, wasReset = false;
        const auto seconds = rate <= 48000.0 ? 2.8 : 0.7;
        const auto total = (std::size_t)(seconds * rate);
        std::size_t done = 0;
        for (std::size_t b = 0; done < total; ++b)
        {
            const auto n = std::min (stageBlockSizes[b % std::size (stageBlockSizes)], total - done);
            const auto t = (double)done / rate;
            if (!wasReset && t >= 0.35)
            {
                one.reset();
                block.reset();
                wasReset = true;
            }
            const auto amount = t < 0.4 ? 0.2f + 0.1f * (float)(b % 5) : t < 0.5 || (t > 0.6 && t < 2.3) ? 0.0f : 1.0f;
            const auto mode = (std::uint8_t)(t < 0.3 ? (b / 4) % 5 : t < 2.3 ? 0 : (b / 9) % 4);
            one.setParameters (amount, mode);
            one.beginBlock();
            block.setParameters (amount, mode);
            block.beginBlock();
            ASSERT_TRUE (blockGivesTheSamples (one, block, hostileStretch (random, n, counter))) << rate << " Hz, block " << b;
            one.finishBlock();
            block.finishBlock();
            for (int k = 0; k < MicroGrainSpaceProcessor::numModes; ++k)
            {
                ASSERT_EQ (one.isRinging (k), block.isRinging (k)) << rate << " Hz, block " << b;
                ASSERT_EQ (one.getTank (k).getEnergy(), block.getTank (k).getEnergy()) << rate << " Hz, block " << b;
            }
            rangOut = rangOut || (t > 1.0 && !block.isRinging (0));
            done += n;
        }
        if (rate == 48000.0)
        {
            EXPECT_TRUE (rangOut); // the room rang out and slept before it was sent to again
        }
    }
}

TEST (MicroGrainResonantFilter, ABlockGivesTheSamplesOfOneSampleAtATime)
{
    // Cutoff sweeps and resonance changes (the coefficients every 8 samples,
    // and again after the glide), the open top, hostile input; the held
    // runs in both encodings.
    for (const bool vex : {false, true})
    {
        for (const auto rate : {22050.0, 48000.0, 384000.0})
        {
            MicroGrainResonantFilter one, block;
            one.prepare (rate);
            block.prepare (rate);
            block.setVexRunsForTesting (vex);
            std::mt19937 random (5);
            std::size_t counter = 0;
            const float cutoffs[]{20000.0f, 300.0f, 8000.0f, 22000.0f, 21000.0f, 40.0f, NAN};
            for (std::size_t b = 0; b < 60; ++b)
            {
                const auto n = stageBlockSizes[b % std::size (stageBlockSizes)];
                const auto cutoff = cutoffs[(b / 6) % std::size (cutoffs)];
                const auto resonance = b % 11 == 0 ? 12.0f : 0.707f;
                one.setParameters (cutoff, resonance);
                block.setParameters (cutoff, resonance);
                ASSERT_TRUE (blockGivesTheSamples (one, block, hostileStretch (random, n, counter))) << rate << " Hz, block " << b << ", vex " << vex;
                for (int ch = 0; ch < 2; ++ch)
                    ASSERT_EQ (one.getStates (ch), block.getStates (ch)) << rate << " Hz, block " << b << ", vex " << vex;
            }
        }
    }
}
