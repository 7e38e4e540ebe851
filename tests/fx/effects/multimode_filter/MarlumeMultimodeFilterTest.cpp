// The filter engine: effective cutoff with key tracking, mode transitions,
// mix and drive figures, and hostile input in every mode.

#include "common/SampleSanitiser.h"
#include "fx/effects/multimode_filter/MarlumeMultimodeFilter.h"
#include "fx/effects/multimode_filter/MultimodeFilterConfig.h"
#include "tests/fx/effects/multimode_filter/MultimodeFilterTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <cstring>
#include <random>
#include <tuple>
#include <vector>

using namespace marlume;
using namespace marlume::test::mmf;
using fx::FxFilterMode;
using Config = fx::MultimodeFilterConfig;

namespace
{
constexpr double rate = 48000.0;
const float notANumber = std::numeric_limits<float>::quiet_NaN();
const float inf = std::numeric_limits<float>::infinity();

// The defaults are a plain setting: no drive and fully wet. A test therefore names only what it is
// about, and fields not listed here, such as key tracking and vowel, keep the struct's own
// defaults.
fx::MultimodeFilterParameters parameters (FxFilterMode mode, float cutoff = 1000.0f, float resonance = 0.18f, float drive = 0.0f, float mix = 1.0f)
{
    fx::MultimodeFilterParameters p;
    p.mode = mode;
    p.cutoffHz = cutoff;
    p.resonance = resonance;
    p.drive = drive;
    p.mix = mix;
    return p;
}

/** Samples until a transition started now ends. */
int transitionLength (fx::MarlumeMultimodeFilter& filter)
{
    // The count is of samples processed while the filter still reported a transition, so an exact
    // length can be checked. The cap of 100000 ends the loop if a transition never finishes, and
    // the caller's comparison then fails instead of hanging.
    int n = 0;
    while (filter.isTransitioning() && n < 100000)
        (void)filter.processStereo (0.1f, 0.1f), ++n;
    return n;
}
} // namespace

TEST (MultimodeFilterEngine, EffectiveCutoffFollowsKeyTrackingAndLimits)
{
    // Key tracking multiplies the cutoff by 2^(keyTrack · (note - 60) / 12), with the semitone
    // offset added in the same exponent. Note 72 at half tracking gives 1000 · 2^0.5 = 1414.2, and
    // note 48 with +12 semitones cancels out to 1000.
    const struct
    {
        fx::GlobalPitchTrackingState pitch;
        float keyTrack, cutoff, semitones;
        FxFilterMode mode;
        double sampleRate;
        // The result is limited from 20 Hz to the lower of 20 kHz and 0.45 of the sample rate:
        // 0.45 · 44100 = 19845, while at 48 kHz the 20 kHz limit rules. The comb stops at 10 kHz.
        // A NaN cutoff becomes 8000, even at a sample rate of 0.
        float expected;
    } cases[]{
        {heldNote (72.0f), 1.0f, 1000.0f, 0.0f, FxFilterMode::lowPass12, 48000.0, 2000.0f},
        {heldNote (72.0f), 0.5f, 1000.0f, 0.0f, FxFilterMode::lowPass12, 48000.0, 1414.2136f},
        {heldNote (48.0f), 1.0f, 1000.0f, 12.0f, FxFilterMode::lowPass12, 48000.0, 1000.0f},
        // Not valid (or too little weight): the latest note rules.
        {heldNote (72.0f, 1.0f, false, 84.0f), 1.0f, 1000.0f, 0.0f, FxFilterMode::lowPass12, 48000.0, 4000.0f},
        {heldNote (72.0f, 1.0e-5f, true, 48.0f), 1.0f, 1000.0f, 0.0f, FxFilterMode::lowPass12, 48000.0, 500.0f},
        // Neither note finite: the centre, no shift.
        {heldNote (notANumber, 1.0f, true, inf), 1.0f, 1000.0f, 0.0f, FxFilterMode::lowPass12, 48000.0, 1000.0f},
        {heldNote (72.0f), 1.0f, 30000.0f, 0.0f, FxFilterMode::lowPass24, 44100.0, 19845.0f},
        {heldNote (72.0f), 0.0f, 30000.0f, 0.0f, FxFilterMode::comb, 44100.0, 10000.0f},
        {heldNote (60.0f), 0.0f, notANumber, 0.0f, FxFilterMode::lowPass12, 0.0, 8000.0f},
        {heldNote (60.0f), 0.0f, 1000.0f, 500.0f, FxFilterMode::lowPass12, 48000.0, 20000.0f},
        {heldNote (60.0f), 0.0f, 1000.0f, -500.0f, FxFilterMode::lowPass12, 48000.0, 20.0f},
    };
    for (const auto& c : cases)
        EXPECT_NEAR (Config::effectiveCutoffHz (c.cutoff, c.semitones, c.pitch, c.keyTrack, c.mode, c.sampleRate), c.expected, c.expected * 1.0e-5f);

    // Through the filter: key tracking 1 at note 72 doubles the sounding cutoff.
    fx::MarlumeMultimodeFilter filter;
    filter.prepare (rate, parameters (FxFilterMode::lowPass12));
    // The sounding cutoff is read without processing a sample, so the getter has to give the new
    // value at once.
    filter.setCutoffControl (1000.0f, 0.0f, heldNote (72.0f), 1.0f);
    EXPECT_NEAR (filter.getSoundingCutoffHz(), 2000.0f, 0.01f);
}

