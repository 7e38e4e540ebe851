// The response curve for the editor: its figures, its peaks, and how it
// compares with what the filter really does.

#include "fx/effects/multimode_filter/MultimodeFilterResponseModel.h"
#include "fx/effects/multimode_filter/MarlumeMultimodeFilter.h"
#include "tests/fx/effects/multimode_filter/MultimodeFilterTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace marlume;
using namespace marlume::test::mmf;
using fx::FxFilterMode;
using Model = fx::MultimodeFilterResponseModel;

namespace
{
// Both cutoff fields get the same value, so the curve doesn't depend on which one the model reads.
// Fields not set here, such as the vowel and the bypass flag, keep their defaults unless a test
// changes them afterwards.
fx::MultimodeFilterTelemetrySnapshot snapshot (FxFilterMode mode, float cutoff, float resonance = 0.0f, float mix = 1.0f)
{
    fx::MultimodeFilterTelemetrySnapshot s;
    s.mode = (std::uint8_t)mode;
    s.sampleRate = 48000.0f;
    s.cutoffHz = s.effectiveCutoffHz = cutoff;
    s.resonance = resonance;
    s.mix = mix;
    s.live = true;
    return s;
}
} // namespace

TEST (MultimodeFilterResponse, FlatWhenBypassedOrDry)
{
    // Resonance is at 1 so that the curve would be far from flat if the bypass flag, or the zero
    // mix of the comb case below, were ignored.
    auto bypassed = snapshot (FxFilterMode::lowPass24, 300.0f, 1.0f);
    bypassed.bypassed = true;
    for (const auto& s : {bypassed, snapshot (FxFilterMode::comb, 300.0f, 1.0f, 0.0f)})
    {
        const auto r = Model::calculate (s, 20.0f, 20000.0f);
        for (const auto& p : r.points)
            ASSERT_NEAR (p.magnitudeDb, 0.0f, 1.0e-4f);
    }
}

TEST (MultimodeFilterResponse, Figures)
{
    // With no resonance the two-pole low-pass has a magnitude of one half at its cutoff: 20 log10
    // (0.5) = -6.02 dB.
    EXPECT_NEAR (Model::magnitudeDecibels (snapshot (FxFilterMode::lowPass12, 1000.0f), 1000.0f), -6.02f, 0.01f);
    // The drawn band-pass stays at 0 dB at its centre whatever the resonance, so resonance may
    // change its width but not its height.
    for (const auto r : {0.0f, 0.5f, 1.0f})
        EXPECT_NEAR (Model::magnitudeDecibels (snapshot (FxFilterMode::bandPass, 1000.0f, r), 1000.0f), 0.0f, 0.01f) << r;

    const auto curve = Model::calculate (snapshot (FxFilterMode::lowPass12, 2000.0f), 20.0f, 20000.0f);
    EXPECT_FLOAT_EQ (curve.points.front().frequencyHz, 20.0f);
    EXPECT_NEAR (curve.points.back().frequencyHz, 20000.0f, 0.1f);
    // The position is a fraction of the logarithmic axis: ln (2000 / 20) / ln (20000 / 20) = 4.605
    // / 6.908, about 0.667.
    EXPECT_NEAR (curve.cutoffPosition, std::log (100.0f) / std::log (1000.0f), 1.0e-5f);
    EXPECT_EQ (curve.peakCount, 0u);

    // Bad ranges fall back.
    const auto odd = Model::calculate (snapshot (FxFilterMode::lowPass12, 2000.0f), std::nanf (""), 5.0f);
    // The NaN minimum becomes 20 Hz. The maximum of 5 Hz then lies below it and is raised to 20.2
    // Hz, which keeps the logarithmic span above zero.
    EXPECT_EQ (odd.minHz, 20.0f);
    EXPECT_NEAR (odd.maxHz, 20.2f, 1.0e-5f);
    // Zero has no logarithm, so it is replaced as a lower limit too.
    EXPECT_EQ (Model::calculate (snapshot (FxFilterMode::lowPass12, 2000.0f), 0.0f, 20000.0f).minHz, 20.0f);
}

TEST (MultimodeFilterResponse, CombAndFormantPeaks)
{
    const auto comb1k = Model::calculate (snapshot (FxFilterMode::comb, 1000.0f, 0.8f), 20.0f, 20000.0f);
    // Peaks lie at whole multiples of the cutoff and the upper limit is inclusive: the 20th falls
    // exactly on 20000 Hz.
    ASSERT_EQ (comb1k.peakCount, 20u);
    for (size_t k = 0; k < 20; ++k)
        EXPECT_FLOAT_EQ (comb1k.peaks[k].frequencyHz, 1000.0f * (float)(k + 1));

    const auto comb100 = Model::calculate (snapshot (FxFilterMode::comb, 100.0f, 0.8f), 20.0f, 20000.0f);
    // 200 multiples of 100 Hz would fit below 20 kHz, but the list stops at 64 and keeps the
    // lowest ones, so it ends at 6400 Hz.
    ASSERT_EQ (comb100.peakCount, 64u);
    EXPECT_FLOAT_EQ (comb100.peaks[0].frequencyHz, 100.0f);
    EXPECT_FLOAT_EQ (comb100.peaks[63].frequencyHz, 6400.0f);

    const auto formant = Model::calculate (snapshot (FxFilterMode::formant, 8000.0f, 0.18f), 20.0f, 20000.0f);
    ASSERT_EQ (formant.peakCount, 3u);
    const float expected[]{800.0f, 1150.0f, 2900.0f};
    for (size_t k = 0; k < 3; ++k)
        EXPECT_NEAR (formant.peaks[k].frequencyHz, expected[k], 0.01f);
}

