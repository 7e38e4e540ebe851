/*
 * Checks what the four kinds of voice add to the shared core: the grain's window, crush and
 * filter, the glitch block's tone filter, the tap's filter and the loop's tone and glide. A voice
 * is started from an event, prepareCoreRender delivers a prepared frame, and finishCoreRender
 * turns that frame's input into the output. Some tests skip the first half and hand
 * finishCoreRender a made-up frame, so the last stage is seen alone. Others play a tone from a
 * history and judge the result by its spectrum.
 */
#include "SampleVoiceTestFixture.h"

#include "fx/effects/micro_grain/GlitchBlockVoice.h"
#include "fx/effects/micro_grain/GrainVoice.h"
#include "fx/effects/micro_grain/MicroLoopVoice.h"
#include "fx/effects/micro_grain/MultiTapVoice.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace marlume::fx
{
namespace
{
using test::voiceEvent;

/** The window of a started grain at grain sample k (any order of k). */
float windowAt (GrainVoice& v, std::uint32_t k)
{
    // The window is read after the sample has been counted, so grain sample k belongs to a count
    // of k + 1.
    v.transform.renderedSamples = k + 1;
    return v.windowValue();
}

// The start is checked with EXPECT because ASSERT cannot be used in a function that returns a
// value. No history is needed, since start and the window work without reading the source.
GrainVoice startedGrain (std::uint32_t length, std::uint8_t shape)
{
    GrainVoice v;
    v.prepare (48000.0);
    auto e = voiceEvent (MicroGrainFamily::granularCloud, 0, 100000, length);
    e.grainWindowShape = shape;
    EXPECT_TRUE (v.start (e, SampleVoiceSourceKind::History));
    return v;
}

TEST (GrainVoice, WindowsMatchTheirFormulasAndEdges)
{
    // With 101 samples x is k / 100. At the middle the terms add up to 0.42 + 0.5 + 0.08 = 1, at
    // both ends to 0.42 - 0.5 + 0.08 = 0, and the ends must be exactly 0.
    auto blackman = startedGrain (101, 2);
    EXPECT_EQ (windowAt (blackman, 0), 0.0f);
    EXPECT_FLOAT_EQ (windowAt (blackman, 50), 1.0f);
    EXPECT_EQ (windowAt (blackman, 100), 0.0f);

    // The flat part runs from 0.3 to 0.7 of the length and includes both corners, here samples 30
    // and 70.
    auto tapered = startedGrain (101, 3);
    EXPECT_LT (windowAt (tapered, 29), 1.0f);
    EXPECT_EQ (windowAt (tapered, 30), 1.0f);
    EXPECT_EQ (windowAt (tapered, 70), 1.0f);
    EXPECT_LT (windowAt (tapered, 71), 1.0f);

    // For one sample the divisor n - 1 would be zero, so the window is simply 1.
    auto one = startedGrain (1, 0);
    EXPECT_EQ (windowAt (one, 0), 1.0f);

    // The rotating phasors stay on the direct formulas over a long grain.
    constexpr std::uint32_t n = 4801;
    // Shape 9 is not a known one and must give the same window as shape 0.
    for (std::uint8_t shape : {0, 1, 2, 9})
    {
        auto v = startedGrain (n, shape);
        for (std::uint32_t k = 0; k < n; ++k)
        {
            const auto x = static_cast<double> (k) / (n - 1);
            const auto c = std::cos (2.0 * std::numbers::pi * x);
            const auto expected = shape == 2 ? 0.42 - 0.5 * c + 0.08 * (2.0 * c * c - 1.0) : shape == 1 ? std::sin (std::numbers::pi * x)
                                                                                                        : 0.5 - 0.5 * c;
            // The expected value is limited to 0..1 because rounding can put the formula slightly
            // outside at its ends.
            ASSERT_NEAR (windowAt (v, k), std::clamp (expected, 0.0, 1.0), 2e-6) << int (shape) << " " << k;
        }
    }
}

TEST (GrainVoice, CutoffBoundsAndFilterCoefficients)
{
    // The upper bound is 0.45 of the sample rate, 19845 at 44.1 kHz. A non-finite cutoff becomes
    // 12000 first and is bounded afterwards, so at 20 kHz it ends at 9000.
    EXPECT_EQ (StateVariableStep::clampCutoff (10.0f, 44100.0), 30.0f);
    EXPECT_EQ (StateVariableStep::clampCutoff (30000.0f, 44100.0), 19845.0f);
    EXPECT_EQ (StateVariableStep::clampCutoff (INFINITY, 44100.0), 12000.0f);
    EXPECT_EQ (StateVariableStep::clampCutoff (NAN, 20000.0), 9000.0f);

    GrainVoice v;
    v.prepare (44100.0);
    auto e = voiceEvent (MicroGrainFamily::granularCloud, 0, 1000, 100);
    e.filterMode = 1;
    e.filterCutoffHz = 30000.0f;
    e.filterAmount = NAN;
    e.filterResonance = 0.5f;
    ASSERT_TRUE (v.start (e, SampleVoiceSourceKind::History));
    // The event asks for 30000 Hz, so equal coefficients show that the cutoff was bounded before
    // the filter was designed from it.
    const auto c = StateVariableStep::design (19845.0f, 44100.0, 0.5f, 11.45f);
    EXPECT_EQ (v.filterA1, c.a1);
    // The NaN wet share in the event becomes 0, which leaves the sound dry.
    EXPECT_EQ (v.filterA3, c.a3);
    EXPECT_EQ (v.filterAmount, 0.0f);
}

TEST (GrainVoice, LowPassAttenuatesHighFrequenciesBySpectrum)
{
    // 200 Hz + 8 kHz, low-passed at 1 kHz with full wet share
    test::VoiceHistory h (48000, [] (std::uint64_t n)
                          {
        const auto t = static_cast<double> (n) / 48000.0;
        return static_cast<float> (0.4 * std::sin (2.0 * std::numbers::pi * 200.0 * t) + 0.4 * std::sin (2.0 * std::numbers::pi * 8000.0 * t)); });
    GrainVoice v;
    v.prepare (48000.0);
    auto e = voiceEvent (MicroGrainFamily::granularCloud, 1000, 40000, 9600);
    e.grainWindowShape = 3;
    e.filterMode = 1;
    e.filterAmount = 1.0f;
    e.filterCutoffHz = 1000.0f;
    ASSERT_TRUE (v.start (e, SampleVoiceSourceKind::History));
    std::vector<float> out;
    for (int i = 0; i < 9600; ++i)
    {
        const auto p = v.prepareCoreRender (h.next());
        const auto r = v.finishCoreRender (p, p.input());
        // These 3600 samples lie in the flat part of the window, about 2880 to 6719, and hold
        // whole cycles of both tones, 15 and 600. Neither the window nor a cut cycle disturbs the
        // two magnitudes.
        if (i >= 3000 && i < 6600)
            out.push_back (r.output[0]);
    }
    // Both tones go in equally loud, so their ratio at the output is the work of the filter alone.
    const auto low = test::magnitudeAt (out, 200.0, 48000.0);
    const auto high = test::magnitudeAt (out, 8000.0, 48000.0);
    EXPECT_GT (20.0 * std::log10 (low / high), 30.0); // 12 dB/octave over three octaves and more
}

TEST (GrainVoice, CrushDelayAndOutputLimit)
{
    test::VoiceHistory h (2000, [] (std::uint64_t)
                          { return 0.2f; });
    GrainVoice v;
    v.prepare (48000.0);
    auto e = voiceEvent (MicroGrainFamily::granularCloud, 500, 1500, 400);
    e.bitCrush = true;
    e.bitDepth = 2;
    e.startDelaySamples = 5;
    e.grainWindowShape = 0;
    ASSERT_TRUE (v.start (e, SampleVoiceSourceKind::History));
    // During the start delay the voice is active, so its owner must keep it, but its frames are
    // not valid and come out as silence.
    for (int i = 0; i < 5; ++i)
    {
        const auto p = v.prepareCoreRender (h.next());
        EXPECT_TRUE (p.active);
        EXPECT_FALSE (p.valid);
        EXPECT_EQ (v.finishCoreRender (p, p.input()).output[0], 0.0f);
    }
    // past the 32-frame edge fade of a one-shot region the crush is exact
    SampleVoicePreparedFrame p;
    for (int i = 0; i < 40; ++i)
        p = v.prepareCoreRender (h.next());
    ASSERT_TRUE (p.valid);
    // With two bits 0.2 lands on 1/3. At grain sample 39 of 400 the window is still about 0.09, so
    // the check reads the frame, which the window has not touched.
    EXPECT_NEAR (p.frame[0], 1.0f / 3.0f, 1e-6f);
    EXPECT_NEAR (p.frame[1], -1.0f / 3.0f, 1e-6f);
    EXPECT_EQ (v.transform.renderedSamples, 40u); // the delay does not count

    // The window of a one-sample grain is 1, so only the output limit is left to see: 20 is cut to
    // 16 and NaN becomes 0.
    GrainVoice single = startedGrain (1, 0);
    const SampleVoicePreparedFrame active{{}, {}, 1.0f, true, true};
    EXPECT_EQ (single.finishCoreRender (active, {20.0f, NAN}).output, (std::array<float, 2>{16.0f, 0.0f}));
}

TEST (GrainVoice, PlaysAtTheEventRateBySpectrumPeak)
{
    test::VoiceHistory h (96000, test::sine (1000.0, 48000.0));
    for (double rate : {0.5, 1.0, 2.0, 4.0})
    {
        GrainVoice v;
        v.prepare (48000.0);
        // At the highest rate 8192 samples use 32768 source frames, well inside the region, so no
        // voice reaches its end here.
        auto e = voiceEvent (MicroGrainFamily::granularCloud, 1000, 95000, 8192);
        e.playbackRate = static_cast<float> (rate);
        e.grainWindowShape = 3;
        ASSERT_TRUE (v.start (e, SampleVoiceSourceKind::History));
        std::vector<float> out;
        for (int i = 0; i < 8192; ++i)
        {
            const auto p = v.prepareCoreRender (h.next());
            out.push_back (v.finishCoreRender (p, p.input()).output[0]);
        }
        EXPECT_NEAR (test::spectrumPeak (out, 250.0, 6000.0, 5.0, 48000.0), 1000.0 * rate, 10.0) << rate;
    }
}

TEST (GlitchBlockVoice, ToneChoosesModeCornerAndWetShare)
{
    test::VoiceHistory h (10, [] (std::uint64_t)
                          { return 0.0f; });
    struct Case
    {
        std::uint8_t mode;
        float tone, amount;
        std::uint8_t expectedMode;
        double corner;
        float minimumAmount;
    };
    // A tone near zero leaves the filter off. A clear positive tone picks mode 1, a negative one
    // mode 2, and the wet share is raised to at least the tone's size, from 0.1 to 0.5 in the
    // second case. A NaN tone counts as zero, and a mode set by the event wins over the tone, as
    // the last case shows with mode 3.
    for (const auto& c : {Case{0, 0.02f, 0.3f, 0, 12000.0, 0.3f}, Case{0, 0.5f, 0.1f, 1, 3549.65, 0.5f}, Case{0, -1.0f, 0.0f, 2, 420.0, 1.0f},
                          Case{0, NAN, 0.0f, 0, 12000.0, 0.0f}, Case{3, -1.0f, 0.4f, 3, 12000.0, 0.4f}})
    {
        GlitchBlockVoice v;
        v.prepare (48000.0);
        auto e = voiceEvent (MicroGrainFamily::glitch, 0, 100, 50);
        e.filterMode = c.mode;
        e.toneAmount = c.tone;
        e.filterAmount = c.amount;
        ASSERT_TRUE (v.start (e, SampleVoiceSourceKind::History));
        EXPECT_EQ (v.filterMode, c.expectedMode) << c.tone;
        EXPECT_NEAR (v.filterCutoffHz, c.corner, c.corner * 1e-4) << c.tone;
        EXPECT_GE (v.filterAmount, c.minimumAmount);
        // The one-pole coefficient follows from the corner: 12000 Hz at 48 kHz gives 1 - exp(-pi /
        // 2), about 0.792.
        EXPECT_NEAR (v.filterCoefficient, 1.0 - std::exp (-2.0 * std::numbers::pi * c.corner / 48000.0), 1e-6);
    }
}

TEST (GlitchAndLoopVoices, OnePoleStagesSettleAndPassTheLastSample)
{
    const SampleVoicePreparedFrame on{{}, {}, 1.0f, true, true};
    // Valid but no longer active: this is how the final sample of a voice looks.
    const SampleVoicePreparedFrame last{{}, {}, 1.0f, false, true};

    GlitchBlockVoice thin;
    thin.prepare (48000.0);
    thin.filterMode = 2;
    thin.filterAmount = 1.0f;
    thin.filterCoefficient = 0.05f;
    std::array<float, 2> y{};
    // With a coefficient of 0.05 the state has settled long before 2000 samples. Even at full wet
    // share this mode keeps 0.28 of a constant input.
    for (int i = 0; i < 2000; ++i)
        y = thin.finishCoreRender (on, {1.0f, -1.0f}).output;
    EXPECT_NEAR (y[0], 0.28f, 1e-5f);
    // On the last sample the filter is passed by and the input comes out unchanged, whatever the
    // state holds.
    EXPECT_EQ (thin.finishCoreRender (last, {0.7f, 0.0f}).output[0], 0.7f);

    for (std::uint8_t mode : {1, 2})
    {
        MicroLoopVoice loop;
        loop.prepare (48000.0);
        loop.toneMode = mode;
        loop.toneCoefficient = 0.05f;
        for (int i = 0; i < 2000; ++i)
            y = loop.finishCoreRender (on, {0.5f, 0.5f}).output;
        // Mode 1 lets a constant through in full, while mode 2 removes it completely.
        EXPECT_NEAR (y[0], mode == 1 ? 0.5f : 0.0f, 1e-5f);
        EXPECT_EQ (loop.finishCoreRender (last, {0.3f, 0.3f}).output[0], 0.3f);
    }
}

TEST (MultiTapVoice, ZeroWetShareLimitsAndModeThreeIsUnfiltered)
{
    const SampleVoicePreparedFrame on{{}, {}, 1.0f, true, true};
    MultiTapVoice v;
    v.prepare (48000.0);
    auto e = voiceEvent (MicroGrainFamily::multiDelay, 0, 100, 50);
    e.filterMode = 1;
    e.filterAmount = 0.0f;
    e.filterCutoffHz = 500.0f;
    ASSERT_TRUE (v.start (e, SampleVoiceSourceKind::History));
    // A wet share of 0 gives the dry input, yet this path still limits to 16.
    EXPECT_EQ (v.finishCoreRender (on, {0.3f, 20.0f}).output, (std::array<float, 2>{0.3f, 16.0f}));
    EXPECT_NE (v.filterStateLeft[1], 0.0f); // the states advance

    e.filterMode = 3;
    e.filterAmount = 1.0f;
    ASSERT_TRUE (v.start (e, SampleVoiceSourceKind::History));
    // Mode 3 takes a path with neither filter nor limit, so 20 and -30 come out as they went in.
    EXPECT_EQ (v.finishCoreRender (on, {20.0f, -30.0f}).output, (std::array<float, 2>{20.0f, -30.0f}));
}

TEST (MicroLoopVoice, GlideFollowsItsCurveAndStaysInRange)
{
    MicroLoopVoice v;
    v.prepare (48000.0);
    v.glideStartRate = 1.0;
    v.glideEndRate = 2.0;
    v.glidePeriodSamples = 5;
    // The rate goes up and back over the period with a divisor of 5 - 1 = 4. Steps 0 to 4 stand at
    // 0, 0.5, 1, 0.5 and 0 of the way, and step 5 starts again at 0, so the start rate appears
    // twice in a row.
    const double expected[] = {1.0, 1.5, 2.0, 1.5, 1.0, 1.0, 1.5};
    for (std::uint32_t k = 0; k < 7; ++k)
        EXPECT_DOUBLE_EQ (v.glideRateAt (k), expected[k]) << k;

    // The unbounded rate would be 1 + 7 * tri, which passes the limit of 4 at tri = 3/7. Step 214
    // is still just below it at 3.996, and from step 215 on the rate stays at exactly 4.
    v.glideEndRate = 8.0;
    v.glidePeriodSamples = 1001; // tri = k / 500 on the way up
    for (std::uint32_t k = 0; k <= 500; ++k)
    {
        const auto tri = 2.0 * k / 1000.0;
        if (tri > 3.0 / 7.0 + 1e-6)
        {
            EXPECT_EQ (v.glideRateAt (k), 4.0) << k;
        }
        else if (tri < 3.0 / 7.0 - 1e-6)
        {
            EXPECT_LT (v.glideRateAt (k), 4.0) << k;
        }
    }
    // An end rate that is not a number gives the plain rate 1 and not the start or the limit.
    v.glideEndRate = NAN;
    EXPECT_EQ (v.glideRateAt (100), 1.0);
}

TEST (MicroLoopVoice, GlideMovesTheReaderWhileItSounds)
{
    test::VoiceHistory h (48000, test::sine (1000.0, 48000.0));
    MicroLoopVoice v;
    v.prepare (48000.0);
    ASSERT_TRUE (v.start (voiceEvent (MicroGrainFamily::microLoop, 100, 40000, 20000), SampleVoiceSourceKind::History));
    v.glideEnabled = true;
    // At rate 2 the 8192 samples use 16384 of the region's 39900 frames, so no loop crossfade
    // falls into the measured stretch.
    v.glideStartRate = v.glideEndRate = 2.0; // a constant glide: a rate change by the glide alone
    std::vector<float> out;
    for (int i = 0; i < 8192; ++i)
    {
        const auto p = v.prepareCoreRender (h.next());
        out.push_back (v.finishCoreRender (p, p.input()).output[0]);
    }
    EXPECT_EQ (v.primary.getRate(), 2.0);
    // The first 1000 samples are left out, so the voice's fade-in does not blur the peak.
    EXPECT_NEAR (test::spectrumPeak (std::vector<float> (out.begin() + 1000, out.end()), 500.0, 4000.0, 5.0, 48000.0), 2000.0, 10.0);
}
} // namespace
} // namespace marlume::fx