TEST (MultimodeFilterEngine, TransitionsTake60Or100Milliseconds)
{
    // At 48 kHz, 60 ms is 2880 samples and 100 ms is 4800. The longer time applies here to pairs
    // that enter or leave the comb, or enter the formant mode; the pairs between ordinary filter
    // modes take the shorter one.
    const struct
    {
        FxFilterMode from, to;
        int samples;
    } cases[]{
        {FxFilterMode::lowPass12, FxFilterMode::highPass12, 2880},
        {FxFilterMode::lowPass24, FxFilterMode::lowPass36, 2880},
        {FxFilterMode::lowPass12, FxFilterMode::comb, 4800},
        {FxFilterMode::comb, FxFilterMode::lowPass12, 4800},
        {FxFilterMode::bandPass, FxFilterMode::formant, 4800},
    };
    for (const auto& c : cases)
    {
        fx::MarlumeMultimodeFilter filter;
        filter.prepare (rate, parameters (c.from));
        // The request itself starts the transition. Before any sample runs, the filter reports
        // that it is busy and already names the new mode as the audible one.
        filter.setParametersWithContinuousVowel (parameters (c.to), 0.0f);
        EXPECT_TRUE (filter.isTransitioning());
        EXPECT_EQ (filter.getAudibleMode(), c.to);
        EXPECT_EQ (transitionLength (filter), c.samples) << (int)c.from << " -> " << (int)c.to;
    }

    // The curve is a raised cosine: a constant signal through two modes
    // that pass it unchanged (LP at the top, peak at resonance 0) stays put,
    // and the mid-point of LP 12 → HP 12 on DC is half the LP level.
    fx::MarlumeMultimodeFilter filter;
    filter.prepare (rate, parameters (FxFilterMode::lowPass12, 1000.0f, 0.0f));
    // One second of constant input lets the low-pass settle at 0.5, so that what follows measures
    // the crossfade and not the filter's own onset.
    for (int i = 0; i < 48000; ++i)
        (void)filter.processStereo (0.5f, 0.5f);
    filter.setParametersWithContinuousVowel (parameters (FxFilterMode::highPass12, 1000.0f, 0.0f), 0.0f);
    float y = 0.0f;
    // 1440 samples are half of the 2880, where a raised cosine gives each side weight 0.5. The
    // low-pass holds 0.5 and the high-pass blocks DC, so 0.5 · 0.5 + 0.5 · 0 = 0.25. Equal-power
    // weights would give about 0.354 and fail.
    for (int i = 0; i < 1440; ++i)
        y = filter.processStereo (0.5f, 0.5f).first;
    EXPECT_NEAR (y, 0.25f, 0.01f);
}

