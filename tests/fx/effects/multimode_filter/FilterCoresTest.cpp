// The state-variable cores of the multimode filter measured from their
// impulse responses: level at the cutoff, slope per octave, resonance, the
// cutoff limit, and their behaviour with bad input.

#include "fx/effects/multimode_filter/CascadedFourPoleFilter.h"
#include "fx/effects/multimode_filter/MultimodeFilterConfig.h"
#include "fx/effects/multimode_filter/MultimodeSvfCore.h"
#include "fx/effects/multimode_filter/RackVariablePoleLowPass.h"
#include "tests/fx/effects/multimode_filter/MultimodeFilterTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

using namespace marlume;
using namespace marlume::test::mmf;
using fx::FxFilterMode;

namespace
{
constexpr double rate = 48000.0;

/** Any of the four cores prepared for a mode at a cutoff and resonance, behind one interface. */
struct AnyCore
{
    FxFilterMode mode;
    fx::MultimodeSvfCore svf;
    fx::CascadedFourPoleFilter fourPole;
    fx::RackVariablePoleLowPass<3> lp18;
    fx::RackVariablePoleLowPass<6> lp36;

    AnyCore (FxFilterMode m, float cutoff, float resonance, double sampleRate = rate)
        : mode (m)
    {
        if (m == FxFilterMode::lowPass24 || m == FxFilterMode::highPass24)
            fourPole.prepare (sampleRate, m, cutoff, resonance);
        else if (m == FxFilterMode::lowPass18)
            lp18.prepare (sampleRate, cutoff, resonance);
        else if (m == FxFilterMode::lowPass36)
            lp36.prepare (sampleRate, cutoff, resonance);
        else
            svf.prepare (sampleRate, m, cutoff, resonance);
    }

    std::pair<float, float> processStereo (float l, float r)
    {
        if (mode == FxFilterMode::lowPass24 || mode == FxFilterMode::highPass24)
            return fourPole.processStereo (l, r);
        if (mode == FxFilterMode::lowPass18)
            return lp18.processStereo (l, r);
        if (mode == FxFilterMode::lowPass36)
            return lp36.processStereo (l, r);
        return svf.processStereo (l, r);
    }

    float cutoffHz() const
    {
        if (mode == FxFilterMode::lowPass24 || mode == FxFilterMode::highPass24)
            return fourPole.getCutoffHz();
        if (mode == FxFilterMode::lowPass18)
            return lp18.getCutoffHz();
        if (mode == FxFilterMode::lowPass36)
            return lp36.getCutoffHz();
        return svf.getCutoffHz();
    }
};
} // namespace

TEST (MultimodeFilterCores, LevelAtTheCutoffAndSlopeAtResonanceZero)
{
    struct Case
    {
        FxFilterMode mode;
        double dbAtCutoff;     // Butterworth sections are −3 dB there, Q 0.5 sections −6 dB
        double slopePerOctave; // measured two to three octaves away from the cutoff, on the stop side
        bool lowPass;
    };
    const Case cases[]{
        {FxFilterMode::lowPass12, -6.02, 12.0, true},
        {FxFilterMode::lowPass18, -3.01, 18.0, true},
        {FxFilterMode::lowPass24, -3.01, 24.0, true},
        {FxFilterMode::lowPass36, -3.01, 36.0, true},
        {FxFilterMode::highPass12, -6.02, 12.0, false},
        {FxFilterMode::highPass24, -3.01, 24.0, false},
    };

    for (const auto& c : cases)
    {
        const auto cutoff = c.lowPass ? 300.0f : 1000.0f;
        AnyCore core (c.mode, cutoff, 0.0f);
        const auto h = impulseResponse (core, 32768);
        EXPECT_NEAR (dbAt (h, cutoff, rate), c.dbAtCutoff, 0.05) << (int)c.mode;

        const auto near = c.lowPass ? cutoff * 4.0 : cutoff / 4.0;
        const auto far = c.lowPass ? cutoff * 8.0 : cutoff / 8.0;
        EXPECT_NEAR (dbAt (h, near, rate) - dbAt (h, far, rate), c.slopePerOctave, 1.0) << (int)c.mode;

        // The pass band is flat.
        const auto pass = c.lowPass ? cutoff / 10.0 : cutoff * 15.0;
        EXPECT_NEAR (dbAt (h, pass, rate), 0.0, 0.2) << (int)c.mode;
    }
}

