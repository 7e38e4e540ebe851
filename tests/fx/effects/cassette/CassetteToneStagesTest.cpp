/*
 * Exercises the cassette's saturation, high-frequency loss and hiss stages on their own, without
 * the processor around them. A stage is prepared with the classic profile and a sample rate, given
 * its control values and then run, in that order. Some tests read the derived coefficients back,
 * others measure levels of sines or noise once the stage has settled. The block paths must repeat
 * the per-sample paths bit for bit, and the saturator is also held against a double-precision
 * model written out here.
 */
#include "CassetteTestSupport.h"

#include "fx/effects/cassette/CassetteHighLoss.h"
#include "fx/effects/cassette/CassetteMagneticStage.h"
#include "fx/effects/cassette/CassetteNoiseModel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <tuple>
#include <vector>

namespace
{
using namespace marlume::fx;
using namespace marlume::test::cassette;

TEST (CassetteMagneticStage, CharacterTable)
{
    CassetteMagneticStage stage;
    stage.prepare (classicCassetteProfile(), 192000.0);

    // The neutral point: both gains are 1 and the two halves of the curve are equal, yet a little
    // curvature and feedback remain.
    stage.updateCharacter (0.0f, 0.0f);
    auto k = stage.getCharacter();
    EXPECT_FLOAT_EQ (k.inputGain, 1.0f);
    EXPECT_NEAR (k.positiveHalf, 0.076f, 1.0e-6f);
    EXPECT_NEAR (k.negativeHalf, 0.076f, 1.0e-6f);
    EXPECT_NEAR (k.feedback, 0.02f, 1.0e-6f);
    EXPECT_NEAR (k.outputGain, 1.0f, 1.0e-6f);

    // Full drive is a gain of 31.62, or 30 dB, and the output gain takes back 0.6 of that in dB:
    // 31.62^-0.6 = 0.126. Quiet signals keep a net gain of 12 dB.
    stage.updateCharacter (1.0f, 0.0f);
    k = stage.getCharacter();
    EXPECT_NEAR (k.inputGain, 31.6228f, 1.0e-3f);
    EXPECT_NEAR (k.outputGain, std::pow (31.6228f, -0.6f), 1.0e-4f);
    EXPECT_NEAR (k.outputGain, 0.126f, 1.0e-3f);

    stage.updateCharacter (0.5f, -1.0f);
    k = stage.getCharacter();
    EXPECT_GT (k.negativeHalf, k.positiveHalf);

    // Bias is not symmetric. -1 bends the negative half more than the positive one, while +1
    // leaves the halves equal and lowers the feedback, so the neutral feedback is saved first for
    // comparison.
    stage.updateCharacter (0.5f, 0.0f);
    const auto neutralFeedback = stage.getCharacter().feedback;
    stage.updateCharacter (0.5f, 1.0f);
    k = stage.getCharacter();
    EXPECT_FLOAT_EQ (k.negativeHalf, k.positiveHalf);
    EXPECT_LT (k.feedback, neutralFeedback);
}

/** Level in dB of a 1 kHz sine of the given peak through the stage at 192 kHz. */
double magneticLevelDb (float drive, float amplitude)
{
    CassetteMagneticStage stage;
    stage.prepare (classicCassetteProfile(), 192000.0);
    stage.updateCharacter (drive, 0.0f);
    constexpr int n = 192000 / 2;
    std::vector<float> out (n);
    for (int i = 0; i < n; ++i)
        out[(size_t)i] = stage.processSample (0, amplitude * (float)std::sin (2.0 * juce::MathConstants<double>::pi * 1000.0 * i / 192000.0));
    // Only the second half is measured, after the filters have settled. It holds 250 whole
    // periods, so RMS × √2 is the peak of a sine and can be compared with the input amplitude.
    return toDb (rms (out.data() + n / 2, n / 2) * std::sqrt (2.0));
}

TEST (CassetteMagneticStage, BlocksGiveTheSamplesOfTheSamplePath)
{
    // Hot, quiet and hostile (NaN, ±Inf, denormal) input, drive and bias
    // changed between blocks of uneven length, both channels apart.
    CassetteMagneticStage bySample, byBlock;
    for (auto* stage : {&bySample, &byBlock})
        stage->prepare (classicCassetteProfile(), 192000.0);

    std::uint32_t noise = 99u;
    std::vector<float> left (4096), right (4096);
    auto worst = 0.0f;
    auto start = 0;
    for (int block = 0; block < 200; ++block)
    {
        // Drive steps through 0 to 1 in quarters and bias through -1 to 1 in thirds. As 5 and 7
        // share no factor, all 35 pairs occur within 35 blocks.
        const auto drive = (float)(block % 5) / 4.0f, bias = (float)(block % 7) / 3.0f - 1.0f;
        bySample.updateCharacter (drive, bias);
        byBlock.updateCharacter (drive, bias);
        const auto n = 1 + (block * 37) % 300;
        for (int i = 0; i < n; ++i)
        {
            noise = noise * 1664525u + 1013904223u;
            // The upper 24 bits divided by 2^23, less 1, give a value from -1 up to just below 1,
            // the same on each run.
            const auto x = (float)(noise >> 8) / 8388608.0f - 1.0f;
            left[(size_t)i] = (block % 3 == 0 ? 6.0f : 0.3f) * x;
            right[(size_t)i] = block % 11 == 4 && i == 3 ? 1.0e-39f : -0.5f * x;
        }
        if (block == 150)
        {
            left[0] = std::numeric_limits<float>::quiet_NaN();
            right[1] = std::numeric_limits<float>::infinity();
        }
        // processBlock overwrites its buffers, so the sample path needs copies of the input.
        const auto inputLeft = left, inputRight = right;
        byBlock.processBlock (left.data(), right.data(), n);
        for (int i = 0; i < n; ++i)
        {
            const auto l = bySample.processSample (0, inputLeft[(size_t)i]);
            const auto r = bySample.processSample (1, inputRight[(size_t)i]);
            // NaN compares unequal even to itself, so two NaNs have to be treated as a match;
            // otherwise the poisoned block would fail although both paths agree.
            const auto differs = [] (float a, float b) { return std::isnan (a) != std::isnan (b) || (!std::isnan (a) && a != b); };
            if (differs (l, left[(size_t)i]) || differs (r, right[(size_t)i]))
                worst = std::max (worst, (float)(start + i + 1));
        }
        start += n;
        if (block == 150)
        {
            // The non-finite input has poisoned both; both start again.
            bySample.reset();
            byBlock.reset();
        }
    }
    EXPECT_EQ (worst, 0.0f) << "last differing sample (1-based)";
}

TEST (CassetteMagneticStage, OneDivisionPerSampleFollowsTheTwoDivisionsInDoublePrecision)
{
    // The stage's step in double precision, written as the two divisions
    // it stands for; the float stage must stay within float rounding of it
    // (the two divisions in float land 3e-6 to 6e-6 of the peak away, the
    // DC blocker's slow pole carrying the state's rounding) over hot and
    // quiet noise, every drive and bias corner, 4× at 48 and 96 kHz.
    struct Model
    {
        // The order matters: the model is filled by position below, with the coefficients first
        // and the state left at 0.
        double inputGain, feedback, adaptive, positiveHalf, negativeHalf, outputGain, split, smoothing, pole;
        double y1 = 0.0, lp = 0.0, ratio = 0.0, previous = 0.0, dc = 0.0;

        double step (double x)
        {
            const auto u = x * inputGain + feedback * y1;
            lp += split * (u - lp);
            const auto hp = u - lp;
            // Tracks the smoothed share of the upper band, between 0 and 1. The 1e-6 avoids 0 / 0
            // on silence.
            ratio += split * (std::abs (hp) / (std::abs (lp) + std::abs (hp) + 1.0e-6) - ratio);
            // The sign of u picks the half of the curve, and a larger upper-band share bends it
            // more. With k = 0.076 an input of 1 comes out as 1 / 1.076 = 0.929.
            const auto k = (ratio * adaptive + 1.0) * (u < 0.0 ? negativeHalf : positiveHalf);
            const auto y = u / (1.0 + k * std::abs (u));
            y1 += smoothing * (y - y1);
            // The DC blocker works on the saturated signal before the output gain. previous must
            // be updated after this line, or the difference would be 0.
            dc = (y - previous) + pole * dc;
            previous = y;
            return dc * outputGain;
        }
    };

    const auto profile = classicCassetteProfile();
    auto worst = 0.0;
    for (const auto rate : {192000.0, 384000.0})
        for (const auto drive : {0.0f, 0.3f, 1.0f})
            for (const auto bias : {-1.0f, -0.4393f, 0.0f, 1.0f})
            {
                CassetteMagneticStage stage;
                stage.prepare (profile, rate);
                stage.updateCharacter (drive, bias);
                const auto& k = stage.getCharacter();
                constexpr auto twoPi = 6.283185307179586;
                // These coefficients are rounded to float before the model uses them, so their
                // rounding is not counted as an error of the step itself.
                Model model{k.inputGain, k.feedback, k.adaptive, k.positiveHalf, k.negativeHalf, k.outputGain,
                            (double)(float)(1.0 - std::exp (-twoPi * profile.splitLowpassHz / rate)),
                            (double)(float)(1.0 - std::exp (-twoPi * profile.feedbackLowpassHz / rate)), (double)(float)(1.0 - twoPi * profile.dcBlockHz / rate)};

                std::uint32_t noise = 7u;
                auto peak = 0.0, error = 0.0;
                for (int i = 0; i < 40000; ++i)
                {
                    noise = noise * 1664525u + 1013904223u;
                    // Loud and quiet noise alternate every 5,000 samples without a reset, so the
                    // quiet stretches also show errors left in the slow states by the loud ones.
                    const auto x = ((i / 5000) % 2 == 0 ? 8.0f : 0.01f) * ((float)(noise >> 8) / 8388608.0f - 1.0f);
                    const auto expected = model.step (x);
                    peak = std::max (peak, std::abs (expected));
                    error = std::max (error, std::abs ((double)stage.processSample (0, x) - expected));
                }
                worst = std::max (worst, error / peak);
            }
    EXPECT_LT (worst, 1.0e-5);
}

TEST (CassetteMagneticStage, SaturationLevelCurve)
{
    // Quiet signals: about unity at drive 0 and +12 dB (31.62^0.4) at drive 1,
    // the feedback adding a fraction of a dB.
    EXPECT_NEAR (magneticLevelDb (0.0f, 0.001f) - toDb (0.001), 0.0, 0.5);
    // Full drive applies 31.62 at the input and 31.62^-0.6 at the output, which leaves 31.62^0.4 =
    // 3.98 for a signal too quiet to saturate.
    EXPECT_NEAR (magneticLevelDb (1.0f, 0.001f) - toDb (0.001), 12.0, 1.0);

    // Loud signals at full drive are compressed: 40 dB more input gives far
    // less than 40 dB more output, and the curve never falls.
    double previous = -1000.0;
    for (const auto dbIn : {-60.0, -40.0, -20.0, -10.0, 0.0})
    {
        const auto level = magneticLevelDb (1.0f, (float)std::pow (10.0, dbIn / 20.0));
        EXPECT_GT (level, previous) << dbIn;
        previous = level;
    }
    // The input rises by 40 dB, from 0.01 to 1. At full drive the output may gain less than 20 dB,
    // while at drive 0 it must keep more than 38.
    EXPECT_LT (magneticLevelDb (1.0f, 1.0f) - magneticLevelDb (1.0f, 0.01f), 20.0);
    EXPECT_GT (magneticLevelDb (0.0f, 1.0f) - magneticLevelDb (0.0f, 0.01f), 38.0);
}

TEST (CassetteHighLoss, OnePoleCoefficientsAt48k)
{
    // These values put the gain at exactly -3 dB at the corner frequency. The common 1 - exp(-2πf
    // / rate) would give 0.392 for 3,800 Hz and miss the tolerance.
    EXPECT_NEAR (CassetteHighLoss::onePoleCoefficient (3800.0, 48000.0), 0.3858, 1.0e-4);
    EXPECT_NEAR (CassetteHighLoss::onePoleCoefficient (5200.0, 48000.0), 0.4810, 1.0e-4);
    EXPECT_NEAR (CassetteHighLoss::onePoleCoefficient (9500.0, 48000.0), 0.6696, 1.0e-4);
}

/** Gain in dB of a sine through the high-loss stage after settling. */
double highLossGainDb (float highLoss, double frequency, float drive = 0.0f)
{
    CassetteHighLoss stage;
    stage.prepare (classicCassetteProfile(), 48000.0);
    // High loss is the third argument, after drive; the others stay at 0 so that the control is
    // measured alone.
    stage.updateControl (drive, 0.0f, highLoss, 0.0f, 0.0f, 0.0f);
    constexpr int n = 48000;
    std::vector<float> out (n);
    for (int i = 0; i < n; ++i)
        out[(size_t)i] = stage.processSample (0, 0.01f * (float)std::sin (2.0 * juce::MathConstants<double>::pi * frequency * i / 48000.0));
    return toDb (rms (out.data() + n / 2, n / 2) * std::sqrt (2.0) / 0.01);
}

TEST (CassetteHighLoss, FullLossShelvesTenDecibelsAndClosesAt9500Hz)
{
    CassetteHighLoss stage;
    stage.prepare (classicCassetteProfile(), 48000.0);
    stage.updateControl (0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f);
    EXPECT_FALSE (stage.isLossless());
    EXPECT_NEAR (stage.getShelfGain (0), std::pow (10.0f, -0.5f), 1.0e-6f);
    // At full loss the low-pass must have reached the end of its travel.
    EXPECT_FLOAT_EQ (stage.getLossCoefficient(), stage.getLossEndCoefficient());

    // Measured: flat in the low band; the one-pole shelf and the low-pass
    // above (at 48 kHz the 3.8 kHz split never reaches its full −10 dB).
    EXPECT_NEAR (highLossGainDb (1.0f, 200.0), 0.0, 0.3);
    // The low-pass takes about 3 dB at its own corner, and the shelf supplies the rest.
    EXPECT_NEAR (highLossGainDb (1.0f, 9500.0), -8.0, 1.0);
    EXPECT_LT (highLossGainDb (1.0f, 18000.0), -10.5);
    EXPECT_GT (highLossGainDb (1.0f, 18000.0), -16.0);
    // Starts above any gain expected here, so the first frequency passes; from then on the loss
    // must grow with frequency.
    double previous = 1.0;
    for (const auto f : {1000.0, 3000.0, 6000.0, 12000.0, 20000.0})
    {
        const auto g = highLossGainDb (1.0f, f);
        EXPECT_LT (g, previous) << f;
        previous = g;
    }
}

TEST (CassetteHighLoss, NoLossAtZero)
{
    CassetteHighLoss stage;
    stage.prepare (classicCassetteProfile(), 48000.0);
    stage.updateControl (0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f);
    EXPECT_TRUE (stage.isLossless());
    // With a coefficient of 1 a one-pole low-pass moves all the way to its input at each sample,
    // so it passes the signal unchanged.
    EXPECT_EQ (stage.getLossCoefficient(), 1.0f);
    for (const auto f : {200.0, 5000.0, 15000.0})
        EXPECT_NEAR (highLossGainDb (0.0f, f), 0.0, 0.05) << f;
}

TEST (CassetteNoiseModel, HissLevelFollowsTheNoiseControlSquared)
{
    auto render = [] (float noise, std::vector<float>& left, std::vector<float>& right)
    {
        // A new model with the same seed in each call gives the same random sequence, so two
        // renders differ by level alone and their ratio can be held to 0.2 dB.
        CassetteNoiseModel model;
        model.prepare (classicCassetteProfile(), 48000.0, 12345u);
        model.updateLevel (noise, 0.0f);
        for (size_t i = 0; i < left.size(); ++i)
            model.render (left[i], right[i]);
    };
    std::vector<float> left (96000), right (96000);

    // Noise 1: about −35 dBFS of hiss (−25 dB base level times the
    // high-passed noise of RMS 0.31) with rumble 21 dB down.
    render (1.0f, left, right);
    const auto full = rms (left.data(), (int)left.size());
    EXPECT_NEAR (toDb (full), -35.0, 1.0);
    EXPECT_NEAR (toDb (rms (right.data(), (int)right.size())), toDb (full), 0.3);

    // Partly common: the channels correlate, but are not equal.
    double cross = 0.0;
    for (size_t i = 0; i < left.size(); ++i)
        cross += (double)left[i] * right[i];
    // Normalised by both levels, this is 1 for equal channels and near 0 for independent ones. The
    // bounds ask for something in between.
    const auto correlation = cross / (left.size() * full * rms (right.data(), (int)right.size()));
    EXPECT_GT (correlation, 0.3);
    EXPECT_LT (correlation, 0.9);

    // Hiss, not hum: most of the energy is above 4 kHz.
    const auto power = powerSpectrum (left, 16);
    const auto binHz = 48000.0 / 65536.0;
    EXPECT_GT (bandPower (power, binHz, 4000.0, 24000.0), 4.0 * bandPower (power, binHz, 0.0, 4000.0));

    render (0.5f, left, right);
    // Halving the control gives a level of 0.5² = 0.25, which is -12.04 dB. full was measured
    // before this render replaced left.
    EXPECT_NEAR (toDb (rms (left.data(), (int)left.size())) - toDb (full), -12.04, 0.2);
}

TEST (CassetteNoiseModel, NoiseZeroIsSilentAndDrawsNothing)
{
    CassetteNoiseModel model;
    model.prepare (classicCassetteProfile(), 48000.0, 999u);
    // The extra 2 dB must not lift the level off zero when the noise control is 0.
    model.updateLevel (0.0f, 2.0f);
    const auto common = model.getCommonState(), left = model.getLeftState(), right = model.getRightState();
    for (int i = 0; i < 100; ++i)
    {
        // Starting from 1 shows that render writes zeros instead of leaving its arguments
        // untouched.
        float l = 1.0f, r = 1.0f;
        model.render (l, r);
        ASSERT_EQ (l, 0.0f);
        ASSERT_EQ (r, 0.0f);
    }
    // Unchanged generator states mean that silent samples use up no random numbers, so the
    // sequence continues where it stopped once noise returns.
    EXPECT_EQ (model.getCommonState(), common);
    EXPECT_EQ (model.getLeftState(), left);
    EXPECT_EQ (model.getRightState(), right);
}

TEST (CassetteNoiseModel, BlocksAddTheSamplesOfRender)
{
    // addBlock against render sample by sample, bit for bit, over levels
    // that rise, fall to 0 (no draws) and return, in runs of 1 to 4,096.
    CassetteNoiseModel inBlocks, bySample;
    for (auto* model : {&inBlocks, &bySample})
        model->prepare (classicCassetteProfile(), 44100.0, 31337u);
    std::vector<float> left (4096), right (4096);
    int mismatches = 0, heard = 0;
    // The two models run on through all five cases without being prepared again, so a state left
    // wrong by one run shows in the next.
    for (const auto& [noise, noiseDb, n] : {std::tuple{1.0f, 0.0f, 4096}, std::tuple{0.3f, -6.0f, 1}, std::tuple{0.0f, 0.0f, 100}, std::tuple{0.7f, 3.0f, 17},
                                            std::tuple{1.0f, 6.0f, 4096}})
    {
        for (auto* model : {&inBlocks, &bySample})
            model->updateLevel (noise, noiseDb);
        // The buffers start from a pattern of seven values between -0.75 and 0.75, so a block call
        // that overwrote instead of adding would be caught. The dry value below must use the same
        // formula.
        for (int i = 0; i < n; ++i)
            left[(size_t)i] = right[(size_t)i] = 0.25f * (float)(i % 7) - 0.75f;
        inBlocks.addBlock (left.data(), right.data(), n);
        for (int i = 0; i < n; ++i)
        {
            float l = 0.0f, r = 0.0f;
            bySample.render (l, r);
            const auto dry = 0.25f * (float)(i % 7) - 0.75f;
            mismatches += dry + l != left[(size_t)i] || dry + r != right[(size_t)i];
            heard += l != 0.0f;
        }
    }
    EXPECT_EQ (mismatches, 0);
    // Guards against a match of silence with silence: the four runs with noise on hold 8,210
    // samples, and more than 8,000 must be non-zero.
    EXPECT_GT (heard, 8000);
    EXPECT_EQ (inBlocks.getCommonState(), bySample.getCommonState());
    EXPECT_EQ (inBlocks.getLeftState(), bySample.getLeftState());
}
} // namespace