TEST (MultimodeFilterEngine, RequestsDuringATransitionMakeExactlyTwo)
{
    // The audible mode goes HP 12 then peak, never BP or notch.
    fx::MarlumeMultimodeFilter replay;
    replay.prepare (rate, parameters (FxFilterMode::lowPass12));
    replay.setParametersWithContinuousVowel (parameters (FxFilterMode::highPass12), 0.0f);
    for (int i = 0; i < 100; ++i)
        (void)replay.processStereo (0.1f, 0.1f);
    // Three requests arrive while the first transition is still running. Each replaces the one
    // waiting, so only the last, peak, is left to start when the first ends.
    for (const auto m : {FxFilterMode::bandPass, FxFilterMode::notch, FxFilterMode::peak})
        replay.setParametersWithContinuousVowel (parameters (m), 0.0f);
    int modeChanges = 0, busy = 0;
    // Starts as high-pass 12, since the audible mode is the target of the running transition. One
    // further change therefore means two transitions in all.
    auto heard = replay.getAudibleMode();
    for (int i = 0; i < 48000; ++i)
    {
        (void)replay.processStereo (0.1f, 0.1f);
        // Read after each sample, so the last sample of the final transition counts as idle, hence
        // the -1 below. The first transition's last sample still counts as busy because the second
        // begins without a gap: 2780 + 2879 = 5659.
        busy += replay.isTransitioning() ? 1 : 0;
        if (replay.getAudibleMode() != heard)
        {
            EXPECT_EQ (replay.getAudibleMode(), FxFilterMode::peak);
            heard = replay.getAudibleMode(), ++modeChanges;
        }
    }
    EXPECT_EQ (modeChanges, 1);
    EXPECT_EQ (busy, 2880 - 100 + 2880 - 1) << "the rest of the first, then one whole second transition";
}

TEST (MultimodeFilterEngine, MixAndDriveFigures)
{
    std::mt19937 random (9);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
    std::vector<float> x (4096);
    for (auto& v : x)
        v = noise (random);

    fx::MarlumeMultimodeFilter dry, wet, half;
    // The three filters differ in mix alone and receive the same samples in step, so the wet one
    // supplies exactly the filtered part that the half one blends.
    dry.prepare (rate, parameters (FxFilterMode::lowPass24, 500.0f, 0.5f, 0.3f, 0.0f));
    wet.prepare (rate, parameters (FxFilterMode::lowPass24, 500.0f, 0.5f, 0.3f, 1.0f));
    half.prepare (rate, parameters (FxFilterMode::lowPass24, 500.0f, 0.5f, 0.3f, 0.5f));
    for (const auto v : x)
    {
        // Exact equality, although drive is 0.3: at mix 0 neither the drive nor a rounded gain may
        // touch the input.
        EXPECT_EQ (dry.processStereo (v, -v).first, v) << "mix 0 passes the input";
        const auto y = wet.processStereo (v, -v).first;
        // At mix 0.5 equal-power gains are cos(45°) = sin(45°) = 0.7071 for both the dry and the
        // wet part, where a linear mix would use 0.5.
        EXPECT_NEAR (half.processStereo (v, -v).first, 0.70710678f * (v + y), 1.0e-5f) << "equal-power gains";
    }

    using Engine = fx::MarlumeMultimodeFilter::ProcessingEngine;
    // Full drive is 30 dB in low-pass 24, a gain of 31.62, and 24 dB in the comb, about 15.85.
    // Drive 0 must give exactly 1, with no rounding.
    EXPECT_NEAR (Engine::driveGain (FxFilterMode::lowPass24, 1.0f), std::pow (10.0f, 30.0f / 20.0f), 1.0e-4f);
    EXPECT_NEAR (Engine::driveGain (FxFilterMode::comb, 1.0f), std::pow (10.0f, 24.0f / 20.0f), 1.0e-4f);
    EXPECT_EQ (Engine::driveGain (FxFilterMode::lowPass24, 0.0f), 1.0f);

    // Drive 1 in LP 24 at a high cutoff: a small signal comes out with the
    // tanh's small-signal gain g · norm, norm = 1/sqrt(1 + 0.065 · (g − 1)).
    fx::MarlumeMultimodeFilter driven;
    driven.prepare (rate, parameters (FxFilterMode::lowPass24, 20000.0f, 0.0f, 1.0f));
    const auto g = std::pow (10.0, 1.5);
    // With g = 31.62 this is 1 / sqrt(1 + 0.065 · 30.62), about 0.578, so the expected gain before
    // compensation is about 18.3.
    const auto norm = 1.0 / std::sqrt (1.0 + 0.065 * (g - 1.0));
    const auto comp = Engine::compensationTarget (FxFilterMode::lowPass24, 0.0f, 1.0f);
    double sum = 0.0, sumIn = 0.0;
    for (int i = 0; i < 48000; ++i)
    {
        // The amplitude is small enough to keep the tanh almost linear: after the drive gain the
        // peak is 0.0316, where tanh falls short by only about 0.03 %, well inside the 1 %
        // tolerance. At 200 Hz the filter, open to 20 kHz, passes the tone.
        const auto v = 1.0e-3f * (float)std::sin (2.0 * pi * 200.0 * i / rate);
        const auto y = driven.processStereo (v, v).first;
        // The first 100 ms are left out so that settling does not count. The remaining 43200
        // samples are 180 whole periods of the tone.
        if (i >= 4800)
            sum += (double)y * y, sumIn += (double)v * v;
    }
    EXPECT_NEAR (std::sqrt (sum / sumIn), g * norm * comp, 0.01 * g * norm * comp);
}