TEST (MultimodeFilterCores, ResonanceShapesThePeak)
{
    // LP 12 at resonance 1 has Q 18 (the low output then tamed by
    // 1/sqrt(1 + 0.08 · 17.5)); band-pass is 0 dB at its centre at resonance 0
    // and lifted by 1 + 1.5 r²; peak boosts by 18 dB at resonance 1; notch is deep.
    const auto norm = 1.0 / std::sqrt (1.0 + 0.08 * 17.5);
    const struct
    {
        FxFilterMode mode;
        float resonance;
        double dbAtCutoff;
        double tolerance;
    } cases[]{
        {FxFilterMode::lowPass12, 1.0f, toDb (18.0 * norm), 0.2},
        {FxFilterMode::bandPass, 0.0f, 0.0, 0.05},
        {FxFilterMode::bandPass, 1.0f, toDb (2.5), 0.05},
        {FxFilterMode::peak, 1.0f, 18.0, 0.05},
        {FxFilterMode::peak, 0.0f, 0.0, 0.05},
    };
    for (const auto& c : cases)
    {
        AnyCore core (c.mode, 1000.0f, c.resonance);
        const auto h = impulseResponse (core, 65536);
        EXPECT_NEAR (dbAt (h, 1000.0, rate), c.dbAtCutoff, c.tolerance) << (int)c.mode << " r " << c.resonance;
    }

    AnyCore notch (FxFilterMode::notch, 1000.0f, 0.5f);
    const auto h = impulseResponse (notch, 65536);
    EXPECT_LT (dbAt (h, 1000.0, rate), -60.0);
    EXPECT_NEAR (dbAt (h, 100.0, rate), 0.0, 0.1);
}

TEST (MultimodeFilterCores, FourPoleGainsAndResonantPeaks)
{
    EXPECT_EQ (fx::CascadedFourPoleFilter::compensationGains (0.0f).first, 1.0f);
    EXPECT_EQ (fx::CascadedFourPoleFilter::compensationGains (0.0f).second, 1.0f);
    EXPECT_NEAR (fx::CascadedFourPoleFilter::compensationGains (1.0f).first, 0.566, 0.001);
    EXPECT_NEAR (fx::CascadedFourPoleFilter::compensationGains (1.0f).second, 0.539, 0.001);
    EXPECT_EQ (fx::RackVariablePoleLowPass<3>::compensationGain (0.0f), 1.0f);
    EXPECT_EQ (fx::RackVariablePoleLowPass<6>::compensationGain (0.0f), 1.0f);

    // Every low-pass grows a resonant peak near the cutoff at resonance 1,
    // which the compensation keeps within a sensible range.
    for (const auto mode : {FxFilterMode::lowPass18, FxFilterMode::lowPass24, FxFilterMode::lowPass36, FxFilterMode::highPass24})
    {
        AnyCore core (mode, 1000.0f, 1.0f);
        const auto h = impulseResponse (core, 65536);
        const auto peak = peakFrequency (h, 500.0, 2000.0, rate);
        EXPECT_NEAR (peak, 1000.0, 120.0) << (int)mode;
        const auto peakDb = dbAt (h, peak, rate);
        EXPECT_GT (peakDb, 6.0) << (int)mode;
        EXPECT_LT (peakDb, 30.0) << (int)mode;
    }
}

TEST (MultimodeFilterCores, CutoffIsLimitedBelowNyquist)
{
    for (const auto mode : {FxFilterMode::lowPass12, FxFilterMode::lowPass18, FxFilterMode::lowPass24, FxFilterMode::lowPass36})
    {
        AnyCore core (mode, 30000.0f, 0.0f, 44100.0);
        EXPECT_EQ (core.cutoffHz(), 19845.0f) << (int)mode;
        AnyCore low (mode, 5.0f, 0.0f, 44100.0);
        EXPECT_EQ (low.cutoffHz(), 20.0f) << (int)mode;
        AnyCore nan (mode, std::numeric_limits<float>::quiet_NaN(), 0.0f, 44100.0);
        EXPECT_EQ (nan.cutoffHz(), 8000.0f) << (int)mode;
    }
    fx::MultimodeSvfCore core;
    core.prepare (192000.0, FxFilterMode::lowPass12, 30000.0f, 0.0f);
    EXPECT_EQ (core.getCutoffHz(), 20000.0f);
}

