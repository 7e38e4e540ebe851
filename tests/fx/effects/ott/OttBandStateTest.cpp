#include "fx/effects/ott/OttBandState.h"

#include <gtest/gtest.h>

#include <cmath>

using marlume::fx::OttBandSpec;
using marlume::fx::ottBandSpecs;
using marlume::fx::OttBandState;

namespace
{
constexpr double rate = 48000.0;
constexpr float upwardSlope = 0.76019186f;   // 1 - 1 / 4.17
constexpr float downwardSlope = 0.85007496f; // 1 - 1 / 6.67

/** A band at full strength with its default thresholds. */
OttBandState fullStrengthBand (int band, float timeScale = 1.0f, double sampleRate = rate)
{
    const auto& spec = ottBandSpecs[(size_t) band];
    OttBandState state;
    state.prepare (sampleRate);
    state.configure (spec, spec.belowThresholdDb, spec.aboveThresholdDb, spec.upwardRatioInverse, spec.downwardRatioInverse, timeScale);
    state.clear();
    return state;
}

float linear (float db)
{
    return std::pow (10.0f, db / 20.0f);
}

/** Feeds a steady peak until the envelope and the gain have settled. */
float settledGain (OttBandState& state, float levelDb)
{
    const auto peak = linear (levelDb);
    auto gain = 0.0f;
    for (int n = 0; n < (int) rate * 4; ++n)
        gain = state.process (peak);
    return gain;
}

/** Seconds until the envelope has covered 1 - 1/e of a step from its present value to `peak`. */
double stepTimeConstant (OttBandState& state, float peak)
{
    const auto start = state.getEnvelope();
    const auto mark = start + (peak - start) * (1.0f - std::exp (-1.0f));
    for (int n = 1; n < (int) rate * 10; ++n)
    {
        state.process (peak);
        const auto envelope = state.getEnvelope();
        if (peak > start ? envelope >= mark : envelope <= mark)
            return n / rate;
    }
    return -1.0;
}
} // namespace

TEST (OttBandState, StaticCurvesAtFullStrengthWithKneesAndTheUpwardCap)
{
    struct Case
    {
        int band;
        float levelDb;
        float gainDb;
    };

    // Mid band: T = -41.8, U = -30.2, knees 6 dB; high band: U = -35.5, downward slope 1.
    const Case cases[] {
        { 1, -100.0f, 36.0f },              // 58.2 × 0.7602 = 44.2, capped
        { 1, -60.0f, 18.2f * upwardSlope }, // 13.84
        { 1, -50.0f, 8.2f * upwardSlope },
        { 1, -44.8f, 3.0f * upwardSlope },            // lower knee edge: both forms agree
        { 1, -41.8f, upwardSlope * 9.0f / 12.0f },    // inside the knee
        { 1, -38.8f, 0.0f },                          // upper edge of the lower knee
        { 1, -35.0f, 0.0f },                          // between the thresholds
        { 1, -30.2f, -downwardSlope * 9.0f / 12.0f }, // inside the upper knee
        { 1, -20.0f, -downwardSlope * 10.2f },
        { 1, -3.0f, -downwardSlope * 27.2f },
        { 2, -10.0f, -25.5f }, // pulled down to U
        { 2, -2.0f, -33.5f },
        { 0, -60.0f, 19.2f * upwardSlope },
        { 0, -20.0f, -downwardSlope * 13.8f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "band " << c.band << " at " << c.levelDb << " dB");
        auto state = fullStrengthBand (c.band);
        const auto gain = settledGain (state, c.levelDb);
        EXPECT_NEAR (state.getLevelDb(), c.levelDb, 5.0e-3);
        EXPECT_NEAR (gain, c.gainDb, 2.0e-3);
        EXPECT_NEAR (state.getUpwardGainDb() + state.getDownwardGainDb(), c.gainDb, 2.0e-3);
    }

    // Measured slopes between two levels on the straight parts.
    auto a = fullStrengthBand (1), b = fullStrengthBand (1);
    EXPECT_NEAR ((settledGain (a, -70.0f) - settledGain (b, -60.0f)) / 10.0f, upwardSlope, 1.0e-4);
    auto c = fullStrengthBand (1), d = fullStrengthBand (1);
    EXPECT_NEAR ((settledGain (c, -10.0f) - settledGain (d, -20.0f)) / 10.0f, -downwardSlope, 1.0e-4);
    auto e = fullStrengthBand (2), f = fullStrengthBand (2);
    EXPECT_NEAR ((settledGain (e, -5.0f) - settledGain (f, -15.0f)) / 10.0f, -1.0f, 1.0e-4);
}