TEST (MultimodeFilterEngine, HostileInputInEveryModeStaysFiniteAndBounded)
{
    std::mt19937 random (4);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
    for (int m = 0; m < fx::numFxFilterModes; ++m)
    {
        fx::MarlumeMultimodeFilter filter;
        filter.prepare (rate, parameters ((FxFilterMode)m, 2000.0f, 1.0f, 1.0f));
        float peak = 0.0f;
        for (int i = 0; i < 48000; ++i)
        {
            // Every 100 ms the settings turn hostile again. The cutoff alternates between NaN and
            // finite values from 4850 to 43250 Hz, and the infinite resonance, mix, vowel position
            // and semitones come at separate times so that each is met on its own.
            if (i % 4800 == 0)
            {
                auto p = parameters ((FxFilterMode)m, i % 9600 == 0 ? notANumber : 50.0f + (float)i, i == 24000 ? inf : 1.0f, 1.0f);
                p.keyTrack = notANumber;
                p.mix = i == 9600 ? -inf : 1.0f;
                p.vowel = 9;
                filter.setParametersWithContinuousVowel (p, i == 14400 ? notANumber : 3.3f);
                // Called after the full parameter set, so the separate cutoff entry point meets
                // bad values too: a NaN note, a negative weight and, half the time, a NaN cutoff.
                filter.setCutoffControl (p.cutoffHz, i == 19200 ? inf : 7.0f, heldNote (notANumber, -1.0f, true, notANumber), 1.0f);
            }
            // NaN and infinity each strike once, 1e9 strikes every 3000 samples, and otherwise
            // noise of up to 4 keeps the drive saturated. The right channel gets the negated
            // value, so negative extremes are covered as well.
            const auto x = i == 1000 ? notANumber : i == 2000   ? inf
                                                : i % 3000 == 0 ? 1.0e9f
                                                                : 4.0f * noise (random);
            const auto y = filter.processStereo (x, -x);
            ASSERT_TRUE (std::isfinite (y.first) && std::isfinite (y.second)) << m << " at " << i;
            peak = std::max ({peak, std::abs (y.first), std::abs (y.second)});
        }
        EXPECT_LE (peak, 24.0f) << m;
        // The lower bound rules out a filter that stays finite merely by being silent for the
        // whole run.
        EXPECT_GT (peak, 0.01f) << m << ": still filtering";
    }

    // Unprepared: the sanitised input passes.
    fx::MarlumeMultimodeFilter unprepared;
    EXPECT_EQ (unprepared.processStereo (notANumber, 100.0f), std::make_pair (0.0f, 32.0f));
}