TEST (MultimodeFilterCores, CutoffsAndGlidesHoldAtHostRatesOutsideFortyFourToOneNinetyTwoKilohertz)
{
    // The coefficients come from the host's own rate: the level at a 1 kHz
    // cutoff, the Nyquist limit and the 30 ms glide are the same in seconds
    // and hertz at 22.05, 48 and 384 kHz.
    const struct
    {
        FxFilterMode mode;
        double dbAtCutoff;
    } cases[]{
        {FxFilterMode::lowPass12, -6.02},
        {FxFilterMode::lowPass18, -3.01},
        {FxFilterMode::lowPass24, -3.01},
        {FxFilterMode::lowPass36, -3.01},
        {FxFilterMode::highPass12, -6.02},
        {FxFilterMode::highPass24, -3.01},
    };
    for (const auto sampleRate : {22050.0, 48000.0, 384000.0})
    {
        for (const auto& c : cases)
        {
            AnyCore core (c.mode, 1000.0f, 0.0f, sampleRate);
            const auto h = impulseResponse (core, (int)sampleRate);
            EXPECT_NEAR (dbAt (h, 1000.0, sampleRate), c.dbAtCutoff, 0.05) << (int)c.mode << " at " << sampleRate;
        }

        AnyCore top (FxFilterMode::lowPass12, 30000.0f, 0.0f, sampleRate);
        EXPECT_FLOAT_EQ (top.cutoffHz(), (float)std::min (0.45 * sampleRate, 20000.0)) << sampleRate;

        const auto glide = (int)std::lround (0.03 * sampleRate);
        for (const auto steps : {glide * 3 / 4, glide})
        {
            fx::MultimodeSvfCore core, fresh;
            core.prepare (sampleRate, FxFilterMode::lowPass12, 1000.0f, 0.0f);
            core.setCutoffControl (4000.0f, 0.0f, fx::GlobalPitchTrackingState{}, 0.0f);
            fresh.prepare (sampleRate, FxFilterMode::lowPass12, 4000.0f, 0.0f);
            for (int i = 0; i < steps; ++i)
                (void)core.processStereo (0.0f, 0.0f), (void)fresh.processStereo (0.0f, 0.0f);
            const auto a = impulseResponse (core, 64);
            const auto b = impulseResponse (fresh, 64);
            if (steps == glide)
                EXPECT_EQ (a, b) << "the glide has ended after 30 ms at " << sampleRate;
            else
                EXPECT_NE (a, b) << "the glide still runs after 22.5 ms at " << sampleRate;
        }
    }
}

TEST (MultimodeFilterCores, CutoffMovesGlideOver30Milliseconds)
{
    fx::MultimodeSvfCore core;
    core.prepare (rate, FxFilterMode::lowPass12, 1000.0f, 0.0f);
    const fx::GlobalPitchTrackingState pitch;
    core.setCutoffControl (1000.00005f, 0.0f, pitch, 0.0f);
    EXPECT_EQ (core.getCutoffHz(), 1000.0f) << "a change below 1e-4 Hz is ignored";

    core.setCutoffControl (4000.0f, 0.0f, pitch, 0.0f);
    EXPECT_EQ (core.getCutoffHz(), 4000.0f);

    // 30 ms = 1440 samples later the core is exactly the 4 kHz filter.
    fx::MultimodeSvfCore fresh;
    fresh.prepare (rate, FxFilterMode::lowPass12, 4000.0f, 0.0f);
    for (int i = 0; i < 1440; ++i)
        (void)core.processStereo (0.0f, 0.0f), (void)fresh.processStereo (0.0f, 0.0f);
    const auto a = impulseResponse (core, 256);
    const auto b = impulseResponse (fresh, 256);
    for (size_t i = 0; i < a.size(); ++i)
        ASSERT_EQ (a[i], b[i]) << i;
}

