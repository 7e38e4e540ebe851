// The comb core: it rings on the asked pitch whatever its damping, one echo
// without feedback, bounded at full feedback, glides or cross-fades its
// pitch, stops at 10 kHz, and reports its tail.

#include "fx/effects/multimode_filter/CombFilterCore.h"
#include "tests/fx/effects/multimode_filter/MultimodeFilterTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

using namespace marlume;
using namespace marlume::test::mmf;

namespace
{
fx::GlobalPitchTrackingState noPitch()
{
    return {};
}

/** The comb taking input, in the shape the measuring helpers expect. */
struct Taking
{
    fx::CombFilterCore& comb;
    std::pair<float, float> processStereo (float l, float r) { return comb.processStereo (l, r, true); }
};

std::vector<double> combResponse (fx::CombFilterCore& comb, int n, float amplitude = 1.0f)
{
    Taking taking{comb};
    return impulseResponse (taking, n, amplitude);
}
} // namespace

TEST (MultimodeFilterComb, RingsOnTheAskedPitch)
{
    // The loop delay is corrected for the damping and DC-blocking phase, so
    // the fundamental's peak sits on f: within 0.3 % (5 cents; the loop gain
    // falling with frequency pulls the magnitude peak a little below the
    // phase-matched pitch; uncorrected, the damping's delay alone would put
    // a 4 kHz comb several semitones flat). The second harmonic lies near
    // 2 · f, moved by the damping filter's dispersion.
    for (const auto rate : {44100.0, 48000.0, 96000.0})
        for (const auto f : {110.0f, 440.0f, 1500.0f, 4000.0f})
            for (const auto tone : {0.2f, 0.9f})
            {
                fx::CombFilterCore comb;
                comb.prepare (rate, f, 0.95f, tone, fx::CombFeedbackPolarity::positive);
                const auto h = combResponse (comb, 1 << 15, 0.01f);
                EXPECT_NEAR (peakFrequency (h, f * 0.95, f * 1.05, rate), f, f * 0.003) << rate << " " << f << " tone " << tone;
                if (2.0f * f < 0.4 * rate)
                    EXPECT_NEAR (peakFrequency (h, 2.0 * f * 0.95, 2.0 * f * 1.05, rate) / 2.0, f, f * 0.02) << rate << " " << f << " tone " << tone;
            }
}

TEST (MultimodeFilterComb, NoFeedbackGivesOneEchoAndFullFeedbackStaysBounded)
{
    constexpr double rate = 48000.0;
    fx::CombFilterCore echo;
    echo.prepare (rate, 200.0f, 0.0f, 0.9f, fx::CombFeedbackPolarity::positive);
    const auto h = combResponse (echo, 2400);
    double first = 0.0, later = 0.0;
    for (int i = 0; i < 2400; ++i)
        (i < 360 ? first : later) = std::max (i < 360 ? first : later, std::abs (h[(size_t)i]));
    const auto peakAt = (int)(std::max_element (h.begin(), h.end(), [] (double a, double b)
                                                { return std::abs (a) < std::abs (b); }) -
                              h.begin());
    EXPECT_NEAR (peakAt, 240, 6) << "one period of 200 Hz";
    EXPECT_GT (first, 0.1);
    EXPECT_LT (later, 0.01 * first) << "no second echo";

    fx::CombFilterCore ringing;
    ringing.prepare (rate, 200.0f, 1.0f, 0.9f, fx::CombFeedbackPolarity::positive);
    std::mt19937 random (2);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
    float peak = 0.0f;
    for (int i = 0; i < 96000; ++i)
    {
        const auto x = noise (random);
        const auto y = ringing.processStereo (x, -x, true);
        peak = std::max ({peak, std::abs (y.first), std::abs (y.second)});
    }
    EXPECT_LT (peak, 4.0f);
    EXPECT_GT (peak, 0.5f);
}

TEST (MultimodeFilterComb, SmallMovesGlideLargeOnesCrossFade)
{
    constexpr double rate = 48000.0;
    fx::CombFilterCore comb;
    comb.prepare (rate, 200.0f, 0.8f, 0.5f, fx::CombFeedbackPolarity::positive);
    comb.setCutoffControl (210.0f, 0.0f, noPitch(), 0.0f); // 0.84 semitone
    EXPECT_FALSE (comb.isCrossfading());
    EXPECT_NEAR (comb.getTargetDelay(), 48000.0 / 210.0, 2.0);

    comb.setCutoffControl (300.0f, 0.0f, noPitch(), 0.0f);
    EXPECT_TRUE (comb.isCrossfading());
    int samples = 0;
    while (comb.isCrossfading() && samples < 10000)
        (void)comb.processStereo (0.0f, 0.0f, true), ++samples;
    EXPECT_EQ (samples, 2880) << "60 ms";

    // The cross-faded comb then rings at 300 Hz.
    const auto h = combResponse (comb, 1 << 15, 0.01f);
    EXPECT_NEAR (peakFrequency (h, 280.0, 320.0, rate), 300.0, 0.6);
}

TEST (MultimodeFilterComb, FrequencyAndDelayLimits)
{
    fx::CombFilterCore comb;
    comb.prepare (48000.0, 15000.0f, 0.5f, 0.5f, fx::CombFeedbackPolarity::positive);
    EXPECT_EQ (comb.getCutoffHz(), 10000.0f);
    comb.setCutoffControl (1.0f, 0.0f, noPitch(), 0.0f);
    EXPECT_EQ (comb.getCutoffHz(), 20.0f);
    EXPECT_LE (comb.getTargetDelay(), 0.06 * 48000.0);
    EXPECT_GE (comb.loopDelayFor (10000.0f, 1.0f), 3.0);
    EXPECT_EQ (comb.loopDelayFor (std::nanf (""), 0.5f), 6.0) << "a bad frequency takes sr / 8000";

    fx::CombFilterCore unprepared;
    EXPECT_EQ (unprepared.processStereo (1.0f, 1.0f, true), std::make_pair (0.0f, 0.0f));
}

TEST (MultimodeFilterComb, TailEndsHalfASecondAfterTheRingDies)
{
    constexpr double rate = 48000.0;
    fx::CombFilterCore comb;
    comb.prepare (rate, 300.0f, 0.7f, 0.6f, fx::CombFeedbackPolarity::positive);
    EXPECT_FALSE (comb.isTailActive());
    (void)comb.processStereo (0.5f, 0.5f, true);
    EXPECT_TRUE (comb.isTailActive());

    // The output envelope (a peak follower with a 50 ms release) falls
    // below 1e-5; tailActive follows exactly 0.5 s later.
    const auto release = std::exp (-1.0 / (0.05 * rate));
    double envelope = 0.0;
    int below = -1, end = -1;
    for (int i = 1; i < 10 * 48000; ++i)
    {
        const auto y = comb.processStereo (0.0f, 0.0f, true);
        envelope = std::max (envelope * release, (double)std::max (std::abs (y.first), std::abs (y.second)));
        if (envelope > 1.0e-5)
            below = -1;
        else if (below < 0)
            below = i;
        if (!comb.isTailActive())
        {
            end = i;
            break;
        }
    }
    ASSERT_GT (end, 0);
    ASSERT_GT (below, 0);
    EXPECT_NEAR (end - below, 24000, 2);

    // A retired comb takes no more input.
    comb.setAcceptInput (false);
    const auto y = comb.processStereo (1.0f, 1.0f, true);
    EXPECT_EQ (y.first, 0.0f);
    EXPECT_FALSE (comb.isTailActive());
}