TEST (MultimodeFilterEngine, LeavingTheCombKeepsItRingingSilently)
{
    fx::MarlumeMultimodeFilter filter;
    filter.prepare (rate, parameters (FxFilterMode::comb, 200.0f, 1.0f, 0.0f));
    // A burst of 100 samples on the left and then silence, so by the end the comb is left with its
    // own ring.
    for (int i = 0; i < 4800; ++i)
        (void)filter.processStereo (i < 100 ? 0.5f : 0.0f, 0.0f);
    EXPECT_TRUE (filter.isCombTailActive());

    filter.setParametersWithContinuousVowel (parameters (FxFilterMode::lowPass12, 200.0f, 1.0f, 0.0f), 0.0f);
    EXPECT_EQ (transitionLength (filter), 4800);
    // Two separate states are checked: the comb no longer takes input once the transition is over,
    // but its tail is still reported as active.
    EXPECT_FALSE (filter.getComb().isAcceptingInput()) << "retired when its mode was left";
    EXPECT_TRUE (filter.isCombTailActive());

    // Back to comb before the tail ends: it resumes with its ring (not reset).
    filter.setParametersWithContinuousVowel (parameters (FxFilterMode::comb, 200.0f, 1.0f, 0.0f), 0.0f);
    // The comb accepts input again as soon as the mode is requested, before the first sample of
    // the transition back.
    EXPECT_TRUE (filter.getComb().isAcceptingInput());
    double energy = 0.0;
    for (int i = 0; i < 4800; ++i)
    {
        const auto y = filter.processStereo (0.0f, 0.0f).first;
        energy += (double)y * y;
    }
    EXPECT_GT (energy, 1.0e-3);
}