TEST (OttBandState, ThresholdsAreReorderedAndUnitFactorsDoNothing)
{
    const auto& spec = ottBandSpecs[1];
    OttBandState state;
    state.prepare (rate);

    // A below threshold above the above threshold: T = above - 1, U = above.
    state.configure (spec, -10.0f, -30.0f, spec.upwardRatioInverse, spec.downwardRatioInverse, 1.0f);
    EXPECT_EQ (state.getLowerThresholdDb(), -31.0f);
    EXPECT_EQ (state.getUpperThresholdDb(), -30.0f);

    state.configure (spec, -50.0f, -80.0f, spec.upwardRatioInverse, spec.downwardRatioInverse, 1.0f);
    EXPECT_EQ (state.getLowerThresholdDb(), -81.0f);
    EXPECT_EQ (state.getUpperThresholdDb(), -80.0f);

    // Factors 1 (depth or strengths 0): no gain at any level, silent or loud.
    state.configure (spec, spec.belowThresholdDb, spec.aboveThresholdDb, 1.0f, 1.0f, 1.0f);
    state.clear();
    for (const auto level : { -150.0f, -60.0f, -35.0f, -10.0f, 6.0f })
        EXPECT_EQ (settledGain (state, level), 0.0f) << level;

    // Non-finite factors count as 1; factors outside 0..1 are clamped.
    state.configure (spec, spec.belowThresholdDb, spec.aboveThresholdDb, std::nanf (""), 3.0f, 1.0f);
    EXPECT_EQ (state.getUpwardSlope(), 0.0f);
    EXPECT_EQ (state.getDownwardSlope(), 0.0f);
    state.configure (spec, spec.belowThresholdDb, spec.aboveThresholdDb, -2.0f, -1.0f, 1.0f);
    EXPECT_EQ (state.getUpwardSlope(), 1.0f);
    EXPECT_EQ (state.getDownwardSlope(), 1.0f);
}

TEST (OttBandState, AttackAndReleaseTimesScaleWithTime)
{
    struct Case
    {
        int band;
        float timeScale;
        double attackMs, releaseMs;
    };
    const Case cases[] {
        { 0, 1.0f, 47.8, 282.0 },
        { 1, 1.0f, 22.4, 282.0 },
        { 2, 1.0f, 13.5, 132.0 },
        { 0, 0.25f, 11.95, 70.5 },
        { 0, 4.0f, 191.2, 1128.0 },
        { 2, 0.25f, 3.375, 33.0 },
        { 1, 4.0f, 89.6, 1128.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "band " << c.band << ", scale " << c.timeScale);
        auto state = fullStrengthBand (c.band, c.timeScale);
        // One sample of quantisation plus the float coefficient's rounding
        // (at most 3e-8 per step, 0.2 % over a time constant of 54,000 steps).
        EXPECT_NEAR (stepTimeConstant (state, 0.5f) * 1000.0, c.attackMs, 0.03 + 0.002 * c.attackMs);
        settledGain (state, 20.0f * std::log10 (0.5f));
        EXPECT_NEAR (stepTimeConstant (state, 0.0f) * 1000.0, c.releaseMs, 0.03 + 0.002 * c.releaseMs);
    }

    // Out-of-range times: 50 µs below 0.05 ms, 5 s at most, 0.1 s when not finite.
    EXPECT_EQ (OttBandState::envelopeSeconds (0.01f), 5.0e-5);
    EXPECT_EQ (OttBandState::envelopeSeconds (9000.0f), 5.0);
    EXPECT_EQ (OttBandState::envelopeSeconds (std::nanf ("")), 0.1);
}

