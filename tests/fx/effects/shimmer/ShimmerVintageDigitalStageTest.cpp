/*
 * Drives the vintage digital stage through its input, output, entry pitch and feedback pitch
 * sections and compares the results with the untouched signal, with a second instance of the
 * stage, or with library mathematics. Most checks are bit for bit, so twin stages must share rate,
 * seed, shift and settings and see the same samples in the same order. The order of set-up calls
 * matters: a character and amount set before prepare hold from the first sample, while a change
 * after it starts a glide that the tests either wait out or test deliberately. The sections
 * process in place and keep state between calls, hence the copied buffers and the fresh stages.
 */
#include "fx/effects/shared/FastVectorMath.h"
#include "fx/effects/shimmer/ShimmerVintageDigitalStage.h"
#include "tests/fx/effects/EffectTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

using namespace marlume;
using fx::ShimmerCharacter;
using fx::ShimmerVintageDigitalStage;

namespace
{
constexpr double rate = 48000.0;

// The phase comes from the sample index in double precision rather than from a running sum, so
// long signals do not drift. At 1,000 Hz a period is 48 samples, and sample 12 holds the peak.
std::vector<float> sine (double hz, float amplitude, int samples)
{
    std::vector<float> x ((size_t)samples);
    for (int i = 0; i < samples; ++i)
        x[(size_t)i] = amplitude * (float)std::sin (2.0 * 3.141592653589793 * hz * i / rate);
    return x;
}

/** All four sections over a signal; returns the four outputs (left channels) concatenated. */
std::vector<float> runAllSections (ShimmerVintageDigitalStage& stage, const std::vector<float>& x)
{
    // The sections overwrite their arguments, so each block call gets its own copy. The stage is
    // not reset here: a second call with the same stage carries on from the state the first one
    // left, which the fade-out test relies on.
    auto inL = x, inR = x, outL = x, outR = x;
    stage.processInputBlock (inL.data(), inR.data(), (int)x.size());
    stage.processOutputBlock (outL.data(), outR.data(), (int)x.size());
    std::vector<float> entry, feedback;
    for (const auto v : x)
    {
        // Both pitch sections receive the original sample, not each other's output, so an error in
        // one cannot hide in the other.
        auto l = v, r = v;
        stage.processEntryPitchSample (l, r);
        entry.push_back (l);
        l = r = v;
        stage.processFeedbackPitchSample (l, r);
        feedback.push_back (l);
    }
    std::vector<float> all (inL);
    all.insert (all.end(), outL.begin(), outL.end());
    all.insert (all.end(), entry.begin(), entry.end());
    all.insert (all.end(), feedback.begin(), feedback.end());
    return all;
}
} // namespace

TEST (ShimmerVintageDigitalStage, ModernOrAmountZeroIsBitExact)
{
    const auto x = sine (1000.0, 0.3f, 4800);
    // Four copies of the input, one for each section in the order runAllSections joins them; 4,800
    // samples become 19,200.
    std::vector<float> expected (x);
    for (int k = 0; k < 3; ++k)
        expected.insert (expected.end(), x.begin(), x.end());

    ShimmerVintageDigitalStage modern;
    modern.prepare (rate, 5, 12.0f, ShimmerCharacter::Modern);
    EXPECT_EQ (runAllSections (modern, x), expected);

    // The amount is set before prepare so that no glide is under way at the first sample; a glide
    // down from full amount would break the exact comparison.
    ShimmerVintageDigitalStage silentVintage;
    silentVintage.setCharacterAndAmount (ShimmerCharacter::Vintage, 0.0f);
    silentVintage.prepare (rate, 5, 12.0f, ShimmerCharacter::Vintage);
    EXPECT_EQ (runAllSections (silentVintage, x), expected);

    // Switching from Vintage to Modern fades out, then passes bit for bit again.
    ShimmerVintageDigitalStage fading;
    fading.prepare (rate, 5, 0.0f, ShimmerCharacter::Vintage);
    fading.setCharacterAndAmount (ShimmerCharacter::Modern, 1.0f);
    // Each section is run over all 96,000 frames, which is 2 s at 48 kHz and so outlasts the
    // glide. A shorter signal would leave a small wet part in the comparison that follows.
    runAllSections (fading, sine (500.0, 0.3f, 96000)); // the 100 ms glide falls below 1e-7 in about 1.6 s
    EXPECT_EQ (runAllSections (fading, x), expected);
}