TEST (MultimodeFilterCores, ResonanceRampsGlideWithoutStepsAndLandOnTheSettledLevels)
{
    // A sine at the cutoff through resonance moves of 50 ms: 0.1 → 1 (settles),
    // → 0.4 (interrupted after 20 ms) → 0 (settles). At each settled
    // resonance the level at the cutoff is the one the response figures give
    // (LP 12 and HP 12: −6 dB at 0 and 18 / √(1 + 0.08 · 17.5) at 1;
    // band-pass 0 dB at 0 and 2.5 at 1; peak 0 dB at 0 and +18 dB at 1). While
    // the ramps run, the level stays within 1 dB below and 6 dB above the
    // range of its settled ends (energy stored at a high resonance meets the
    // lower one's wider gain as the resonance falls: the band-pass overshoots
    // by about 3.8 dB, the peak by 2.5, the low- and high-pass by 0.5), and
    // no sample moves further than the sine itself may at the largest level
    // reached: a gain that jumps between samples, or derived gains that stop
    // short of their ramp, break one of these.
    constexpr double hz = 1200.0;
    constexpr float amplitude = 0.05f;
    const auto norm = 1.0 / std::sqrt (1.0 + 0.08 * 17.5);
    const struct
    {
        FxFilterMode mode;
        double atZero, atOne; // linear gain at the cutoff
    } cases[]{
        {FxFilterMode::lowPass12, 0.5, 18.0 * norm},
        {FxFilterMode::highPass12, 0.5, 18.0 * norm},
        {FxFilterMode::bandPass, 1.0, 2.5},
        {FxFilterMode::peak, 1.0, std::pow (10.0, 18.0 / 20.0)},
    };
    const auto cycle = rate / hz; // 40 samples
    const auto window = (int)(10 * cycle);

    for (const auto& c : cases)
    {
        fx::MultimodeSvfCore core;
        core.prepare (rate, c.mode, (float)hz, 0.1f);
        std::vector<double> y (48000);
        for (int i = 0; i < (int)y.size(); ++i)
        {
            if (i == 2400 || i == 19200 || i == 20160)
                core.setResonanceTargets (i == 2400 ? 1.0f : i == 19200 ? 0.4f
                                                                       : 0.0f,
                                          false);
            y[(size_t)i] = core.processStereo (amplitude * (float)std::sin (2.0 * 3.141592653589793 * hz * i / rate), 0.0f).first;
        }

        const auto levelAt = [&] (int from)
        {
            const std::vector<double> part (y.begin() + from, y.begin() + from + window);
            return 2.0 * magnitudeAt (part, hz, rate) / window / amplitude;
        };
        EXPECT_NEAR (toDb (levelAt (19200 - window)), toDb (c.atOne), 0.2) << (int)c.mode;
        EXPECT_NEAR (toDb (levelAt (48000 - window)), toDb (c.atZero), 0.1) << (int)c.mode;

        const auto highest = std::max (c.atOne, c.atZero);
        const auto lowest = std::min ({c.atOne, c.atZero, levelAt (0)});
        double largestPeak = 0.0, largestStep = 0.0;
        for (int i = 2400; i < (int)y.size(); ++i)
        {
            largestPeak = std::max (largestPeak, std::abs (y[(size_t)i]));
            largestStep = std::max (largestStep, std::abs (y[(size_t)i] - y[(size_t)i - 1]));
        }
        EXPECT_LE (toDb (largestPeak / amplitude), toDb (highest) + 6.0) << (int)c.mode;
        for (int from = 2400 + 4 * (int)cycle; from + window <= (int)y.size(); from += window)
            EXPECT_GE (toDb (levelAt (from)), toDb (lowest) - 1.0) << (int)c.mode << " from " << from;

        // A sine of peak p moves by at most 2 p sin (π f / rate) per sample.
        EXPECT_LE (largestStep, 1.05 * 2.0 * largestPeak * std::sin (3.141592653589793 * hz / rate)) << (int)c.mode;
    }
}

TEST (MultimodeFilterCores, BadSamplesGiveSilenceForThatSampleOnly)
{
    const auto nan = std::numeric_limits<float>::quiet_NaN();
    const auto inf = std::numeric_limits<float>::infinity();
    for (const auto mode : {FxFilterMode::lowPass12, FxFilterMode::peak, FxFilterMode::notch, FxFilterMode::lowPass24, FxFilterMode::highPass24,
                            FxFilterMode::lowPass18, FxFilterMode::lowPass36})
    {
        AnyCore core (mode, 800.0f, 1.0f);
        AnyCore reference (mode, 800.0f, 1.0f);
        for (int i = 0; i < 2000; ++i)
        {
            const auto x = 0.5f * (float)std::sin (0.05 * i);
            const auto bad = i == 500 ? nan : i == 900 ? -inf
                                                       : x;
            const auto y = core.processStereo (bad, bad);
            ASSERT_TRUE (std::isfinite (y.first) && std::isfinite (y.second)) << (int)mode;
            if (i == 500 && mode != FxFilterMode::notch && mode != FxFilterMode::peak)
                EXPECT_EQ (y.first, reference.processStereo (0.0f, 0.0f).first) << "a NaN sample counts as 0";
            else
                (void)reference.processStereo (bad, bad);
        }
        // Still filtering afterwards: a sine near the cutoff comes through.
        double energy = 0.0;
        for (int i = 0; i < 4800; ++i)
        {
            const auto y = core.processStereo (0.5f * (float)std::sin (2.0 * pi * 800.0 * i / rate), 0.0f).first;
            energy += (double)y * y;
        }
        EXPECT_GT (energy, 1.0) << (int)mode;
    }

    // An unprepared core passes its input through, clamped to ±32.
    fx::MultimodeSvfCore unprepared;
    EXPECT_EQ (unprepared.processStereo (40.0f, -0.25f), std::make_pair (32.0f, -0.25f));
    EXPECT_EQ (unprepared.processStereo (nan, -100.0f), std::make_pair (0.0f, -32.0f));
    EXPECT_EQ (unprepared.processStereo (inf, 1.0f), std::make_pair (0.0f, 1.0f));
}