TEST (MultimodeFilterEngine, TheSettledBlockPathGivesTheSamplesOfThePerSamplePath)
{
    // Blocks of varying length with the parameters set before each block (as
    // the rack does); a cutoff move, a drive move and hostile samples on the
    // way. The block path is taken whenever it may be, and gives bit for bit
    // what processStereo gives.
    const struct
    {
        FxFilterMode mode;
        float resonance, drive, mix;
    } cases[]{
        {FxFilterMode::lowPass24, 0.18f, 0.05f, 1.0f},
        {FxFilterMode::lowPass24, 0.95f, 0.9f, 0.6f},
        {FxFilterMode::highPass24, 0.5f, 0.0f, 1.0f},
        {FxFilterMode::highPass24, 0.0f, 1.0f, 0.3f},
        {FxFilterMode::lowPass12, 0.18f, 0.05f, 1.0f},
        {FxFilterMode::highPass12, 0.9f, 0.0f, 1.0f},
        {FxFilterMode::bandPass, 0.6f, 0.4f, 0.8f},
        {FxFilterMode::notch, 0.3f, 0.05f, 1.0f},
        {FxFilterMode::peak, 1.0f, 0.7f, 1.0f},
        {FxFilterMode::formant, 0.18f, 0.05f, 1.0f},
        {FxFilterMode::formant, 0.9f, 1.0f, 0.5f},
        {FxFilterMode::lowPass18, 0.18f, 0.05f, 1.0f},
        {FxFilterMode::lowPass36, 0.18f, 0.05f, 1.0f},
        {FxFilterMode::lowPass36, 1.0f, 0.0f, 0.7f},
        {FxFilterMode::comb, 0.18f, 0.05f, 1.0f},
        {FxFilterMode::comb, 1.0f, 0.8f, 0.6f},
    };
    for (const auto& c : cases)
    {
        fx::MarlumeMultimodeFilter perSample, block;
        auto p = parameters (c.mode, 900.0f, c.resonance, c.drive, c.mix);
        perSample.prepare (rate, p);
        block.prepare (rate, p);

        std::mt19937 random (7);
        std::vector<float> left (512), right (512), expectedLeft (512), expectedRight (512);
        int position = 0, blockFrames = 0;
        for (int b = 0; b < 400; ++b)
        {
            // The cutoff and drive moves come far apart, so the filter can settle before and after
            // each. While a move is in progress the block path may refuse, and the test then falls
            // back to single samples.
            if (b == 150)
                p.cutoffHz = 3000.0f;
            if (b == 260)
                p.drive = 0.5f * c.drive;
            // Both filters get the same settings at the same block boundaries. Setting them for
            // one only, or at different positions, would make the outputs part for reasons
            // unrelated to the block path.
            perSample.setParametersWithContinuousVowel (p, 0.0f);
            block.setParametersWithContinuousVowel (p, 0.0f);

            const auto n = 1 + (int)(random() % 300);
            for (int i = 0; i < n; ++i, ++position)
            {
                left[(size_t)i] = 1.5f * (float)std::sin (0.031 * position) + 0.2f * (float)std::sin (0.4 * position);
                right[(size_t)i] = 0.8f * (float)std::sin (0.017 * position);
                if (position % 997 == 0)
                    left[(size_t)i] = notANumber, right[(size_t)i] = inf;
                // The left value overshoots by far and the right one is a subnormal float. At
                // position 0 both conditions hold, and this later write replaces the NaN and
                // infinity.
                if (position % 1499 == 0)
                    left[(size_t)i] = 1.0e30f, right[(size_t)i] = 1.0e-40f;
                // Taken before the block runs, because the block path works in place and
                // overwrites the input.
                std::tie (expectedLeft[(size_t)i], expectedRight[(size_t)i]) = perSample.processStereo (left[(size_t)i], right[(size_t)i]);
            }
            // Asked anew before every block, as the answer can change with each parameter set. The
            // settled path may only be entered when it says yes.
            if (block.canProcessSettledBlock())
            {
                block.processSettledBlock (left.data(), right.data(), n);
                blockFrames += n;
            }
            else
                for (int i = 0; i < n; ++i)
                    std::tie (left[(size_t)i], right[(size_t)i]) = block.processStereo (left[(size_t)i], right[(size_t)i]);
            for (int i = 0; i < n; ++i)
            {
                // Comparing bytes is stricter than comparing values: it tells +0 from -0, which ==
                // treats as equal.
                ASSERT_EQ (std::memcmp (&left[(size_t)i], &expectedLeft[(size_t)i], sizeof (float)), 0) << (int)c.mode << " block " << b << " at " << i;
                ASSERT_EQ (std::memcmp (&right[(size_t)i], &expectedRight[(size_t)i], sizeof (float)), 0) << (int)c.mode << " block " << b << " at " << i;
            }
        }
        // More than half of the samples must have gone through the block path; otherwise the
        // comparison could pass by running the per-sample path against itself.
        EXPECT_GT (blockFrames, position / 2) << (int)c.mode;
    }
}