TEST (ShimmerVintageDigitalStage, VintageAddsCompandedGrainAndBandLimits)
{
    ShimmerVintageDigitalStage stage;
    stage.prepare (rate, 5, 0.0f, ShimmerCharacter::Vintage);

    // A quiet sine keeps its level but carries quantisation noise.
    const auto quiet = sine (440.0, 0.05f, 48000);
    auto l = quiet, r = quiet;
    stage.processInputBlock (l.data(), r.data(), (int)l.size());
    // The first 4,800 frames, 0.1 s, are left out of both signals so that the start-up of the
    // section does not count as grain.
    const std::vector<double> out (l.begin() + 4800, l.end()), in (quiet.begin() + 4800, quiet.end());
    const auto fundamental = test::amplitudeAt (out, 440.0, rate);
    EXPECT_NEAR (fundamental, 0.05, 0.005);
    // The residual is the plain difference between output and input, so small level and phase
    // shifts count as well as the noise. The upper bound of 0.01 compares with an RMS of about
    // 0.035 for the sine itself.
    double residual = 0.0;
    for (size_t i = 0; i < out.size(); ++i)
        residual += (out[i] - in[i]) * (out[i] - in[i]);
    residual = std::sqrt (residual / (double)out.size());
    EXPECT_GT (residual, 1.0e-5) << "the 12-bit grain is there";
    EXPECT_LT (residual, 0.01) << "and it is small";

    // The output section's band limit (two one-poles at 12 kHz) cuts 16 kHz, not 1 kHz.
    for (const auto& [hz, low, high] : {std::tuple{1000.0, 0.9, 1.05}, std::tuple{16000.0, 0.0, 0.6}})
    {
        // A new stage for each tone keeps the filter state of the first out of the second. For two
        // analogue one-poles at 12 kHz the gain is 1 / (1 + (f / 12000)^2): about 0.99 at 1 kHz
        // and 0.36 at 16 kHz, both well inside the limits.
        ShimmerVintageDigitalStage fresh;
        fresh.prepare (rate, 5, 0.0f, ShimmerCharacter::Vintage);
        auto a = sine (hz, 0.2f, 9600), b = a;
        fresh.processOutputBlock (a.data(), b.data(), (int)a.size());
        const std::vector<double> settled (a.begin() + 4800, a.end());
        const auto gain = test::amplitudeAt (settled, hz, rate) / 0.2;
        EXPECT_GE (gain, low) << hz;
        EXPECT_LE (gain, high) << hz;
    }
}

TEST (ShimmerVintageDigitalStage, SeedShiftAndQuantiserFigures)
{
    // The second argument of prepare is the seed for the detune and the input coefficient. Seed 0
    // must give the same figures as the large constant, and another seed must give a different
    // detune of at most 0.012 either way.
    ShimmerVintageDigitalStage zero, fixed, other;
    zero.prepare (rate, 0, 0.0f, ShimmerCharacter::Vintage);
    fixed.prepare (rate, 0x53a48b1cd62e709full, 0.0f, ShimmerCharacter::Vintage);
    other.prepare (rate, 77, 0.0f, ShimmerCharacter::Vintage);
    EXPECT_EQ (zero.getDetune(), fixed.getDetune());
    EXPECT_EQ (zero.getInputCoefficient(), fixed.getInputCoefficient());
    EXPECT_NE (zero.getDetune(), other.getDetune());
    EXPECT_LE (std::abs (other.getDetune()), 0.012f);

    // The cutoff depends on the size of the shift and not its sign, and it stops falling at 12
    // semitones, so 40 gives the figure for 12. There it is 11,500 / sqrt (2) = 8,131.7 Hz. NaN
    // must leave the cutoff of shift 0.
    const std::pair<float, float> cutoffs[]{{12.0f, 8131.7f}, {-12.0f, 8131.7f}, {0.0f, 11500.0f}, {40.0f, 8131.7f}, {std::numeric_limits<float>::quiet_NaN(), 11500.0f}};
    for (const auto& [shift, hz] : cutoffs)
    {
        ShimmerVintageDigitalStage stage;
        stage.prepare (rate, 1, 0.0f, ShimmerCharacter::Vintage);
        stage.setShiftSemitones (shift);
        // No frame runs between the setter and this read, so the getter must report the new target
        // and not a coefficient that is still gliding.
        EXPECT_NEAR (stage.getPitchCutoffHz(), hz, 0.5f) << shift;
    }

    ShimmerVintageDigitalStage stage;
    stage.prepare (rate, 1, 0.0f, ShimmerCharacter::Vintage);
    // The error is both input and output: the quantiser adds part of the last rounding error to
    // the next sample and stores the new one. Zero input with zero error must stay exactly zero,
    // or silence would carry noise.
    float error = 0.0f;
    EXPECT_EQ (stage.compandedQuantise (0.0f, error, 10), 0.0f);
    EXPECT_EQ (error, 0.0f);
    for (const auto x : {0.5f, -0.25f, 1.5f})
    {
        // Clearing the error makes the three inputs independent of one another. For x = 0.5 the
        // expected value is 2 tanh (0.25) = 0.4898, and the stored error may be at most one 12-bit
        // step, 1 / 2047.
        error = 0.0f;
        const auto y = stage.compandedQuantise (x, error, 12);
        EXPECT_NEAR (y, 2.0f * std::tanh (0.5f * x), 0.01f) << "the expander inverts the compressor, " << x;
        EXPECT_LE (std::abs (error), 1.0f / 2047.0f);
    }

    // Hostile input: finite, within ±8, and the state does not latch.
    float l = std::numeric_limits<float>::quiet_NaN(), r = 1.0e30f;
    // The two bad values share a frame on different channels, so this also shows that the NaN on
    // the left does not spread to the right.
    stage.processEntryPitchSample (l, r);
    EXPECT_EQ (l, 0.0f);
    EXPECT_TRUE (std::isfinite (r) && std::abs (r) <= 8.0f);
}