TEST (FilterCores, TheFourPoleCoreTakesEveryNewSettingWhileItsRampsRest)
{
    // The core reuses its coefficients while no ramp moves: a setting that
    // lands at once (a new prepare, an immediate resonance) must still reach
    // the very next sample, exactly as a core set up that way from the start.
    std::minstd_rand random (5);
    std::uniform_real_distribution<float> noise (-0.5f, 0.5f);
    fx::CascadedFourPoleFilter used, fresh;
    used.prepare (48000.0, fx::FxFilterMode::lowPass24, 300.0f, 0.2f);
    for (int i = 0; i < 4000; ++i)
        used.processStereo (noise (random), noise (random));

    used.prepare (48000.0, fx::FxFilterMode::highPass24, 5000.0f, 0.2f);
    for (int i = 0; i < 100; ++i)
        used.processStereo (0.0f, 0.0f); // settled again, its state still clear
    used.setResonanceTargets (0.9f, true);
    fresh.prepare (48000.0, fx::FxFilterMode::highPass24, 5000.0f, 0.9f);
    for (int i = 0; i < 2000; ++i)
    {
        const auto l = noise (random), r = noise (random);
        const auto a = used.processStereo (l, r);
        const auto b = fresh.processStereo (l, r);
        ASSERT_EQ (a.first, b.first) << i;
        ASSERT_EQ (a.second, b.second) << i;
    }
}

TEST (FilterCores, TheStateVariableCoreTakesEveryNewSettingWhileItsRampsRest)
{
    // As the four-pole core: settled ramps reuse the coefficients, yet a new
    // prepare or an immediate resonance reaches the very next sample.
    for (const auto mode : {FxFilterMode::lowPass12, FxFilterMode::highPass12, FxFilterMode::bandPass, FxFilterMode::notch, FxFilterMode::peak})
    {
        std::minstd_rand random (7);
        std::uniform_real_distribution<float> noise (-0.5f, 0.5f);
        fx::MultimodeSvfCore used, fresh;
        used.prepare (48000.0, FxFilterMode::lowPass12, 300.0f, 0.1f);
        for (int i = 0; i < 4000; ++i)
            used.processStereo (noise (random), noise (random));

        used.prepare (48000.0, mode, 5000.0f, 0.2f);
        for (int i = 0; i < 100; ++i)
            used.processStereo (0.0f, 0.0f);
        used.setResonanceTargets (0.9f, true);
        fresh.prepare (48000.0, mode, 5000.0f, 0.9f);
        for (int i = 0; i < 2000; ++i)
        {
            const auto l = noise (random), r = noise (random);
            const auto a = used.processStereo (l, r);
            const auto b = fresh.processStereo (l, r);
            ASSERT_EQ (a.first, b.first) << (int)mode << " at " << i;
            ASSERT_EQ (a.second, b.second) << (int)mode << " at " << i;
        }
    }
}

namespace
{
/** The four-pole cascade as the stage arithmetic spells it out, one scalar
    stage at a time: what the core's rearranged lanes must match. */
struct FourPoleReference
{
    std::array<std::array<fx::StateVariableStage, 4>, 2> stages{};
    std::array<fx::SecondOrderCoefficients, 4> c{};
    std::array<float, 4> k{};
    float lowGain = 1.0f, highGain = 1.0f, lowWeight = 1.0f;

    FourPoleReference (FxFilterMode mode, float cutoff, float resonance, double sampleRate)
    {
        const auto sr = fx::MultimodeFilterConfig::sanitiseSampleRate (sampleRate);
        const auto g = fx::MultimodeFilterConfig::warpedCoefficient (
            fx::MultimodeFilterConfig::sanitiseCutoff (cutoff, fx::MultimodeFilterConfig::highestCutoffHz (sr)), sr);
        const auto r2 = resonance * resonance;
        const float q[]{0.5411961f * std::pow (5.173725f, r2), 1.306563f * std::pow (7.6536684f, r2), 1.306563f * std::pow (6.1229348f, r2),
                        0.5411961f * std::pow (4.8041735f, r2)};
        for (size_t i = 0; i < 4; ++i)
        {
            k[i] = std::max (1.0f / q[i], 1.0f / 18.0f);
            c[i] = fx::SecondOrderCoefficients::make (g, k[i]);
        }
        std::tie (lowGain, highGain) = fx::CascadedFourPoleFilter::compensationGains (resonance);
        lowWeight = mode == FxFilterMode::lowPass24 ? 1.0f : 0.0f;
    }

