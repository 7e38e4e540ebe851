/*
 * Drives a tape delay, a dropout generator and an ageing model directly, without the effect around
 * them. The delay takes new targets once per tick and then moves its read position sample by
 * sample, so targets are set before the samples they cover. The dropout generator and the ageing
 * model move on by tick, counted here as 3000 ticks per second, which is one per 16 samples at 48
 * kHz. Fixed seeds repeat the same random run each time, so the statistical bounds do not pass or
 * fail by chance.
 */
#include "CassetteTestSupport.h"

#include "fx/effects/cassette/CassetteAgeModel.h"
#include "fx/effects/cassette/CassetteDropoutEngine.h"
#include "fx/effects/cassette/CassetteTransport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace
{
using namespace marlume::fx;
using namespace marlume::test::cassette;

TEST (CassetteTransport, StillTapeDelaysByTheNominal18Milliseconds)
{
    CassetteTransport transport;
    transport.prepare (classicCassetteProfile(), 48000.0);
    EXPECT_EQ (transport.getBufferLength(), 3840 + 8);

    std::vector<float> in (4000), out (4000);
    juce::Random random (3);
    for (auto& x : in)
        x = random.nextFloat() * 2.0f - 1.0f;

    for (size_t i = 0; i < in.size(); ++i)
    {
        // The last argument is the number of samples the ramp covers, so new targets arrive
        // exactly when the previous ramp ends.
        if (i % 16 == 0)
            transport.setTransportTargets (0, 0, 0, 0, 0, 16);
        // The right input mirrors the left, so one comparison per sample shows that both channels
        // have the same delay and do not mix.
        auto l = in[i], r = -in[i];
        transport.processSample (l, r);
        out[i] = l;
        ASSERT_EQ (r, -l);
    }
    // 18 ms at 48 kHz is 0.018 * 48000 = 864 samples; until then the reads find the empty ring.
    for (size_t i = 0; i < 864; ++i)
        ASSERT_EQ (out[i], 0.0f) << i;
    // The delay is a whole number of samples, so interpolation must hand back the stored value
    // exactly, with no tolerance.
    for (size_t i = 864; i < in.size(); ++i)
        ASSERT_EQ (out[i], in[i - 864]) << i;
}

TEST (CassetteTransport, FirstTickJumpsLaterTicksRampOverTheirSamples)
{
    CassetteTransport transport;
    transport.prepare (classicCassetteProfile(), 48000.0);

    // The first argument moves both channels and the last two offsets move one each: 18 + 5 + 0.25
    // ms on the left, 18 + 5 - 0.25 ms on the right.
    transport.setTransportTargets (5.0f, 0, 0, 0.25f, -0.25f, 16); // 23.25 / 22.75 ms
    EXPECT_DOUBLE_EQ (transport.getCurrentDelaySamples (0), 23.25 * 48.0);
    EXPECT_DOUBLE_EQ (transport.getCurrentDelaySamples (1), 22.75 * 48.0);

    // The left delay goes from 1116 to 624 samples in 16 equal steps of 30.75.
    transport.setTransportTargets (-5.0f, 0, 0, 0, 0, 16); // 13 ms
    float l = 0, r = 0;
    const auto start = transport.getCurrentDelaySamples (0);
    for (int i = 1; i <= 16; ++i)
    {
        transport.processSample (l, r);
        EXPECT_NEAR (transport.getCurrentDelaySamples (0), start + (13.0 * 48.0 - start) * i / 16.0, 1.0e-9);
    }

    // A reset jumps again at the next tick.
    transport.reset();
    transport.setTransportTargets (1.0f, 0, 0, 0, 0, 16);
    EXPECT_DOUBLE_EQ (transport.getCurrentDelaySamples (0), 19.0 * 48.0);

    // Targets stay inside the ring and above one sample.
    transport.setTransportTargets (1000.0f, 0, 0, 0, 0, 16);
    // The current delay would still be on its way here, so the clamp is read from the target. 1018
    // ms would be 48864 samples, far past the ring of 3848.
    EXPECT_DOUBLE_EQ (transport.getTargetDelaySamples (0), 3848.0 - 6.0);
    transport.setTransportTargets (-1000.0f, 0, 0, 0, 0, 16);
    EXPECT_DOUBLE_EQ (transport.getTargetDelaySamples (0), 1.0);
}

/** Runs a dropout engine for the given ticks at a fixed age, collecting each dropout. */
struct DropoutRun
{
    int starts = 0;
    // The extremes start outside any plausible value, so the first dropout replaces them. They
    // mean nothing while starts is 0.
    double deepestDb = 0.0, shallowestDb = 1.0e9;
    int shortestFadeIn = 1 << 30, shortestFadeOut = 1 << 30;
};

DropoutRun runDropouts (float age, long ticks, std::uint32_t seed)
{
    CassetteDropoutEngine engine;
    engine.prepare (classicCassetteProfile(), 48000.0, seed);
    DropoutRun run;
    int previousPhase = 0;
    for (long t = 0; t < ticks; ++t)
    {
        engine.tick (age);
        // Only the step from idle (0) to fade-in (1) counts, so a dropout lasting many ticks is
        // recorded once. Its depth and fade lengths are already drawn at that tick.
        if (previousPhase == 0 && engine.getPhase() == 1)
        {
            ++run.starts;
            run.deepestDb = std::max (run.deepestDb, (double)engine.getDepthDb());
            run.shallowestDb = std::min (run.shallowestDb, (double)engine.getDepthDb());
            run.shortestFadeIn = std::min (run.shortestFadeIn, engine.getFadeInTicks());
            run.shortestFadeOut = std::min (run.shortestFadeOut, engine.getFadeOutTicks());
        }
        previousPhase = engine.getPhase();
    }
    return run;
}

TEST (CassetteTransport, BlocksGiveTheSamplesOfTheSamplePath)
{
    // processBlock against processSample, bit for bit: still and moving
    // tape, delays from one sample (reads reaching the block's own writes)
    // to the ring's end, NaN and infinite input, ticks of 1 to 700 samples
    // and blocks of 1 to 700.
    CassetteTransport byBlock, bySample;
    for (auto* t : {&byBlock, &bySample})
        t->prepare (classicCassetteProfile(), 44100.0);
    juce::Random random (17);
    std::vector<float> left (700), right (700);
    int mismatches = 0, position = 0;
    // These are offsets in milliseconds from the nominal 18. -17.9 brings the delay close to zero,
    // while 1000 and -1000 push it onto its upper and lower limits. Each value is held for seven
    // ticks, with up to 1 ms of random movement on top.
    const float wows[]{0.0f, 3.0f, -17.9f, 60.0f, 1000.0f, -1000.0f, 0.4f, -12.0f};
    for (int tick = 0; tick < 400; ++tick)
    {
        const auto n = tick % 9 == 0 ? 700 : tick % 5 == 0 ? 1 : 16;
        const auto wow = wows[(size_t)(tick / 7) % 8] + random.nextFloat();
        for (auto* t : {&byBlock, &bySample})
            t->setTransportTargets (wow, 0.3f, 0.1f, 0.05f, -0.05f, n);
        for (int i = 0; i < n; ++i, ++position)
        {
            left[(size_t)i] = random.nextFloat() * 2.0f - 1.0f;
            right[(size_t)i] = position % 997 == 3 ? std::numeric_limits<float>::quiet_NaN() : position % 991 == 5 ? INFINITY : -left[(size_t)i];
        }
        // processBlock overwrites its buffers, so it gets copies and the sample path still reads
        // the untouched input.
        std::vector<float> blockLeft (left.begin(), left.begin() + n), blockRight (right.begin(), right.begin() + n);
        byBlock.processBlock (blockLeft.data(), blockRight.data(), n);
        for (int i = 0; i < n; ++i)
        {
            auto l = left[(size_t)i], r = right[(size_t)i];
            bySample.processSample (l, r);
            // NaN compares unequal to itself, so a NaN leaving both paths would also count as a
            // mismatch. Zero mismatches therefore means that bad input never reaches the output as
            // NaN.
            mismatches += l != blockLeft[(size_t)i] || r != blockRight[(size_t)i];
        }
    }
    EXPECT_EQ (mismatches, 0);
}

TEST (CassetteDropouts, NoneUpToTheAgeThreshold)
{
    for (const auto age : {0.0f, 0.3f, 0.42f})
        EXPECT_EQ (runDropouts (age, 3000L * 600, 9u).starts, 0) << age; // ten minutes
}

TEST (CassetteDropouts, AtAgeOneOneEveryTwentySecondsTwoAndAHalfToTenDecibelsDeep)
{
    constexpr long ticksPerSecond = 3000;
    constexpr long seconds = 8000;
    const auto run = runDropouts (1.0f, ticksPerSecond * seconds, 21u);
    // Stops the test before the division below and before the extremes are read without a single
    // dropout.
    ASSERT_GT (run.starts, 0);
    const auto meanInterval = (double)seconds / run.starts;
    // The tolerance accepts 364 to 444 dropouts in 8000 seconds.
    EXPECT_NEAR (meanInterval, 20.0, 2.0); // ~400 events: a standard error of 5 %
    EXPECT_GE (run.shallowestDb, 2.5);
    EXPECT_LE (run.deepestDb, 10.0);
    // The range must also be used: some dropouts have to come within 1 dB of each end.
    EXPECT_LT (run.shallowestDb, 3.5);
    EXPECT_GT (run.deepestDb, 9.0);
    // 20 ticks are about 6.7 ms, which keeps the fades from clicking.
    EXPECT_GE (run.shortestFadeIn, 20);
    EXPECT_GE (run.shortestFadeOut, 20);
}

TEST (CassetteDropouts, ARunningDropoutCompletesWhenAgeFallsToZero)
{
    CassetteDropoutEngine engine;
    engine.prepare (classicCassetteProfile(), 48000.0, 5u);
    long t = 0;
    // The limit is about 55 minutes of tape against a mean wait of 20 seconds. It only ends the
    // loop if no dropout ever starts, and the assertion below then fails.
    while (engine.getPhase() == 0 && t++ < 10000000L)
        engine.tick (1.0f);
    ASSERT_EQ (engine.getPhase(), 1);

    // The lengths are read once the dropout has begun. The tick that started it is not part of the
    // sum.
    const auto expectedTicks = engine.getFadeInTicks() + engine.getHoldTicks() + engine.getFadeOutTicks();
    float lowest = 1.0f;
    int ticks = 0;
    while (engine.getPhase() != 0)
    {
        engine.tick (0.0f);
        lowest = std::min (lowest, engine.getGain());
        ++ticks;
    }
    EXPECT_EQ (ticks, expectedTicks);
    // The deepest gain is the drawn depth as a factor, so 6 dB would give about 0.501.
    EXPECT_NEAR (lowest, std::pow (10.0f, -engine.getDepthDb() / 20.0f), 1.0e-6f);
    EXPECT_EQ (engine.getGain(), 1.0f);
    EXPECT_EQ (engine.getDulling(), 0.0f);
}

TEST (CassetteAgeModel, AgeZeroLeavesTheSignalAlone)
{
    CassetteAgeModel model;
    model.prepare (classicCassetteProfile(), 48000.0, 3u);
    juce::Random random (1);
    for (int tick = 0; tick < 2000; ++tick)
    {
        model.tick (0.0f);
        // Exact comparisons, because at age 0 the model must be neutral and not merely close to
        // it.
        ASSERT_EQ (model.gain, 1.0f);
        ASSERT_EQ (model.toneLoss, 0.0f);
        ASSERT_EQ (model.noiseDb, 0.0f);
        const auto x = random.nextFloat();
        ASSERT_EQ (model.processSample (0, x), x);
    }
}

TEST (CassetteAgeModel, AgeOneWandersTheLevelWithinItsRange)
{
    CassetteAgeModel model;
    model.prepare (classicCassetteProfile(), 48000.0, 3u);
    float lowest = 10.0f, highest = 0.0f;
    for (int tick = 0; tick < 3000 * 120; ++tick)
    {
        model.tick (1.0f);
        // A dropout can take the level down by up to 10 dB, which would hide the slow wander
        // measured here.
        if (model.getDropouts().getPhase() != 0)
            continue;
        lowest = std::min (lowest, model.gain);
        highest = std::max (highest, model.gain);
        ASSERT_LE (std::abs (model.shelfLeft), 0.15f);
        ASSERT_LE (std::abs (model.toneLoss), 0.3f);
        ASSERT_LE (std::abs (model.noiseDb), 2.5f);
    }
    EXPECT_GE (toDb (lowest), -1.2);
    EXPECT_LE (toDb (highest), 1.2);
    // A gain stuck at 1 would pass both limits above, so the level must also have moved.
    EXPECT_GT (toDb (highest) - toDb (lowest), 0.3);
}
} // namespace