TEST (ShimmerVintageDigitalStage, QuantiserRoundingIsTheLibraryRound)
{
    // Every float within eight steps of each half and each whole from -4,096
    // to 4,096 (the quantiser's range is ±4,095), a spread of others, the
    // signed zeros, and values the fast form hands to the library.
    const auto same = [] (float x)
    {
        // The bytes are compared because == would accept +0 for -0. Two NaNs count as equal
        // whatever their payload.
        const auto fast = ShimmerVintageDigitalStage::roundHalfAwayFromZero (x), library = std::round (x);
        return (std::isnan (fast) && std::isnan (library)) || std::memcmp (&fast, &library, sizeof fast) == 0;
    };
    // k counts half units, so odd values give the halves and even values the wholes: k = 3 starts
    // at 1.5.
    for (int k = -8192; k <= 8192; ++k)
    {
        auto up = 0.5f * (float)k, down = up;
        for (int step = 0; step < 8; ++step)
        {
            ASSERT_TRUE (same (up)) << up;
            ASSERT_TRUE (same (down)) << down;
            // The neighbours of a half are where a shortcut fails: the float just below 0.5 plus
            // 0.5 rounds up to 1.0, so taking the floor of that sum gives 1 where the library
            // gives 0.
            up = std::nextafter (up, 1.0e9f);
            down = std::nextafter (down, -1.0e9f);
        }
    }
    for (float x = -5000.0f; x < 5000.0f; x += 0.0371f)
        ASSERT_TRUE (same (x)) << x;
    // From 8388608 = 2^23 upwards a float has no fraction bits, and 8388607.5 is the largest float
    // that still has a fraction, so these values sit on both sides of that limit.
    for (const auto x : {0.0f, -0.0f, 1.0e-40f, -1.0e-40f, 8388607.5f, 8388608.0f, -8388609.0f, 3.0e9f, -3.0e9f, std::numeric_limits<float>::infinity(),
                         -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()})
        EXPECT_TRUE (same (x)) << x;
}