    float process (int channel, float in)
    {
        const auto x = fx::MultimodeFilterConfig::sanitiseInput (in);
        auto& s = stages[(size_t)channel];
        fx::StateVariableStage::Outputs a, b, cc, d;
        s[0].process (c[0], k[0], x, a);
        s[1].process (c[1], k[1], a.low, b);
        s[2].process (c[2], k[2], x, cc);
        s[3].process (c[3], k[3], cc.high, d);
        const auto lp = b.low * lowGain, hp = d.high * highGain;
        const auto y = lowWeight * lp + (1.0f - lowWeight) * hp;
        if (!std::isfinite (lp) || !std::isfinite (hp) || std::abs (lp) > 128.0f || std::abs (hp) > 128.0f)
        {
            for (auto& stage : s)
                stage.clear();
            return 0.0f;
        }
        return fx::MultimodeFilterConfig::flushTiny (y);
    }
};
} // namespace

TEST (FilterCores, TheFourPoleLanesFollowTheStageArithmeticInBlocksAndSingleSamples)
{
    // Random settings across the range (both modes, every resonance, cutoffs
    // from the bottom to the limit, rates from 22.05 to 384 kHz), blocks of 1
    // to 4,096 samples, with NaN, infinite, denormal and over-range samples:
    // the block path and the per-sample path agree with the scalar stages
    // within float rounding, relative to the signal's level (the input's
    // level of 1, or the output's where a resonance lifts it above).
    std::mt19937 random (11);
    std::uniform_real_distribution<float> unit (0.0f, 1.0f);
    const double rates[]{22050.0, 44100.0, 48000.0, 96000.0, 384000.0};
    for (int trial = 0; trial < 40; ++trial)
    {
        const auto mode = trial % 2 == 0 ? FxFilterMode::lowPass24 : FxFilterMode::highPass24;
        const auto resonance = trial < 4 ? (float)(trial / 2) : unit (random);
        const auto cutoff = 20.0f * std::pow (1000.0f, unit (random));
        const auto sampleRate = rates[(size_t)trial % 5];
        const auto perSample = trial % 3 == 0;
        fx::CascadedFourPoleFilter core;
        core.prepare (sampleRate, mode, cutoff, resonance);
        FourPoleReference reference (mode, cutoff, resonance, sampleRate);

        std::vector<float> left (4096), right (4096);
        double largest = 1.0, worst = 0.0;
        int position = 0;
        for (const auto n : {1, 4096, 7, 512, 1, 3000})
        {
            std::vector<float> expectedLeft ((size_t)n), expectedRight ((size_t)n);
            for (int i = 0; i < n; ++i, ++position)
            {
                auto l = 2.0f * unit (random) - 1.0f, r = 0.8f * (float)std::sin (0.01 * position * (1 + trial % 7));
                if (position % 1001 == 5)
                    l = std::numeric_limits<float>::quiet_NaN(), r = -std::numeric_limits<float>::infinity();
                if (position % 1733 == 9)
                    l = 1.0e-40f, r = 1.0e30f;
                left[(size_t)i] = l, right[(size_t)i] = r;
                expectedLeft[(size_t)i] = reference.process (0, l);
                expectedRight[(size_t)i] = reference.process (1, r);
            }
            // A fresh core takes its first sample one at a time (its
            // coefficients are computed then), as the engine does.
            if (perSample || !core.isSettled())
                for (int i = 0; i < n; ++i)
                    std::tie (left[(size_t)i], right[(size_t)i]) = core.processStereo (left[(size_t)i], right[(size_t)i]);
            else
                core.processSettledBlock (left.data(), right.data(), n);
            for (int i = 0; i < n; ++i)
            {
                ASSERT_TRUE (std::isfinite (left[(size_t)i]) && std::isfinite (right[(size_t)i]));
                largest = std::max ({largest, (double)std::abs (expectedLeft[(size_t)i]), (double)std::abs (expectedRight[(size_t)i])});
                worst = std::max ({worst, (double)std::abs (left[(size_t)i] - expectedLeft[(size_t)i]),
                                   (double)std::abs (right[(size_t)i] - expectedRight[(size_t)i])});
            }
        }
        EXPECT_LE (worst, 1.0e-5 * largest) << "trial " << trial << " mode " << (int)mode << " r " << resonance << " f " << cutoff << " at " << sampleRate;
    }
}