TEST (MultimodeFilterResponse, ModelMatchesTheMeasuredFilter)
{
    // The state-variable modes are drawn with their analogue prototypes:
    // within 1 dB of the real filter from 50 Hz to 5 kHz (bilinear warping
    // parts them near Nyquist). The comb's drawn peaks sit on the measured
    // ones, and so do the formants'.
    constexpr double rate = 48000.0;
    for (const auto mode : {FxFilterMode::lowPass12, FxFilterMode::highPass12, FxFilterMode::bandPass, FxFilterMode::peak})
        for (const auto resonance : {0.0f, 0.5f})
        {
            // At resonance 0.5 the lift is 1 + 1.5 × 0.25 = 1.375, about 2.8 dB, which would
            // exceed the 1 dB tolerance; at 0 it is 1 and the comparison holds.
            if (mode == FxFilterMode::bandPass && resonance > 0.0f)
                continue; // the audio band-pass is lifted by 1 + 1.5 r², the drawing is not
            fx::MultimodeFilterParameters p;
            p.mode = mode;
            p.cutoffHz = 800.0f;
            p.resonance = resonance;
            // An impulse response fully describes only a linear filter, so drive is kept at zero.
            p.drive = 0.0f;
            fx::MarlumeMultimodeFilter filter;
            filter.prepare (rate, p);
            const auto h = impulseResponse (filter, 32768, 0.5f);
            const auto s = snapshot (mode, 800.0f, resonance);
            // The real filter's output includes this gain but the drawn curve doesn't, so it is
            // subtracted in decibels below.
            const auto comp = fx::MarlumeMultimodeFilter::ProcessingEngine::compensationTarget (mode, resonance, 0.0f);
            // Steps of a quarter give 21 frequencies, the last near 4337 Hz.
            for (double f = 50.0; f <= 5000.0; f *= 1.25)
                EXPECT_NEAR (dbAt (h, f, rate) - toDb (comp), Model::magnitudeDecibels (s, (float)f), 1.0)
                    << (int)mode << " r " << resonance << " at " << f;
        }

    fx::MultimodeFilterParameters comb;
    comb.mode = FxFilterMode::comb;
    comb.cutoffHz = 330.0f;
    comb.resonance = 0.9f;
    comb.drive = 0.0f;
    fx::MarlumeMultimodeFilter combFilter;
    combFilter.prepare (rate, comb);
    // The small impulse limits level-dependent effects at this high resonance; impulseResponse
    // divides the amplitude out again.
    const auto h = impulseResponse (combFilter, 1 << 15, 0.01f);
    const auto drawn = Model::calculate (snapshot (FxFilterMode::comb, 330.0f, 0.9f), 20.0f, 20000.0f);
    // Each window of ±3 % holds a single tooth: the fourth spans about 1280 to 1360 Hz, while
    // teeth are 330 Hz apart. A peak outside it would give a result near the window's edge and
    // fail the 0.3 % bound.
    for (size_t k = 0; k < 4; ++k)
        EXPECT_NEAR (peakFrequency (h, drawn.peaks[k].frequencyHz * 0.97, drawn.peaks[k].frequencyHz * 1.03, rate), drawn.peaks[k].frequencyHz,
                     drawn.peaks[k].frequencyHz * 0.003)
            << k;

    fx::MultimodeFilterParameters vowel;
    vowel.mode = FxFilterMode::formant;
    vowel.cutoffHz = 8000.0f;
    vowel.drive = 0.0f;
    vowel.vowel = 3;
    fx::MarlumeMultimodeFilter formantFilter;
    formantFilter.prepare (rate, vowel);
    const auto hf = impulseResponse (formantFilter, 1 << 15);
    auto s = snapshot (FxFilterMode::formant, 8000.0f, 0.18f);
    // The snapshot must name the same vowel as the filter's parameters, or the two sets of
    // formants would differ.
    s.vowel = 3.0f;
    const auto drawnFormants = Model::calculate (s, 20.0f, 20000.0f);
    ASSERT_EQ (drawnFormants.peakCount, 3u);
    for (size_t k = 0; k < 3; ++k)
    {
        const auto f = drawnFormants.peaks[k].frequencyHz;
        // Window and tolerance are wider than for the comb, since formant peaks are broader and
        // overlapping neighbours can shift their maxima.
        EXPECT_NEAR (peakFrequency (hf, f * 0.93, f * 1.07, rate), f, f * 0.015) << k;
    }
}