TEST (ShimmerVintageDigitalStage, PitchSectionsRestOnlyWhenAFrameWouldChangeNothing)
{
    // The feedback path skips both pitch sections while they rest: silent
    // and settled, the smoothing coefficients included (a shift change
    // glides them even while the sections are silent).
    struct Case
    {
        const char* name;
        ShimmerCharacter character;
        float amount;
        // Applied after a prepare at shift 12: a value of 12 changes nothing, while 0 starts the
        // coefficients gliding.
        float newShift;
        bool resting;
    };
    const Case cases[]{{"Modern", ShimmerCharacter::Modern, 1.0f, 12.0f, true},
                       {"Vintage at amount 0", ShimmerCharacter::Vintage, 0.0f, 12.0f, true},
                       {"Vintage", ShimmerCharacter::Vintage, 1.0f, 12.0f, false},
                       {"Modern, shift gliding", ShimmerCharacter::Modern, 1.0f, 0.0f, false}};
    for (const auto& c : cases)
    {
        ShimmerVintageDigitalStage stage;
        stage.setCharacterAndAmount (c.character, c.amount);
        stage.prepare (rate, 5, 12.0f, c.character);
        stage.setShiftSemitones (c.newShift);
        // No frame has run yet, so the answer has to follow from the settings alone.
        EXPECT_EQ (stage.pitchSectionsAtRest(), c.resting) << c.name;
    }

    // Skipping the sections while they rest changes nothing: a twin that
    // runs them on every frame gives the same samples once both turn
    // Vintage, after a shift change whose glide lands or stalls meanwhile.
    ShimmerVintageDigitalStage skipping, running;
    for (auto* stage : {&skipping, &running})
    {
        stage->prepare (rate, 5, 12.0f, ShimmerCharacter::Modern);
        stage->setShiftSemitones (0.0f);
    }
    const auto x = sine (700.0, 0.4f, 48000);
    int skipped = 0;
    for (size_t i = 0; i < x.size(); ++i)
    {
        // The switch comes before the rest check below, so the skipping stage already runs its
        // sections on frame 24,000. One frame's delay would leave it behind its twin.
        if (i == 24000)
            for (auto* stage : {&skipping, &running})
                stage->setCharacterAndAmount (ShimmerCharacter::Vintage, 1.0f);
        // Index 0 belongs to the skipping stage and index 1 to the running one.
        float l[2]{x[i], x[i]}, r[2]{-x[i], -x[i]}, fl[2]{0.5f * x[i], 0.5f * x[i]}, fr[2]{0.0f, 0.0f};
        // A skipped frame leaves its samples as they came, so the comparison below also demands
        // that the running twin passes them bit for bit. After the switch it shows that skipping
        // left no difference in the hidden state.
        if (skipping.pitchSectionsAtRest())
            ++skipped;
        else
        {
            skipping.processEntryPitchSample (l[0], r[0]);
            skipping.processFeedbackPitchSample (fl[0], fr[0]);
        }
        running.processEntryPitchSample (l[1], r[1]);
        running.processFeedbackPitchSample (fl[1], fr[1]);
        ASSERT_EQ (l[0], l[1]) << i;
        ASSERT_EQ (r[0], r[1]) << i;
        ASSERT_EQ (fl[0], fl[1]) << i;
        ASSERT_EQ (fr[0], fr[1]) << i;
    }
    // Rest can only occur before the switch at frame 24,000, so more than 4,800 skipped frames
    // mean it began before frame 19,200, which is 0.4 s.
    EXPECT_GT (skipped, 4800) << "the glide lands or stalls within 0.4 s";

    // Fading out after Vintage: not at rest until the mixes have settled at 0.
    ShimmerVintageDigitalStage fading;
    fading.prepare (rate, 5, 12.0f, ShimmerCharacter::Vintage);
    fading.setCharacterAndAmount (ShimmerCharacter::Modern, 1.0f);
    float l = 0.3f, r = 0.3f;
    // A single frame moves a 100 ms glide by very little, so the sections are still audible and
    // skipping them now would cut the fade short.
    fading.processEntryPitchSample (l, r);
    fading.processFeedbackPitchSample (l, r);
    EXPECT_FALSE (fading.pitchSectionsAtRest());
}