TEST (OttBandState, SilenceDropsTheUpwardGainAfter2msAndTheGainFollowsIn2point5ms)
{
    auto state = fullStrengthBand (1);
    EXPECT_EQ (state.getHoldSamples(), 96); // ceil (2 ms × 48 kHz)
    settledGain (state, -60.0f);
    ASSERT_NEAR (state.getSmoothedGainDb(), 13.836f, 0.01f);

    for (int n = 1; n < state.getHoldSamples(); ++n)
    {
        state.process (0.0f);
        ASSERT_TRUE (state.isActive()) << n;
        ASSERT_GT (state.getUpwardGainDb(), 13.0f);
    }

    state.process (0.0f);
    EXPECT_FALSE (state.isActive());
    EXPECT_EQ (state.getUpwardGainDb(), 0.0f);

    // From here the smoothed gain falls towards 0 with a 2.5 ms time constant.
    const auto from = state.getSmoothedGainDb();
    int samples = 0;
    while (state.getSmoothedGainDb() > from / std::exp (1.0f))
    {
        state.process (0.0f);
        ++samples;
    }
    EXPECT_NEAR (samples / rate * 1000.0, 2.5, 0.03);

    for (int n = 0; n < 4800; ++n)
        state.process (0.0f);
    EXPECT_EQ (state.getSmoothedGainDb(), 0.0f) << "snapped to 0 once negligible";
    EXPECT_EQ (state.getAppliedGainDb(), 0.0f);

    // A silent start is never raised.
    auto fresh = fullStrengthBand (1);
    for (int n = 0; n < 4800; ++n)
        EXPECT_EQ (fresh.process (0.0f), 0.0f);
    EXPECT_EQ (fresh.getLevelDb(), -160.0f);
    EXPECT_EQ (fullStrengthBand (1, 1.0f, 96000.0).getHoldSamples(), 192);
    EXPECT_EQ (fullStrengthBand (1, 1.0f, 1000.0).getHoldSamples(), 16) << "rate raised to 8 kHz";
}

TEST (OttBandState, TransientGuardKeepsAClickFromBeingPumped)
{
    // A quiet mid band raised by 13.8 dB, then one click 40 dB louder.
    auto state = fullStrengthBand (1);
    const auto quiet = linear (-60.0f);
    settledGain (state, -60.0f);
    const auto raised = state.getSmoothedGainDb();

    const auto atClick = state.process (0.1f);
    EXPECT_GT (state.getSmoothedGainDb(), 13.0f);
    EXPECT_LT (atClick, 0.05f) << "the click passes without upward gain";

    // The 20 ms peak hold keeps the guard up while the held click sits above
    // the upward knee (about 43 ms), then it releases.
    std::vector<float> guard { state.getGuardDb() };
    for (int n = 0; n < (int) (0.3 * rate); ++n)
    {
        state.process (quiet);
        guard.push_back (state.getGuardDb());
    }
    const auto at = [&] (double ms)
    { return guard[(size_t) std::lround (ms * 0.001 * rate)]; };
    EXPECT_GT (at (40.0), 0.9f * raised);
    EXPECT_LT (at (100.0), 1.0f);
    EXPECT_EQ (at (300.0), 0.0f);
    EXPECT_EQ (state.getAppliedGainDb(), state.getSmoothedGainDb());

    // Once nothing feeds it, the guard decays with a 10 ms time constant.
    const auto tail = (size_t) std::lround (0.095 * rate);
    ASSERT_GT (guard[tail + 48], 0.0f);
    const auto timeConstant = -48.0 / std::log ((double) guard[tail + 48] / guard[tail]) / rate;
    EXPECT_NEAR (timeConstant * 1000.0, 10.0, 0.05);

    // The guard never reduces downward gain: a loud band with a spike is not guarded.
    auto loud = fullStrengthBand (1);
    settledGain (loud, -10.0f);
    loud.process (1.0f);
    EXPECT_EQ (loud.getAppliedGainDb(), loud.getSmoothedGainDb());
}
