/*
 * Pins down the ladder and state-variable filter cores in two ways. The first tests write
 * coefficients and read them back through the test access type, checking rates, cutoff limits,
 * feedback and damping. The later ones run samples through a core and measure level and pitch,
 * covering self-oscillation, decay and rejected input. A core is reset to a rate before its
 * coefficients are written, and its state carries over from sample to sample.
 */
#include "tests/synth/filter/FilterTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace marlume::synth;
using namespace marlume::synth::analog;
using namespace marlume::test::filter;
using Access = FilterCoreTestAccess;

TEST (AnalogCores, CoreRateFollowsTheVoiceFilterAbove8kHz)
{
    AnalogLadderCore<4> ladder;
    AnalogSvfCore svf;
    ladder.reset (48000.0);
    svf.reset (48000.0);
    EXPECT_EQ (ladder.getSampleRate(), 48000.0);
    EXPECT_EQ (svf.getSampleRate(), 48000.0);
    // 8000 itself already counts as low. Positive rates up to there run the core at 96 kHz, while
    // zero, negative and NaN rates fall back to 44.1 kHz; NaN takes that branch because low > 0.0
    // is false for it.
    for (const auto low : {8000.0, 4000.0, 0.0, -1.0, std::numeric_limits<double>::quiet_NaN()})
    {
        ladder.reset (low);
        svf.reset (low);
        EXPECT_EQ (ladder.getSampleRate(), low > 0.0 ? 96000.0 : 44100.0) << low;
        EXPECT_EQ (svf.getSampleRate(), ladder.getSampleRate());
    }
}

TEST (AnalogCores, LadderCoefficientWriters)
{
    AnalogLadderCore<4> four;
    four.reset (48000.0);
    // The cutoff is capped at 0.45 of the rate, 21600 Hz here, while a resonance of 1.2 is not cut
    // to 1: feedback is 4 * 1.2 = 4.8.
    four.updateCoefficients (0, 30000.0f, 1.2f, 48000.0);
    EXPECT_EQ (Access::cutoff (four, 0), 21600.0f);
    EXPECT_FLOAT_EQ (Access::feedback (four, 0), 4.8f);
    const auto t = static_cast<float> (std::tan (M_PI * 21600.0 / 48000.0));
    EXPECT_EQ (Access::g (four, 0), t / (t + 1.0f));
    const auto G = Access::g (four, 0);
    // With G near 0.863, G to the fourth times 4.8 is about 2.67, so the inverse is about 0.27.
    // The comparison is exact, so the order of the multiplications matters.
    EXPECT_EQ (Access::inverseLoopGain (four, 0), 1.0f / (G * G * G * G * 4.8f + 1.0f));

    AnalogLadderCore<3> three;
    three.reset (48000.0);
    three.updateCoefficients (1, 1000.0f, 1.0f, 48000.0);
    EXPECT_FLOAT_EQ (Access::feedback (three, 1), 9.6f);
    EXPECT_EQ (Access::cutoff (three, 1), static_cast<float> (SynthLowPass18::poleCutoffForProductCutoff (1000.0, 1.0f, 48000.0, nullptr)));

    AnalogLadderCore<6> six;
    six.reset (48000.0);
    six.updateCoefficients (0, 1000.0f, 1.0f, 48000.0);
    EXPECT_FLOAT_EQ (Access::feedback (six, 0), 2.8444445f);
    EXPECT_EQ (Access::cutoff (six, 0), static_cast<float> (SynthLowPass36::poleCutoffForProductCutoff (1000.0, 1.0f, 48000.0, nullptr)));
    // A NaN resonance gives no feedback, and a NaN cutoff still has to yield a usable pole
    // frequency; the >= check below would fail on NaN.
    six.updateCoefficients (0, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::quiet_NaN(), 48000.0);
    EXPECT_EQ (Access::feedback (six, 0), 0.0f);
    EXPECT_GE (Access::cutoff (six, 0), 8.0f);
}