TEST (ShimmerVintageDigitalStage, BothPitchSectionsInFourLanesGiveTheSectionsOneByOne)
{
    // Entry then feedback section, against both in one four-lane call: bit
    // for bit while both sound, while one fades in, one is silent, and over
    // hostile samples.
    struct Case
    {
        const char* name;
        ShimmerCharacter character;
        float amount;
        // Applied after prepare, so the vintage sound glides in from silence instead of starting
        // at full amount.
        bool switchToVintage;
    };
    const Case cases[]{{"Vintage", ShimmerCharacter::Vintage, 1.0f, false},
                       {"half amount", ShimmerCharacter::Vintage, 0.5f, false},
                       {"fading in", ShimmerCharacter::Modern, 1.0f, true},
                       {"silent", ShimmerCharacter::Modern, 1.0f, false}};
    const float hostile[]{std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), -1.0e30f, 1.0e-38f, -0.0f, 7.9f};
    for (const auto& c : cases)
    {
        ShimmerVintageDigitalStage single, paired;
        for (auto* stage : {&single, &paired})
        {
            stage->setCharacterAndAmount (c.character, c.amount);
            stage->prepare (rate, 9, 7.0f, c.character);
            if (c.switchToVintage)
                stage->setCharacterAndAmount (ShimmerCharacter::Vintage, 1.0f);
            // The stage was prepared at 7 semitones, so this starts a coefficient glide and the
            // paired form is compared while coefficients move too.
            stage->setShiftSemitones (-5.0f);
        }
        const auto x = sine (330.0, 0.9f, 9600);
        for (size_t i = 0; i < x.size(); ++i)
        {
            // Frames 0, 997, 1,994 and so on take the next value of the table; 9,600 frames give
            // ten such frames, so each of the six values comes up at least once.
            const auto h = i % 997 == 0 ? hostile[(i / 997) % 6] : 0.0f;
            // The last two lanes step through the sine 7 and 3 times as fast, giving 2,310 and 990
            // Hz, so a swap of lanes would show. The table holds 66 whole periods, so wrapping the
            // index makes no jump.
            float a[4]{x[i] + h, -0.5f * x[i], 0.3f * x[(i * 7) % x.size()], x[(i * 3) % x.size()] - h};
            float b[4]{a[0], a[1], a[2], a[3]};
            single.processEntryPitchSample (a[0], a[1]);
            single.processFeedbackPitchSample (a[2], a[3]);
            paired.processPitchSamples (b[0], b[1], b[2], b[3]);
            for (int k = 0; k < 4; ++k)
                ASSERT_EQ (std::memcmp (&a[k], &b[k], sizeof (float)), 0) << c.name << " frame " << i << " lane " << k << ": " << a[k] << " vs " << b[k];
        }
    }
}

TEST (ShimmerVintageDigitalStage, AvxStepsGiveTheBaselineSteps)
{
    // The same stage with its steps compiled for AVX and in the baseline
    // build: every section bit for bit, at the rates' ends, in blocks of one
    // frame and of 4,096, while the sections sound and while they fade in,
    // over NaN, infinite, denormal and ±32 input.
    const float hostile[]{std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(), 1.0e-40f, 32.0f, -32.0f};
    for (const auto sampleRate : {22050.0, 384000.0})
        for (const auto blockSize : {1, 4096})
            for (const auto fadingIn : {false, true})
            {
                ShimmerVintageDigitalStage avx, baseline;
                for (auto* stage : {&avx, &baseline})
                {
                    // In the fading case the stage is prepared as Modern and switched after
                    // prepare, so the mixes start at 0 and move during the run.
                    stage->setCharacterAndAmount (fadingIn ? ShimmerCharacter::Modern : ShimmerCharacter::Vintage, 1.0f);
                    stage->prepare (sampleRate, 3, 12.0f, fadingIn ? ShimmerCharacter::Modern : ShimmerCharacter::Vintage);
                    if (fadingIn)
                        stage->setCharacterAndAmount (ShimmerCharacter::Vintage, 1.0f);
                }
                avx.setAvx (true);
                baseline.setAvx (false);
                const auto frames = 12000;
                std::vector<float> x ((size_t)frames);
                for (int i = 0; i < frames; ++i)
                    x[(size_t)i] = i % 613 == 0 ? hostile[(i / 613) % 6] : 0.8f * (float)std::sin (0.031 * i) + 0.1f * (float)std::sin (0.7 * i);
                // Indexed by stage, then by channel: 0 and 1 go through the input section, 2 and 3
                // through the output section, 4 and 5 through both pitch sections.
                std::vector<float> outputs[2][6];
                int k = 0;
                for (auto* stage : {&avx, &baseline})
                {
                    auto& out = outputs[k++];
                    for (auto& channel : out)
                        channel = x;
                    for (int start = 0; start < frames; start += blockSize)
                    {
                        // The last block can be short: 12,000 frames in blocks of 4,096 end with
                        // one of 3,808, so a length below the full block is covered as well.
                        const auto n = std::min (blockSize, frames - start);
                        stage->processInputBlock (out[0].data() + start, out[1].data() + start, n);
                        stage->processOutputBlock (out[2].data() + start, out[3].data() + start, n);
                    }
                    for (int i = 0; i < frames; ++i)
                    {
                        auto a = out[4][(size_t)i], b = -out[5][(size_t)i], c = 0.5f * a, d = 0.25f * b;
                        stage->processPitchSamples (a, b, c, d);
                        // The entry and feedback results are added so that a difference in either
                        // reaches the compared channel.
                        out[4][(size_t)i] = a + c;
                        out[5][(size_t)i] = b + d;
                    }
                }
                for (int channel = 0; channel < 6; ++channel)
                    EXPECT_EQ (std::memcmp (outputs[0][channel].data(), outputs[1][channel].data(), sizeof (float) * (size_t)frames), 0)
                        << sampleRate << " Hz, blocks of " << blockSize << (fadingIn ? ", fading in" : "") << ", output " << channel;
            }
}

