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

TEST (MultimodeFilterCores, DerivedGainsFollowTheResonanceRampExactly)
{
    // A reference that recomputes the state-variable core's derived gains
    // every sample; the core computes them only while its ramps move. Both
    // must give the same bits through resonance changes.
    struct Reference
    {
        fx::StateVariableStage stage;
        fx::CoefficientRamp g, k, r;
        void prepare (float cutoff, float resonance)
        {
            g.setImmediately (fx::MultimodeFilterConfig::warpedCoefficient (cutoff, rate));
            k.setImmediately (1.0f / (0.5f * std::pow (36.0f, resonance * resonance)));
            r.setImmediately (resonance);
        }
        void setResonance (float resonance)
        {
            k.retarget (1.0f / (0.5f * std::pow (36.0f, resonance * resonance)), 2400);
            r.retarget (resonance, 2400);
        }
        float process (FxFilterMode mode, float x)
        {
            const auto gv = g.advance();
            const auto kv = std::max (k.advance(), 1.0f / 18.0f);
            const auto rv = std::clamp (r.advance(), 0.0f, 1.0f);
            const auto r2 = rv * rv;
            const auto bandGain = 1.0f + 1.5f * r2;
            const auto peakBoost = std::pow (10.0f, 18.0f * r2 / 20.0f) - 1.0f;
            const auto norm = 1.0f / std::sqrt (1.0f + 0.08f * r2 * std::max (1.0f / kv - 0.5f, 0.0f));
            fx::StateVariableStage::Outputs o;
            stage.process (fx::SecondOrderCoefficients::make (gv, kv), kv, x, o);
            switch (mode)
            {
                case FxFilterMode::highPass12:
                    return o.high * norm;
                case FxFilterMode::bandPass:
                    return bandGain * kv * o.band;
                case FxFilterMode::peak:
                    return x + peakBoost * kv * o.band;
                default:
                    return o.low * norm;
            }
        }
    };

    for (const auto mode : {FxFilterMode::lowPass12, FxFilterMode::highPass12, FxFilterMode::bandPass, FxFilterMode::peak})
    {
        fx::MultimodeSvfCore core;
        core.prepare (rate, mode, 1200.0f, 0.1f);
        Reference reference;
        reference.prepare (1200.0f, 0.1f);
        std::mt19937 random (5);
        std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
        for (int i = 0; i < 20000; ++i)
        {
            if (i == 3000 || i == 4000 || i == 12000)
            {
                const auto r = i == 12000 ? 0.0f : i == 3000 ? 0.9f
                                                             : 0.4f;
                core.setResonanceTargets (r, false);
                reference.setResonance (r);
            }
            const auto x = noise (random);
            ASSERT_EQ (core.processStereo (x, x).first, reference.process (mode, x)) << (int)mode << " at " << i;
        }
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