TEST (AnalogCores, SvfCoefficientWriters)
{
    AnalogSvfCore svf;
    svf.reset (48000.0);
    svf.updateCoefficients (0, 1000.0f, 0.0f);
    EXPECT_FLOAT_EQ (Access::damping (svf, 0), 1.0f / 0.55f);
    svf.updateCoefficients (0, 1000.0f, 0.5f); // Q 9.4125, band gain 1/Q
    EXPECT_FLOAT_EQ (Access::damping (svf, 0), 1.0f / 9.4125f);
    EXPECT_FLOAT_EQ (Access::bandGain (svf, 0), 1.0f / 9.4125f);
    // Full resonance makes the damping slightly negative, which lets the filter oscillate by
    // itself, and the band gain is 1 here instead of following the damping.
    svf.updateCoefficients (0, 1000.0f, 1.0f);
    EXPECT_NEAR (Access::damping (svf, 0), -0.004f, 1.0e-6f);
    EXPECT_FLOAT_EQ (Access::bandGain (svf, 0), 1.0f);
    svf.updateCoefficients (1, 30000.0f, 0.0f);
    EXPECT_EQ (Access::cutoff (svf, 1), 21600.0f);
    // This core stores the plain tangent, where the ladder stores t / (t + 1).
    EXPECT_EQ (Access::g (svf, 1), static_cast<float> (std::tan (M_PI * 21600.0 / 48000.0)));
}

// The input is pure silence, so the oscillation can grow only from the core's own noise. The level
// is taken over the last half second, once it has built up, and the peak limit shows that the
// growth stops.
TEST (AnalogCores, LadderAboveThresholdStartsFromItsNoiseFloor)
{
    constexpr double rate = 48000.0;
    AnalogLadderCore<4> ladder;
    ladder.reset (rate);
    ladder.updateCoefficients (0, 1000.0f, 1.0f, rate);

    std::vector<float> out (96000);
    for (auto& v : out)
        v = ladder.processSample (0, 0.0f);
    EXPECT_LE (peak (out, 0, 16), 1.0e-5f); // nothing but the ±3e-6 floor at first
    EXPECT_GT (rms (out, 72000, 96000), 0.05);
    EXPECT_NEAR (dominantFrequency (tail (out, 24000), rate, 500.0, 1500.0), 1000.0, 50.0);
    EXPECT_LE (peak (out, 0, out.size()), 6.0f);
}

TEST (AnalogCores, LadderBelowThresholdDecaysToTheNoiseFloor)
{
    AnalogLadderCore<4> ladder;
    ladder.reset (48000.0);
    ladder.updateCoefficients (0, 1000.0f, 0.9f, 48000.0);

    std::vector<float> out (48000);
    // A 0.1 s burst of about 764 Hz excites the filter, then silence follows. The last 0.1 s must
    // be very quiet but not zero, which shows that the noise keeps running after the ringing has
    // died away.
    for (std::size_t n = 0; n < out.size(); ++n)
        out[n] = ladder.processSample (0, n < 4800 ? 0.5f * (float)std::sin (0.1 * (double)n) : 0.0f);
    EXPECT_GT (peak (out, 0, 4800), 0.05f);
    const auto floor = peak (out, 43200, 48000);
    EXPECT_LT (floor, 5.0e-5f);
    EXPECT_GT (floor, 0.0f);
}

TEST (AnalogCores, SvfOscillatesNearFullResonanceAndGuardsItsInput)
{
    constexpr double rate = 48000.0;
    AnalogSvfCore svf;
    svf.reset (rate);
    svf.updateCoefficients (0, 2000.0f, 1.0f);

    std::vector<float> out (96000);
    for (auto& v : out)
        v = svf.processSample (0, 0.0f, AnalogSvfCore::bandPass);
    EXPECT_GT (rms (out, 72000, 96000), 0.05);
    EXPECT_NEAR (dominantFrequency (tail (out, 24000), rate, 1500.0, 2500.0), 2000.0, 60.0);

    // Inputs of 1e6 or more and NaN count as 0 (plus the noise floor).
    AnalogSvfCore a, b;
    // Two cores with equal settings run in step, one fed bad values and the other 0. State carries
    // over between passes, so a bad value that leaked into the state would also show up in later
    // comparisons.
    a.reset (rate);
    b.reset (rate);
    a.updateCoefficients (0, 1000.0f, 0.5f);
    b.updateCoefficients (0, 1000.0f, 0.5f);
    for (const auto bad : {2.0e6f, std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::infinity()})
        EXPECT_TRUE (sameBits (a.processSample (0, bad, AnalogSvfCore::lowPass), b.processSample (0, 0.0f, AnalogSvfCore::lowPass)));

    // An output selector outside the enum's handled values yields silence, even with a real input.
    EXPECT_EQ (a.processSample (0, 0.5f, static_cast<AnalogSvfCore::Output> (4)), 0.0f);
}