TEST (ShimmerVintageDigitalStage, CompanderStaysWithinItsBoundOfTheLibraryForm)
{
    // The compander with the library's log1p and expm1, step for step: the
    // vector form's output lies within float rounding of it, and the two
    // choose different quantiser steps only where c x levels lies within a
    // few float steps of a half.
    ShimmerVintageDigitalStage stage;
    stage.prepare (rate, 1, 0.0f, ShimmerCharacter::Vintage);
    std::uint32_t noise = 0x1234567u;
    const auto next = [&noise] { return (noise = noise * 1664525u + 1013904223u) / 4294967296.0f; };
    int flips = 0, calls = 0;
    for (const auto bits : {10, 12, 13})
    {
        // The largest code of a signed quantiser with this many bits: 511 for 10, 2,047 for 12 and
        // 4,095 for 13.
        const auto levels = (float)((1 << (bits - 1)) - 1);
        for (int n = 0; n < 200000; ++n, ++calls)
        {
            // A third of the inputs stay within 0.01 of zero, where the logarithmic curve is
            // steepest; the rest reach 7, far into the tanh's flat part.
            const auto x = (next() * 2.0f - 1.0f) * (n % 3 == 0 ? 0.01f : 7.0f);
            const auto error0 = (next() * 2.0f - 1.0f) / levels;

            // The library form.
            const auto b = std::clamp (fx::FastVectorMath::tanh (0.5f * x), -1.0f, 1.0f);
            const auto sign = [] (float v) { return v > 0.0f ? 1.0f : (v < 0.0f ? -1.0f : 0.0f); };
            // Without the rounding, expm1 undoes log1p and the factor 31 and the denominator
            // cancel, which leaves 2 tanh (x / 2). What remains in the output is the quantiser's
            // step.
            auto c = sign (b) * std::log1p (31.0f * std::abs (b)) / ShimmerVintageDigitalStage::companderLogDenominator;
            c = std::clamp (c + 0.68f * error0, -1.0f, 1.0f);
            const auto q = std::round (c * levels) / levels;
            const auto expectedError = std::clamp (c - q, -1.0f / levels, 1.0f / levels);
            const auto expected = std::clamp (2.0f * sign (q) * std::expm1 (std::abs (q) * ShimmerVintageDigitalStage::companderLogDenominator) / 31.0f, -8.0f, 8.0f);

            // The call overwrites the error, so it works on a copy and both forms start from the
            // same value.
            auto error = error0;
            const auto y = stage.compandedQuantise (x, error, bits);
            const auto scaled = c * levels;
            // A different step changes the stored error by 1 / levels, at least 2.4e-4 at 13 bits,
            // which is far above this threshold; plain rounding differences lie below it.
            if (std::abs (error - expectedError) > 5.0e-7f)
            {
                // A different step: only next to a half, and exactly one step away.
                ++flips;
                ASSERT_LT (std::abs (std::abs (scaled - std::trunc (scaled)) - 0.5f), 1.0e-3f) << x << " " << bits;
                ASSERT_NEAR (std::abs (error - expectedError), 1.0f / levels, 2.0e-6f) << x << " " << bits;
                // Neighbouring steps expand to different outputs, so the tight comparison below
                // would not hold for a flip.
                continue;
            }
            // The tolerance is relative, a little over three float epsilons; the tiny constant
            // keeps it above zero when the expected output is 0.
            ASSERT_NEAR (y, expected, 4.0e-7f * std::abs (expected) + 1.0e-30f) << x << " " << bits;
        }
    }
    EXPECT_LT (flips, calls / 1000) << "rounding flips are rare";
}