TEST (MultimodeFilterEngine, WideLanesAndTheRacksGuardGiveTheSamplesOfTheNarrowPath)
{
    // The settled block with AVX (the drive eight samples per vector, the
    // comb's two channels' line writes in one) and the rack's guard taken in
    // its own input pass, against the four-lane block on input the rack has
    // guarded first: bit for bit. Drives that keep the tanh on its
    // polynomial and ones that leave it, tiny, huge and non-finite samples,
    // blocks of 1 to 512.
    const struct
    {
        FxFilterMode mode;
        float resonance, drive, mix;
    } cases[]{
        {FxFilterMode::comb, 0.18f, 0.05f, 1.0f}, {FxFilterMode::comb, 1.0f, 1.0f, 0.6f},    {FxFilterMode::comb, 0.7f, 0.0f, 1.0f},
        {FxFilterMode::lowPass24, 0.18f, 0.05f, 1.0f}, {FxFilterMode::formant, 0.5f, 0.8f, 0.3f}, {FxFilterMode::lowPass12, 0.3f, 0.0f, 1.0f},
    };
    using Sanitise = dsp::SampleSanitiser;
    for (const auto& c : cases)
    {
        fx::MarlumeMultimodeFilter wide, narrow;
        auto p = parameters (c.mode, 700.0f, c.resonance, c.drive, c.mix);
        wide.prepare (rate, p);
        narrow.prepare (rate, p);
        // This is the only difference in set-up between the two filters, so any differing bit
        // comes from the lane width or from where the guard is applied.
        narrow.setWideLanes (false);

        std::mt19937 random (11);
        std::vector<float> left (512), right (512), guardedLeft (512), guardedRight (512);
        int position = 0, blockFrames = 0;
        for (int b = 0; b < 300; ++b)
        {
            wide.setParametersWithContinuousVowel (p, 0.0f);
            narrow.setParametersWithContinuousVowel (p, 0.0f);

            // Every tenth block uses the full 512 samples of the buffers; the others have random
            // lengths from 1 to 300, most of which leave a remainder after whole vectors.
            const auto n = b % 10 == 9 ? 512 : 1 + (int)(random() % 300);
            for (int i = 0; i < n; ++i, ++position)
            {
                auto& l = left[(size_t)i];
                auto& r = right[(size_t)i];
                l = 2.5f * (float)std::sin (0.023 * position) + 0.3f * (float)std::sin (0.5 * position);
                r = 0.4f * (float)std::sin (0.011 * position);
                if (position % 997 == 0)
                    l = notANumber, r = -inf;
                if (position % 1499 == 0)
                    l = 40.0f, r = 1.0e-31f;
                if (position % 2003 == 0)
                    l = -1.0e-35f, r = -3.0e30f;
                // The narrow filter gets samples guarded beforehand, while the raw ones stay in
                // left and right for the wide filter to guard itself. Both must end up with the
                // same input.
                guardedLeft[(size_t)i] = Sanitise::flushedAndClamped (l, Sanitise::Limit::plus30dB);
                guardedRight[(size_t)i] = Sanitise::flushedAndClamped (r, Sanitise::Limit::plus30dB);
            }
            // The two must agree on whether they are settled, since one answer picks the path for
            // both below.
            ASSERT_EQ (wide.canProcessSettledBlock(), narrow.canProcessSettledBlock());
            if (wide.canProcessSettledBlock())
            {
                wide.processSettledBlock (left.data(), right.data(), n, fx::MarlumeMultimodeFilter::InputGuard::rack);
                narrow.processSettledBlock (guardedLeft.data(), guardedRight.data(), n);
                blockFrames += n;
            }
            else
                for (int i = 0; i < n; ++i)
                {
                    const auto k = (size_t)i;
                    // Here both take the guarded samples, since no guard is passed to the
                    // per-sample call. The wide filter has to go first: the next line overwrites
                    // the guarded input with the narrow filter's output.
                    std::tie (left[k], right[k]) = wide.processStereo (guardedLeft[k], guardedRight[k]);
                    std::tie (guardedLeft[k], guardedRight[k]) = narrow.processStereo (guardedLeft[k], guardedRight[k]);
                }
            for (int i = 0; i < n; ++i)
            {
                // By now left holds the wide filter's output and guardedLeft the narrow filter's,
                // since both paths write in place.
                ASSERT_EQ (std::memcmp (&left[(size_t)i], &guardedLeft[(size_t)i], sizeof (float)), 0) << (int)c.mode << " block " << b << " at " << i;
                ASSERT_EQ (std::memcmp (&right[(size_t)i], &guardedRight[(size_t)i], sizeof (float)), 0) << (int)c.mode << " block " << b << " at " << i;
            }
        }
        EXPECT_GT (blockFrames, position / 2) << (int)c.mode;
    }
}