TEST (FilterCores, TheVariablePoleLanesFollowTheStageArithmetic)
{
    // The 18 and 36 dB cores against their stages run one scalar sample at a
    // time (Qs and gain as the core's own mapping gives them), over random
    // settings, rates, block lengths and hostile samples: within float
    // rounding of the input's level.
    std::mt19937 random (13);
    std::uniform_real_distribution<float> unit (0.0f, 1.0f);
    const double rates[]{22050.0, 48000.0, 96000.0, 384000.0};
    for (int trial = 0; trial < 32; ++trial)
    {
        const auto sixPoles = trial % 2 == 1;
        const auto resonance = trial < 4 ? (float)(trial / 2) : unit (random);
        const auto cutoff = 20.0f * std::pow (1000.0f, unit (random));
        const auto sampleRate = rates[(size_t)trial % 4];
        fx::RackVariablePoleLowPass<3> lp18;
        fx::RackVariablePoleLowPass<6> lp36;
        lp18.prepare (sampleRate, cutoff, resonance);
        lp36.prepare (sampleRate, cutoff, resonance);

        const auto sr = fx::MultimodeFilterConfig::sanitiseSampleRate (sampleRate);
        const auto g = fx::MultimodeFilterConfig::warpedCoefficient (
            fx::MultimodeFilterConfig::sanitiseCutoff (cutoff, fx::MultimodeFilterConfig::highestCutoffHz (sr)), sr);
        const auto r2 = resonance * resonance;
        const std::array<float, 3> q = sixPoles ? std::array<float, 3>{0.5176381f * std::pow (1.8352591f, r2), 0.7071068f * std::pow (2.1920309f, r2),
                                                                       1.9318516f * std::pow (7.2469335f, r2)}
                                                : std::array<float, 3>{std::pow (18.0f, r2), 1.0f, 1.0f};
        std::array<fx::SecondOrderCoefficients, 3> c;
        for (size_t s = 0; s < 3; ++s)
            c[s] = fx::SecondOrderCoefficients::make (g, std::max (1.0f / q[s], 1.0f / 18.0f));
        const auto gain = sixPoles ? fx::RackVariablePoleLowPass<6>::compensationGain (resonance) : fx::RackVariablePoleLowPass<3>::compensationGain (resonance);
        std::array<std::array<fx::StateVariableStage, 3>, 2> stages{};
        std::array<float, 2> onePole{};
        const auto reference = [&] (int channel, float in)
        {
            auto x = fx::MultimodeFilterConfig::sanitiseInput (in);
            fx::StateVariableStage::Outputs o;
            if (!sixPoles)
            {
                const auto v = (x - onePole[(size_t)channel]) * (g / (1.0f + g));
                x = onePole[(size_t)channel] + v;
                onePole[(size_t)channel] = x + v;
            }
            for (int s = 0; s < (sixPoles ? 3 : 1); ++s)
            {
                stages[(size_t)channel][(size_t)s].process (c[(size_t)s], 0.0f, x, o);
                x = o.low;
            }
            return gain * x;
        };

        std::vector<float> left (4096), right (4096);
        double worst = 0.0;
        int position = 0;
        for (const auto n : {1, 4096, 7, 1, 3000})
        {
            std::vector<float> expectedLeft ((size_t)n), expectedRight ((size_t)n);
            for (int i = 0; i < n; ++i, ++position)
            {
                auto l = 2.0f * unit (random) - 1.0f, r = 0.8f * (float)std::sin (0.01 * position * (1 + trial % 7));
                hostileFrameAt (position, l, r);
                left[(size_t)i] = l, right[(size_t)i] = r;
                expectedLeft[(size_t)i] = reference (0, l);
                expectedRight[(size_t)i] = reference (1, r);
            }
            if (sixPoles)
                lp36.processBlock (left.data(), right.data(), n);
            else
                lp18.processBlock (left.data(), right.data(), n);
            for (int i = 0; i < n; ++i)
                worst = std::max ({worst, (double)std::abs (left[(size_t)i] - expectedLeft[(size_t)i]), (double)std::abs (right[(size_t)i] - expectedRight[(size_t)i])});
        }
        EXPECT_LE (worst, 1.0e-5) << "trial " << trial << (sixPoles ? " 36 dB" : " 18 dB") << " r " << resonance << " f " << cutoff << " at " << sampleRate;
    }
}

TEST (FilterCores, TheTwelveDecibelLanesFollowTheStageArithmetic)
{
    // Every 12 dB response against its stage run one scalar sample at a time
    // with the Part's derived gains, over random settings, rates, block
    // lengths (through the block path and single samples) and hostile
    // samples: within float rounding of the signal's level.
    std::mt19937 random (23);
    std::uniform_real_distribution<float> unit (0.0f, 1.0f);
    const double rates[]{22050.0, 48000.0, 96000.0, 384000.0};
    const FxFilterMode modes[]{FxFilterMode::lowPass12, FxFilterMode::highPass12, FxFilterMode::bandPass, FxFilterMode::notch, FxFilterMode::peak};
    for (int trial = 0; trial < 40; ++trial)
    {
        const auto mode = modes[trial % 5];
        const auto resonance = trial < 10 ? (float)(trial / 5) : unit (random);
        const auto cutoff = 20.0f * std::pow (1000.0f, unit (random));
        const auto sampleRate = rates[(size_t)trial % 4];
        fx::MultimodeSvfCore core;
        core.prepare (sampleRate, mode, cutoff, resonance);

        const auto sr = fx::MultimodeFilterConfig::sanitiseSampleRate (sampleRate);
        const auto g = fx::MultimodeFilterConfig::warpedCoefficient (
            fx::MultimodeFilterConfig::sanitiseCutoff (cutoff, fx::MultimodeFilterConfig::highestCutoffHz (sr)), sr);
        const auto r2 = resonance * resonance;
        const auto k = std::max (1.0f / (0.5f * std::pow (36.0f, r2)), 1.0f / 18.0f);
        const auto c = fx::SecondOrderCoefficients::make (g, k);
        const auto bandGain = 1.0f + 1.5f * r2, peakBoost = std::pow (10.0f, 18.0f * r2 / 20.0f) - 1.0f;
        const auto norm = 1.0f / std::sqrt (1.0f + 0.08f * r2 * std::max (1.0f / k - 0.5f, 0.0f));
        std::array<fx::StateVariableStage, 2> stages{};
        const auto reference = [&] (int channel, float in)
        {
            const auto x = fx::MultimodeFilterConfig::sanitiseInput (in);
            fx::StateVariableStage::Outputs o;
            stages[(size_t)channel].process (c, k, x, o);
            const auto y = mode == FxFilterMode::highPass12 ? o.high * norm
                           : mode == FxFilterMode::bandPass ? bandGain * k * o.band
                           : mode == FxFilterMode::notch    ? x - k * o.band
                           : mode == FxFilterMode::peak     ? x + peakBoost * k * o.band
                                                            : o.low * norm;
            if (std::abs (y) > 128.0f)
            {
                stages[(size_t)channel].clear();
                return 0.0f;
            }
            return y;
        };

        std::vector<float> left (4096), right (4096);
        double worst = 0.0, largest = 1.0;
        int position = 0;
        for (const auto n : {1, 4096, 7, 1, 3000})
        {
            std::vector<float> expectedLeft ((size_t)n), expectedRight ((size_t)n);
            for (int i = 0; i < n; ++i, ++position)
            {
                auto l = 2.0f * unit (random) - 1.0f, r = 0.8f * (float)std::sin (0.01 * position * (1 + trial % 7));
                hostileFrameAt (position, l, r);
                left[(size_t)i] = l, right[(size_t)i] = r;
                expectedLeft[(size_t)i] = reference (0, l);
                expectedRight[(size_t)i] = reference (1, r);
            }
            if (n == 1)
                std::tie (left[0], right[0]) = core.processStereo (left[0], right[0]);
            else
                core.processBlock (left.data(), right.data(), n);
            for (int i = 0; i < n; ++i)
            {
                largest = std::max ({largest, (double)std::abs (expectedLeft[(size_t)i]), (double)std::abs (expectedRight[(size_t)i])});
                worst = std::max ({worst, (double)std::abs (left[(size_t)i] - expectedLeft[(size_t)i]), (double)std::abs (right[(size_t)i] - expectedRight[(size_t)i])});
            }
        }
        EXPECT_LE (worst, 1.0e-5 * largest) << "trial " << trial << " mode " << (int)mode << " r " << resonance << " f " << cutoff << " at " << sampleRate;
    }
}
