#include "synth/VcoOscillator.h"

#include "resources/PackIdentity.h"
#include "resources/VirtualFolder.h"
#include "support/AllocationCounter.h"
#include "support/LockCounter.h"
#include "tests/synth/SignalMeasures.h"
#include "tests/synth/VoiceTestSupport.h"
#include "tests/wavetable/WavetableTestSupport.h"
#include "wavetable/UserWavetable.h"
#include "wavetable/WavetableCoefficientCache.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <complex>
#include <cstring>
#include <limits>
#include <memory>
#include <numbers>
#include <vector>

namespace marlume::synth::test
{
namespace
{
using wavetable::WavetableLaneBackend;

const wavetable::WavetableBank& tables()
{
    return wavetable::test::fullBank();
}

const EmbeddedSampleBank& factorySamples()
{
    return marlume::test::voice::factorySamples();
}

VcoParameters vco (int voices = 1, float detune = 0.0f, float drift = 0.0f)
{
    VcoParameters p;
    p.randomPhase = false;
    p.phaseDegrees = 0.0f;
    p.drift = drift;
    p.unisonVoices = voices;
    p.unisonDetuneCents = detune;
    p.unisonSpread = 1.0f;
    p.unisonBlend = 1.0f;
    return p;
}

std::unique_ptr<VcoOscillator> makeVco (double rate, const VcoParameters& p)
{
    auto v = std::make_unique<VcoOscillator>();
    v->setParameters (p);
    v->setWavetableBank (&tables());
    v->setSampleBank (&factorySamples());
    v->prepare (rate);
    return v;
}

void start (VcoOscillator& v, double hz, int seed = 7)
{
    juce::Random random (seed);
    v.startNote (hz, 0.0, random);
}

VcoStereoSample render (VcoOscillator& v, float* tap = nullptr)
{
    return tap != nullptr ? v.getNextStereoSampleInternal<true> (tap) : v.getNextStereoSampleInternal<false> (nullptr);
}

/** Mean power spectrum over half-overlapping segments of length (a power of
    two) under a four-term Blackman-Harris window (sidelobes below -92 dB), so
    that a weak partial far from a strong one is not hidden by leakage. */
std::vector<double> blackmanHarrisSpectrum (const std::vector<float>& x, std::size_t length)
{
    std::vector<float> windowed;
    std::vector<double> sum (length / 2 + 1, 0.0);
    int segments = 0;

    for (std::size_t start = 0; start + length <= x.size(); start += length / 2, ++segments)
    {
        std::vector<std::complex<double>> a (length);
        for (std::size_t i = 0; i < length; ++i)
        {
            const auto t = 2.0 * std::numbers::pi * (double)i / (double)length;
            const auto w = 0.35875 - 0.48829 * std::cos (t) + 0.14128 * std::cos (2.0 * t) - 0.01168 * std::cos (3.0 * t);
            a[i] = w * (double)x[start + i];
        }

        for (std::size_t i = 1, j = 0; i < length; ++i)
        {
            auto bit = length >> 1;
            for (; j & bit; bit >>= 1)
                j ^= bit;
            j ^= bit;
            if (i < j)
                std::swap (a[i], a[j]);
        }

        for (std::size_t size = 2; size <= length; size <<= 1)
        {
            const auto step = std::polar (1.0, -2.0 * std::numbers::pi / (double)size);
            for (std::size_t i = 0; i < length; i += size)
            {
                std::complex<double> w{1.0, 0.0};
                for (std::size_t j = 0; j < size / 2; ++j, w *= step)
                {
                    const auto u = a[i + j], v = a[i + j + size / 2] * w;
                    a[i + j] = u + v;
                    a[i + j + size / 2] = u - v;
                }
            }
        }

        for (std::size_t k = 0; k < sum.size(); ++k)
            sum[k] += std::norm (a[k]);
    }

    for (auto& v : sum)
        v /= std::max (1, segments);
    return sum;
}

bool sameBits (const VcoStereoSample& a, const VcoStereoSample& b)
{
    return std::memcmp (&a, &b, sizeof (a)) == 0;
}
} // namespace

TEST (VcoOscillator, BankIsReady)
{
    ASSERT_TRUE (tables().isReady());
    ASSERT_TRUE (tables().isDiscreteReady());
    ASSERT_GE (factorySamples().getSample (3).length, 1);
}

TEST (VcoOscillator, UnisonDetunesFollowTheCurve)
{
    struct Case
    {
        int voices;
        float detune;
        std::vector<double> cents;
    };

    const auto inner = std::pow (1.0 / 3.0, 1.15) * 40.0;
    for (const auto& c : {Case{2, 50.0f, {0.0, 50.0}}, Case{3, 50.0f, {0.0, -50.0, 50.0}}, Case{4, 50.0f, {0.0, -50.0, 0.0, 50.0}},
                          Case{5, 40.0f, {0.0, -40.0, -inner, inner, 40.0}}, Case{1, 50.0f, {0.0}}})
    {
        auto v = makeVco (48000.0, vco (c.voices, c.detune));
        start (*v, 220.0);
        const auto state = v->getProgressState();

        for (int k = 0; k < VcoOscillator::maxLanes; ++k)
        {
            const auto expected = k < c.voices ? c.cents[(std::size_t)k] : 0.0;
            EXPECT_NEAR (v->getLaneDetuneSemitones (k) * 100.0, expected, 1e-9) << c.voices << " lane " << k;
            EXPECT_NEAR (state.laneFrequencyHz[(std::size_t)k], k < c.voices ? 220.0 * std::pow (2.0, expected / 1200.0) : 0.0,
                         1e-9);
        }
    }

    EXPECT_NEAR (inner, 11.3, 0.01);
}

TEST (VcoOscillator, UnisonGainsPlaceTheLanes)
{
    auto one = makeVco (48000.0, vco (1));
    EXPECT_EQ (one->getLaneGainLeft (0), 1.0f);
    EXPECT_EQ (one->getLaneGainRight (0), 1.0f);
    EXPECT_EQ (one->getPanGainLeft(), 1.0f);
    EXPECT_EQ (one->getPanGainRight(), 1.0f);

    auto two = makeVco (48000.0, vco (2, 50.0f));
    const auto halfRootTwo = 0.5 * std::sqrt (2.0);
    EXPECT_NEAR (two->getLaneGainLeft (0), halfRootTwo, 1e-7);
    EXPECT_NEAR (two->getLaneGainRight (0), 0.0, 1e-7);
    EXPECT_NEAR (two->getLaneGainLeft (1), 0.0, 1e-7);
    EXPECT_NEAR (two->getLaneGainRight (1), halfRootTwo, 1e-7);

    // Side lanes at blend 0 are silent and only the centre lane is heard, at unit gain.
    auto p = vco (5, 30.0f);
    p.unisonBlend = 0.0f;
    auto five = makeVco (48000.0, p);
    EXPECT_EQ (five->getLaneGainLeft (0), 1.0f);
    for (int k = 1; k < 8; ++k)
        EXPECT_EQ (five->getLaneWeight (k), 0.0f);

    // Pan: equal power, √2 and 0 at the extremes.
    auto left = vco (1);
    left.pan = -1.0f;
    auto panned = makeVco (48000.0, left);
    EXPECT_NEAR (panned->getPanGainLeft(), std::sqrt (2.0), 1e-6);
    EXPECT_NEAR (panned->getPanGainRight(), 0.0, 1e-7);
}

TEST (VcoOscillator, StartPhasesSpreadOverTheLanes)
{
    auto p = vco (4);
    p.phaseDegrees = 90.0f;
    auto v = makeVco (48000.0, p);
    start (*v, 100.0);
    const auto s = v->getProgressState();
    EXPECT_EQ (s.lanePhase[0], 0.25);
    EXPECT_EQ (s.lanePhase[1], 0.5);
    EXPECT_EQ (s.lanePhase[2], 0.75);
    EXPECT_EQ (s.lanePhase[3], 0.0);

    // Random phases come from the voice's generator: the same seed, the same start.
    p.randomPhase = true;
    auto a = makeVco (48000.0, p), b = makeVco (48000.0, p);
    start (*a, 100.0, 3);
    start (*b, 100.0, 3);
    EXPECT_EQ (a->getProgressState(), b->getProgressState());
}

TEST (VcoOscillator, GlideIsLinearAndLandsAfterItsSteps)
{
    auto v = makeVco (48000.0, vco (1));
    start (*v, 440.0);
    v->setPitchStateRamped (880.0, 0.0, 480);
    EXPECT_EQ (v->getMipFrequencyHz(), 880.0); // the band limit is set for the target at once

    const auto from = 440.0 / 48000.0, to = 880.0 / 48000.0;
    for (int i = 1; i <= 480; ++i)
    {
        if (i == 240) // the same target again lets the glide go on
        {
            v->setPitchStateRamped (880.0, 0.0, 480);
            EXPECT_EQ (v->getProgressState().pitchRampRemaining, 241);
        }

        const auto remaining = v->advancePitchRamp();
        EXPECT_EQ (remaining, 480 - i);
        EXPECT_NEAR (v->getProgressState().laneIncrement[0], from + (to - from) * i / 480.0, 1e-15) << i;
    }

    EXPECT_EQ (v->advancePitchRamp(), 0);
    EXPECT_NEAR (v->getProgressState().laneIncrement[0], to, 1e-15);
}

// The glide steps lanes two at a time: every lane's increment, frequency and
// read increment (drifting or not, up to the Nyquist limit) must be the
// scalar step's, and lanes past the unison count must stay silent.
TEST (VcoOscillator, GlideStepsEachLaneAsTheScalarStep)
{
    for (const auto drift : {0.0f, 0.8f})
        for (int voices = 1; voices <= VcoOscillator::maxLanes; ++voices)
            for (const auto targetHz : {1250.0, 30000.0})
            {
                const auto label = ::testing::Message() << "drift " << drift << ", " << voices << " voices, " << targetHz << " Hz";
                auto v = makeVco (48000.0, vco (voices, 35.0f, drift));
                auto jumped = makeVco (48000.0, vco (voices, 35.0f, drift));
                start (*v, 220.0);
                for (int i = 0; i < 40; ++i)
                    render (*v);
                ASSERT_EQ (v->getProgressState().driftActive, drift > 0.0f) << label;

                constexpr int steps = 6;
                const auto from = v->getProgressState();
                v->setPitchStateRamped (targetHz, 0.7, steps);
                start (*jumped, 220.0);
                jumped->setPitchStateRamped (targetHz, 0.7, 0);
                const auto to = jumped->getProgressState();

                auto expected = from;
                const auto nyquist = 24000.0;
                for (int step = 1; step <= steps; ++step)
                {
                    for (std::size_t k = 0; k < (std::size_t) voices; ++k)
                    {
                        expected.laneIncrement[k] += (to.laneIncrement[k] - from.laneIncrement[k]) / (double) steps;
                        expected.laneFrequencyHz[k] += (to.laneFrequencyHz[k] - from.laneFrequencyHz[k]) / (double) steps;
                        const auto f = expected.laneFrequencyHz[k];
                        expected.laneReadIncrement[k] = drift > 0.0f ? std::min (f * from.driftMultiplier[k], nyquist) / 48000.0 : f / 48000.0;
                    }
                    v->advancePitchRamp();
                    const auto now = v->getProgressState();
                    for (std::size_t k = 0; k < (std::size_t) VcoOscillator::maxLanes; ++k)
                    {
                        EXPECT_EQ (now.laneIncrement[k], expected.laneIncrement[k]) << label << ", lane " << k << ", step " << step;
                        EXPECT_EQ (now.laneFrequencyHz[k], expected.laneFrequencyHz[k]) << label << ", lane " << k << ", step " << step;
                        EXPECT_EQ (now.laneReadIncrement[k], expected.laneReadIncrement[k]) << label << ", lane " << k << ", step " << step;
                    }
                }
                EXPECT_FALSE (v->isPitchRamping()) << label;
            }
}

// The lanes are set two at a time: each lane's frequency and increment must
// be the scalar clamp of the base times the lane's ratio (upper lanes past
// the Nyquist limit included), and every lane past the unison count, odd or
// even, must come out silent after a wider unison had it sounding.
TEST (VcoOscillator, LaneFrequenciesAreEachLanesScalarClamp)
{
    struct Case
    {
        double hz, semitones;
    };
    for (int voices = 1; voices <= VcoOscillator::maxLanes; ++voices)
        for (const auto c : {Case {220.0, 0.7}, Case {23000.0, 0.7}, Case {0.0, 0.0}})
        {
            const auto label = ::testing::Message() << voices << " voices, " << c.hz << " Hz";
            auto v = makeVco (48000.0, vco (VcoOscillator::maxLanes, 50.0f));
            start (*v, 440.0);
            render (*v);
            v->setParameters (vco (voices, 50.0f));
            v->setPitchStateRamped (c.hz, c.semitones, 0);

            const auto now = v->getProgressState();
            for (std::size_t k = 0; k < (std::size_t) VcoOscillator::maxLanes; ++k)
            {
                auto f = 0.0;
                if (k < (std::size_t) voices)
                {
                    f = v->getBaseFrequencyHz() * std::pow (2.0, v->getLaneDetuneSemitones ((int) k) / 12.0);
                    f = std::isfinite (f) ? std::clamp (f, 0.0, 24000.0) : 0.0;
                }
                else
                {
                    EXPECT_EQ (now.laneReadIncrement[k], 0.0) << label << ", lane " << k;
                }
                EXPECT_EQ (now.laneFrequencyHz[k], f) << label << ", lane " << k;
                EXPECT_EQ (now.laneIncrement[k], f / 48000.0) << label << ", lane " << k;
            }
            if (c.hz == 23000.0 && voices > 1)
            {
                EXPECT_EQ (*std::max_element (now.laneFrequencyHz.begin(), now.laneFrequencyHz.begin() + voices), 24000.0)
                    << label << ": the top lane is clamped";
            }
        }
}

// The same pitch handed over again, bit for bit, changes nothing but a
// jump's end of a running glide: the lanes stay where the glide left them.
TEST (VcoOscillator, SamePitchAgainKeepsTheLanesAndAJumpEndsTheGlide)
{
    auto v = makeVco (48000.0, vco (5, 18.0f));
    start (*v, 330.0);
    v->setPitchStateRamped (330.0, 0.25, 4);
    v->advancePitchRamp();
    const auto midGlide = v->getProgressState();
    ASSERT_EQ (midGlide.pitchRampRemaining, 3);

    v->setPitchStateRamped (330.0, 0.25, 4);
    EXPECT_EQ (v->getProgressState(), midGlide);

    v->setPitchStateRamped (330.0, 0.25, 0);
    auto ended = midGlide;
    ended.pitchRampRemaining = 0;
    EXPECT_EQ (v->getProgressState(), ended);
}

// A ramped update whose lane increments come out as they were (a frequency
// a step of the last bit away) sets no ramp, yet its read increments follow
// the drifting lane frequencies as an immediate update's do.
TEST (VcoOscillator, ARampWithUnchangedIncrementsTakesTheTargetsReadIncrements)
{
    int found = 0;
    for (double hz = 200.0; hz < 260.0 && found < 2; hz += 1.731)
    {
        auto ramped = makeVco (48000.0, vco (1, 0.0f, 1.0f)), jumped = makeVco (48000.0, vco (1, 0.0f, 1.0f));
        for (auto* v : {ramped.get(), jumped.get()})
        {
            start (*v, hz);
            for (int i = 0; i < 40; ++i) // the drift moves off 1
                render (*v);
        }
        const auto before = ramped->getProgressState();
        const auto next = std::nextafter (hz, 1000.0);
        ramped->setPitchStateRamped (next, 0.0, 16);
        jumped->setPitchStateRamped (next, 0.0, 0);
        const auto after = jumped->getProgressState();
        if (ramped->isPitchRamping() || after.laneReadIncrement == before.laneReadIncrement)
            continue; // increments that changed, or read increments the update leaves alone

        ++found;
        EXPECT_EQ (ramped->getProgressState(), after) << hz;
    }
    EXPECT_GT (found, 0) << "some frequency keeps its increments and moves its read increments";
}

// Each lane drifts by 0.68 sin A + 0.32 sin B of its two phases, scaled to
// 8 × amount^1.35 cents, recomputed from the phases of every 16th sample and
// held in between; the phases step on every sample.
TEST (VcoOscillator, DriftFollowsTwoSinesEverySixteenthSample)
{
    for (const float amount : {1.0f, 0.4f})
    {
        auto v = makeVco (48000.0, vco (3, 20.0f, amount));
        start (*v, 300.0);
        const double depth = 8.0 * std::pow ((double) amount, 1.35);
        double largest = 0.0;

        for (int i = 0; i < 200; ++i)
        {
            const auto before = v->getProgressState();
            render (*v);
            const auto after = v->getProgressState();

            for (std::size_t k = 0; k < 3; ++k)
            {
                ASSERT_NE (after.driftPhaseA[k], before.driftPhaseA[k]);
                if (i % 16 != 0)
                {
                    ASSERT_EQ (after.driftMultiplier[k], before.driftMultiplier[k]) << "sample " << i;
                    continue;
                }

                const auto cents = (0.68 * std::sin (before.driftPhaseA[k]) + 0.32 * std::sin (before.driftPhaseB[k])) * depth;
                ASSERT_EQ (after.driftMultiplier[k], std::pow (2.0, cents / 1200.0)) << "sample " << i << " lane " << k;
                largest = std::max (largest, std::abs (cents));
            }
        }

        EXPECT_LE (largest, depth);
        EXPECT_GT (largest, 0.0);
    }
}

TEST (VcoOscillator, DriftSetToZeroEndsWithExactUnitMultipliers)
{
    auto v = makeVco (48000.0, vco (3, 20.0f, 1.0f));
    start (*v, 300.0);

    bool moved = false;
    for (int i = 0; i < 4800; ++i)
    {
        render (*v);
        for (int k = 0; k < 3; ++k)
            moved = moved || v->getProgressState().driftMultiplier[(std::size_t)k] != 1.0;
    }
    EXPECT_TRUE (moved);

    auto p = vco (3, 20.0f, 0.0f);
    v->setParameters (p);
    for (int i = 0; i < 1919; ++i) // 40 ms at 48 kHz, less one sample
        render (*v);
    EXPECT_TRUE (v->getProgressState().driftActive);

    render (*v);
    const auto s = v->getProgressState();
    EXPECT_FALSE (s.driftActive);
    for (std::size_t k = 0; k < 8; ++k)
    {
        EXPECT_EQ (s.driftMultiplier[k], 1.0);
        EXPECT_EQ (s.laneReadIncrement[k], s.laneIncrement[k]);
    }
}

TEST (VcoOscillator, PitchStopsAtItsLimits)
{
    auto p = vco (3, 50.0f);
    p.coarseSemitones = 96.0f;
    p.fineCents = 200.0f;
    auto v = makeVco (48000.0, p);
    juce::Random random (1);
    v->startNote (1.0, 100.0, random);           // 96 + 2 + 100 semitones
    EXPECT_EQ (v->getBaseFrequencyHz(), 4096.0); // 144 semitones above 1 Hz

    v->startNote (440.0, 100.0, random);
    EXPECT_EQ (v->getBaseFrequencyHz(), 24000.0);
    for (std::size_t k = 0; k < 3; ++k)
        EXPECT_LE (v->getProgressState().laneFrequencyHz[k], 24000.0);
    EXPECT_EQ (v->getMipFrequencyHz(), 24000.0);
}

TEST (VcoOscillator, BandLimitCoversEveryAudibleLaneWithTheDriftMargin)
{
    juce::Random rng (11);
    for (int trial = 0; trial < 400; ++trial)
    {
        const double rate = trial % 3 == 0 ? 44100.0 : (trial % 3 == 1 ? 48000.0 : 96000.0);
        auto p = vco (1 + rng.nextInt (8), 50.0f * rng.nextFloat(), rng.nextFloat());
        p.unisonBlend = rng.nextInt (4) == 0 ? 0.0f : rng.nextFloat();
        auto v = makeVco (rate, p);
        juce::Random noteRandom (trial);
        v->startNote (20.0 * std::pow (2.0, 10.0 * rng.nextDouble()), 0.0, noteRandom);

        const auto s = v->getProgressState();
        const auto margin = std::pow (2.0, (double)p.drift * 8.0 / 1200.0);
        const auto nyquist = rate / 2.0;
        double highest = s.laneFrequencyHz[0];
        for (int k = 1; k < p.unisonVoices; ++k)
            if (p.unisonBlend > 0.0001f)
                highest = std::max (highest, s.laneFrequencyHz[(std::size_t)k]);

        EXPECT_LE (v->getMipFrequencyHz(), nyquist);
        EXPECT_NEAR (v->getMipFrequencyHz(), std::min (highest * margin, nyquist), 1e-9 * nyquist) << trial;
        EXPECT_EQ (v->getWavetableOscillator().getFrequency(), v->getMipFrequencyHz());

        if (p.unisonBlend <= 0.0001f) // side lanes at blend 0 do not raise it
        {
            EXPECT_NEAR (v->getMipFrequencyHz(), std::min (s.laneFrequencyHz[0] * margin, nyquist), 1e-9 * nyquist);
        }
    }
}

TEST (VcoOscillator, TopNotesOfAWideUnisonDoNotAlias)
{
    const std::size_t n = 16384;

    for (const double rate : {44100.0, 48000.0, 96000.0})
    {
        for (const int note : {96, 108, 115, 120, 127})
        {
            const auto hz = 440.0 * std::pow (2.0, (note - 69) / 12.0);
            auto p = vco (8, 50.0f, 1.0f);
            p.wavetableIndex = 2; // a bright pulse morph: partials up to the band limit
            p.wavePosition = 0.5f;
            p.unisonSpread = 0.0f;
            auto v = makeVco (rate, p);
            start (*v, hz);

            std::vector<float> out (n * 3);
            for (auto& x : out)
            {
                const auto s = render (*v);
                x = 0.5f * (s.left + s.right);
            }

            // Every lane sits within ±50 cents plus ±8 cents of drift of the note;
            // partial k of any lane lies in [k f 2^(-58/1200), k f 2^(58/1200)].
            // Anything else is folded back from above Nyquist (or an image of
            // the interpolation).
            const auto spectrum = blackmanHarrisSpectrum (out, n);
            const auto spread = std::pow (2.0, 58.0 / 1200.0);
            const auto slack = 6.0 * rate / (double)n; // the window's main lobe
            double peak = 0.0, worst = 0.0, worstHz = 0.0;
            for (std::size_t b = 0; b < spectrum.size(); ++b)
            {
                const auto hzAtBin = (double)b * rate / (double)n;
                bool allowed = hzAtBin < slack;
                for (int k = 1; (double)k * hz / spread - slack <= rate / 2.0; ++k)
                    allowed = allowed || (hzAtBin >= (double)k * hz / spread - slack && hzAtBin <= (double)k * hz * spread + slack);

                peak = std::max (peak, spectrum[b]);
                if (!allowed && spectrum[b] > worst)
                {
                    worst = spectrum[b];
                    worstHz = hzAtBin;
                }
            }

            // A level with twice the harmonics folds partials back at -7 to -40 dB;
            // what remains with the right level is the readers' interpolation
            // floor, 60 to 75 dB down.
            EXPECT_LT (10.0 * std::log10 (worst / peak), -55.0) << rate << " Hz, note " << note << ", worst at " << worstHz << " Hz";
        }
    }
}

TEST (VcoOscillator, LanesAreReadInBatchesAndMixedUpToTheirCount)
{
    struct Case
    {
        int voices;
        float blend;
        int batch;
    };

    for (const auto c : {Case{2, 1.0f, 2}, Case{3, 0.7f, 4}, Case{4, 1.0f, 4}, Case{5, 0.5f, 8}, Case{8, 1.0f, 8}, Case{3, 0.0f, 0}})
    {
        auto p = vco (c.voices, 30.0f, 0.3f);
        p.unisonBlend = c.blend;
        p.wavePosition = 0.37f;

        for (const auto backend : {WavetableLaneBackend::scalar, WavetableLaneBackend::sse, WavetableLaneBackend::avx})
        {
            auto batched = makeVco (48000.0, p);
            auto perLane = makeVco (48000.0, p);
            batched->setLaneBackendForDebug (backend);
            perLane->setBatchLaneReadsEnabledForDebug (false);
            start (*batched, 523.0);
            start (*perLane, 523.0);

            for (int i = 0; i < 2000; ++i)
            {
                // Halfway, a table change: the batches read through its crossfade.
                if (i == 1000)
                    for (auto* v : {batched.get(), perLane.get()})
                    {
                        auto q = v->getParameters();
                        q.wavetableIndex = 9;
                        v->setParameters (q);
                    }
                const auto phaseOffset = i % 500 < 250 ? 0.0 : 1.7 * std::sin (0.01 * i);
                batched->setPhaseOffsetCycles (phaseOffset);
                perLane->setPhaseOffsetCycles (phaseOffset);
                float tapA = 0.0f, tapB = 0.0f;
                const auto a = render (*batched, &tapA);
                const auto b = render (*perLane, &tapB);
                ASSERT_NEAR (a.left, b.left, 2e-6f) << c.voices << " " << (int)backend << " " << i;
                ASSERT_NEAR (a.right, b.right, 2e-6f);
                ASSERT_NEAR (tapA, tapB, 2e-6f);
            }

            EXPECT_EQ (batched->getLastBatchLaneCountForDebug(), c.batch);
            EXPECT_EQ (perLane->getLastBatchLaneCountForDebug(), 0);
            EXPECT_EQ (batched->getProgressState(), perLane->getProgressState());
        }
    }
}

TEST (VcoOscillator, PhaseOffsetShiftsTheReadAndLeavesThePhases)
{
    for (const int voices : {1, 3})
    {
        auto p = vco (voices, 20.0f);
        p.wavePosition = 0.8f;
        auto shifted = makeVco (48000.0, p), quarter = makeVco (48000.0, p), plain = makeVco (48000.0, p);
        for (auto* v : {shifted.get(), quarter.get(), plain.get()})
            start (*v, 330.0);

        for (int i = 0; i < 1000; ++i)
        {
            shifted->setPhaseOffsetCycles (1.25);
            quarter->setPhaseOffsetCycles (0.25);
            const auto a = render (*shifted), b = render (*quarter);
            render (*plain);
            ASSERT_NEAR (a.left, b.left, 2e-5f) << i;
            ASSERT_NEAR (a.right, b.right, 2e-5f);
        }

        EXPECT_EQ (shifted->getProgressState().lanePhase, plain->getProgressState().lanePhase);
    }
}

TEST (VcoOscillator, IdleOscillatorIsSilentAndStill)
{
    auto v = makeVco (48000.0, vco (4, 10.0f, 0.5f));
    start (*v, 0.0);
    v->setWavePositionTarget (0.9f);
    const auto before = v->getProgressState();
    const auto position = v->getCurrentWavePosition();

    for (int i = 0; i < 1000; ++i)
    {
        float tap = 123.0f;
        const auto s = render (*v, &tap);
        ASSERT_EQ (s.left, 0.0f);
        ASSERT_EQ (s.right, 0.0f);
        ASSERT_EQ (tap, 123.0f);
        v->advanceWithoutOutput();
    }

    EXPECT_EQ (v->getProgressState(), before);
    EXPECT_EQ (v->getCurrentWavePosition(), position);
}

TEST (VcoOscillator, SampleSourceFadesInBySmoothstep)
{
    for (const double rate : {44100.0, 48000.0})
    {
        auto p = vco (1);
        auto faded = makeVco (rate, p), oscillator = makeVco (rate, p);
        auto sampleOnly = p;
        sampleOnly.sampleSource = 3;
        auto sample = makeVco (rate, sampleOnly);
        start (*faded, 261.6255653005986);
        start (*oscillator, 261.6255653005986);

        for (int i = 0; i < 100; ++i)
        {
            render (*faded);
            render (*oscillator);
        }

        faded->setParameters (sampleOnly);
        start (*sample, 261.6255653005986);

        const int length = (int)(0.01 * rate);
        double sampleEnergy = 0.0;
        for (int i = 0; i < length + 200; ++i)
        {
            float tapFaded = 0.0f, tapOscillator = 0.0f, tapSample = 0.0f;
            const auto a = render (*faded, &tapFaded);
            const auto from = render (*oscillator, &tapOscillator);
            const auto to = render (*sample, &tapSample);

            if (i == 0)
            {
                EXPECT_EQ (faded->getSampleFadeLength(), rate == 44100.0 ? 441 : 480);
            }

            const auto x = i < length ? 1.0f - (float)(length - i) / (float)length : 1.0f;
            const auto g = x * x * (3.0f - 2.0f * x);
            ASSERT_NEAR (a.left, from.left + g * (to.left - from.left), 1e-6f) << rate << " " << i;
            ASSERT_NEAR (a.right, from.right + g * (to.right - from.right), 1e-6f);

            // The tap carries the unfaded oscillator while fading from it, then 0.
            ASSERT_EQ (tapFaded, i < length ? tapOscillator : 0.0f) << i;
            ASSERT_EQ (tapSample, 0.0f);
            sampleEnergy += (double)to.left * to.left;
        }

        EXPECT_GT (sampleEnergy, 1.0) << "the sample sounds";
    }
}

TEST (VcoOscillator, SampleChangeDuringAFadeWaitsForItsEnd)
{
    auto p = vco (1);
    auto v = makeVco (48000.0, p);
    start (*v, 261.6255653005986);
    render (*v);

    p.sampleSource = 3;
    v->setParameters (p);
    for (int i = 0; i < 100; ++i)
        render (*v);
    EXPECT_EQ (v->getProgressState().sampleIndex, 3);

    p.sampleSource = 5;
    v->setParameters (p);
    for (int i = 100; i < 480; ++i)
    {
        EXPECT_EQ (v->getProgressState().sampleIndex, 3) << i;
        render (*v);
    }

    EXPECT_EQ (v->getProgressState().sampleFadeRemaining, 0);
    render (*v);
    EXPECT_EQ (v->getProgressState().sampleIndex, 5);
    EXPECT_EQ (v->getProgressState().sampleFadeRemaining, 479);
}

namespace
{
/** Drives two oscillators through the same long random sequence: parameter,
    pitch, position and unison changes, phase modulation from a third
    oscillator's tap, silent stretches with the band limit deferred, and
    renders; returns false at the first difference. */
class TwinDriver
{
public:
    TwinDriver (VcoOscillator& a, VcoOscillator& b, int seed, bool glides)
        : a (a)
        , b (b)
        , rng (seed)
        , glides (glides)
    {
        modulator = makeVco (48000.0, vco (1));
        start (*modulator, 97.0);
    }

    void run (int steps, float tolerance)
    {
        for (int step = 0; step < steps && !::testing::Test::HasFailure(); ++step)
        {
            switch (rng.nextInt (10))
            {
                case 0:
                    both ([&] (VcoOscillator& v, const VcoParameters& p)
                          { v.setParameters (p); },
                          randomParameters());
                    break;
                case 1:
                {
                    const auto position = rng.nextFloat();
                    a.setWavePositionTarget (position);
                    b.setWavePositionTarget (position);
                    break;
                }
                case 2:
                {
                    const auto d = 50.0f * rng.nextFloat(), s = rng.nextFloat(), l = rng.nextFloat();
                    a.setUnisonCharacter (d, s, l);
                    b.setUnisonCharacter (d, s, l);
                    break;
                }
                case 3:
                {
                    const auto hz = 30.0 * std::pow (2.0, 8.0 * rng.nextDouble());
                    const auto semis = rng.nextBool() ? 0.0 : 4.0 * rng.nextDouble() - 2.0;
                    const auto samples = glides ? rng.nextInt (2000) : rng.nextInt (2);
                    a.setPitchStateRamped (hz, semis, samples);
                    b.setPitchStateRamped (hz, semis, samples);
                    break;
                }
                case 4:
                {
                    juce::Random ra (step), rb (step);
                    const auto hz = 40.0 * std::pow (2.0, 6.0 * rng.nextDouble());
                    a.startNote (hz, 0.0, ra);
                    b.startNote (hz, 0.0, rb);
                    break;
                }
                case 5:
                    silent (rng.nextInt (300));
                    break;
                case 6:
                    sweepBoth (rng.nextInt (400), tolerance);
                    break;
                default:
                    renderBoth (rng.nextInt (400), tolerance, rng.nextInt (3) == 0);
                    break;
            }

            if (tolerance == 0.0f)
            {
                EXPECT_EQ (a.getProgressState(), b.getProgressState()) << "step " << step;
            }
        }
    }

private:
    template <typename Function>
    void both (Function f, const VcoParameters& p)
    {
        f (a, p);
        f (b, p);
    }

    VcoParameters randomParameters()
    {
        auto p = current;
        switch (rng.nextInt (8))
        {
            case 0:
                p.unisonVoices = rng.nextBool() ? 1 : 1 + rng.nextInt (8);
                break;
            case 1:
                p.drift = rng.nextBool() ? 0.0f : rng.nextFloat();
                break;
            case 2:
                p.wavePosition = rng.nextFloat();
                break;
            case 3:
                p.coarseSemitones = (float)rng.nextInt (25) - 12.0f;
                p.fineCents = 100.0f * rng.nextFloat() - 50.0f;
                break;
            case 4:
                p.pan = 2.0f * rng.nextFloat() - 1.0f;
                p.unisonSpread = rng.nextFloat();
                p.unisonBlend = rng.nextFloat();
                break;
            case 5:
                p.discreteSource = rng.nextInt (3) == 0 ? rng.nextInt (6) : 0;
                break;
            case 6:
                p.wavetableIndex = rng.nextInt (25);
                break;
            default:
                p.unisonDetuneCents = 50.0f * rng.nextFloat();
                break;
        }
        current = p;
        return p;
    }

    void silent (int samples)
    {
        a.setDeferMipRefresh (true);
        b.setDeferMipRefresh (true);

        if (a.prepareSettledMonoAdvanceWithoutOutput() && b.prepareSettledMonoAdvanceWithoutOutput())
        {
            a.advancePreparedSettledMonoWithoutOutput (samples);
            b.advancePreparedSettledMonoWithoutOutput (samples);
            return;
        }

        for (int i = 0; i < samples; ++i)
        {
            a.advanceWithoutOutput();
            b.advanceWithoutOutput();
        }
    }

    /** Renders with the wave position retargeted on every sample, as a
        routed LFO or envelope moves it; every other sweep moves the pan
        with it, the way a route to the pan does. */
    void sweepBoth (int samples, float tolerance)
    {
        // Every third sweep holds its value, as a route from a held source does.
        auto position = rng.nextFloat();
        const auto step = sweeps % 3 == 2 ? 0.0f : (rng.nextFloat() - 0.5f) * 0.002f;
        const bool pans = (++sweeps % 2) == 0;
        for (int i = 0; i < samples && !::testing::Test::HasFailure(); ++i)
        {
            position = std::clamp (position + step, 0.0f, 1.0f);
            a.setWavePositionTarget (position);
            b.setWavePositionTarget (position);
            if (pans)
            {
                a.setPanTarget (2.0f * position - 1.0f);
                b.setPanTarget (2.0f * position - 1.0f);
            }
            renderBoth (1, tolerance, false);
            movingSamples += 1;
        }
    }

    void renderBoth (int samples, float tolerance, bool modulated)
    {
        for (int i = 0; i < samples; ++i)
        {
            float modulatorTap = 0.0f;
            modulator->getNextStereoSampleInternal<true> (&modulatorTap);
            const auto offset = modulated ? std::clamp (1.5 * (double)modulatorTap, -2.0, 2.0) : 0.0;
            a.setPhaseOffsetCycles (offset);
            b.setPhaseOffsetCycles (offset);

            float tapA = 0.0f, tapB = 0.0f;
            const auto x = a.getNextStereoSampleInternal<true> (&tapA);
            const auto y = b.getNextStereoSampleInternal<true> (&tapB);
            settledSamples += a.isSettledMonoReady() ? 1 : 0;
            staticSamples += a.isStaticLanesReady() ? 1 : 0;
            a.setPhaseOffsetCycles (0.0);
            b.setPhaseOffsetCycles (0.0);

            if (tolerance == 0.0f)
            {
                ASSERT_TRUE (sameBits (x, y) && tapA == tapB) << x.left << " " << y.left << " at sample " << i;
            }
            else
            {
                ASSERT_NEAR (x.left, y.left, tolerance);
                ASSERT_NEAR (x.right, y.right, tolerance);
            }
        }
    }

public:
    int settledSamples = 0;
    int staticSamples = 0;
    int movingSamples = 0;

private:
    VcoOscillator& a;
    VcoOscillator& b;
    juce::Random rng;
    bool glides;
    int sweeps = 0;
    VcoParameters current = vco (1);
    std::unique_ptr<VcoOscillator> modulator;
};
} // namespace

TEST (VcoOscillator, FastPathsMatchTheGeneralPathBitForBit)
{
    for (const int seed : {1, 2, 3, 4})
    {
        auto fast = makeVco (48000.0, vco (1, 0.0f, 0.4f));
        auto general = makeVco (48000.0, vco (1, 0.0f, 0.4f));
        general->setSettledMonoEnabledForDebug (false);
        general->setStaticLanesEnabledForDebug (false);
        general->setMovingPositionStepsEnabledForDebug (false);
        start (*fast, 220.0);
        start (*general, 220.0);

        TwinDriver driver (*fast, *general, seed, false);
        driver.run (1500, 0.0f);

        // Both fast paths carried a good part of the sequence.
        EXPECT_GT (driver.settledSamples, 3000) << seed;
        EXPECT_GT (driver.staticSamples, 3000) << seed;
        EXPECT_GT (driver.movingSamples, 3000) << seed;
    }
}

TEST (VcoOscillator, FastPathsFollowGlidesWithinRounding)
{
    auto fast = makeVco (48000.0, vco (1, 0.0f, 0.4f));
    auto general = makeVco (48000.0, vco (1, 0.0f, 0.4f));
    general->setSettledMonoEnabledForDebug (false);
    general->setStaticLanesEnabledForDebug (false);
    general->setMovingPositionStepsEnabledForDebug (false);
    start (*fast, 220.0);
    start (*general, 220.0);

    TwinDriver driver (*fast, *general, 9, true);
    driver.run (1500, 2e-4f);
    EXPECT_GT (driver.settledSamples, 3000);
    EXPECT_GT (driver.staticSamples, 3000);
}

// A modulated pan reaches the oscillator as the stored block with a new pan,
// every sample; such a block takes a short way in, and must leave the
// oscillator where the full way does. The twin gets the same blocks with an
// out-of-range level (limited back to the same 1), which sends them the full
// way; a third oscillator takes the pans alone through setPanTarget. Pans:
// moving, out of range, -0 and not finite; before the note and while it
// plays; table, unison, discrete and sample sources.
TEST (VcoOscillator, APanOnlyBlockLeavesTheOscillatorAsAFullBlockDoes)
{
    auto discrete = vco (1);
    discrete.discreteSource = 2;
    auto sampled = vco (2, 9.0f, 0.3f);
    sampled.sampleSource = 3;

    for (const auto& base : {vco (1), vco (8, 15.0f), vco (3, 9.0f, 0.4f), discrete, sampled})
    {
        SCOPED_TRACE (testing::Message() << base.unisonVoices << " lanes, discrete " << base.discreteSource << ", sample " << base.sampleSource);
        auto shortWay = makeVco (48000.0, base);
        auto fullWay = makeVco (48000.0, base);
        auto panAlone = makeVco (48000.0, base);

        // Every other field, changed alone, must still take the full way.
        using Change = void (*) (VcoParameters&);
        const Change changes[] = {
            [] (VcoParameters& p) { p.wavetableIndex = (p.wavetableIndex + 3) % 25; },
            [] (VcoParameters& p) { p.discreteSource = p.sampleSource > 0 ? 0 : (p.discreteSource + 1) % 6; },
            [] (VcoParameters& p) { p.wavePosition = 1.0f - p.wavePosition; },
            [] (VcoParameters& p) { p.coarseSemitones += 1.0f; },
            [] (VcoParameters& p) { p.fineCents -= 7.0f; },
            [] (VcoParameters& p) { p.phaseDegrees = 90.0f; },
            [] (VcoParameters& p) { p.randomPhase = ! p.randomPhase; },
            [] (VcoParameters& p) { p.drift = 0.5f - p.drift; },
            [] (VcoParameters& p) { p.tuningOffsetCents += 3.0f; },
            [] (VcoParameters& p) { p.unisonVoices = p.unisonVoices % 8 + 1; },
            [] (VcoParameters& p) { p.unisonDetuneCents = 30.0f - p.unisonDetuneCents; },
            [] (VcoParameters& p) { p.unisonSpread = 1.0f - p.unisonSpread; },
            [] (VcoParameters& p) { p.unisonBlend = 0.5f * p.unisonBlend; },
            [] (VcoParameters& p) { p.sampleSource = p.sampleSource > 0 ? (p.sampleSource % 6) + 1 : 0; },
        };

        const auto send = [&] (float pan, Change change = nullptr)
        {
            auto p = shortWay->getParameters();
            p.pan = pan;
            if (change != nullptr)
                change (p);
            shortWay->setParameters (p);
            if (change != nullptr)
                panAlone->setParameters (p);
            else
                panAlone->setPanTarget (pan);
            p.level = 7.0f;
            fullWay->setParameters (p);
            ASSERT_EQ (std::bit_cast<std::uint32_t> (shortWay->getParameters().pan), std::bit_cast<std::uint32_t> (fullWay->getParameters().pan));
        };

        for (const float pan : {0.5f, std::numeric_limits<float>::quiet_NaN(), -3.0f, 0.25f})
            send (pan);
        for (auto* v : {shortWay.get(), fullWay.get(), panAlone.get()})
            start (*v, 180.0);

        const float pans[] = {-0.0f, 3.0f, std::numeric_limits<float>::quiet_NaN(), -1.0f, std::numeric_limits<float>::infinity()};
        for (int i = 0; i < 2000; ++i)
        {
            send (i % 97 == 0 ? pans[(std::size_t) (i / 97) % 5] : std::sin ((float) i * 0.01f),
                  i % 131 == 0 ? changes[(std::size_t) (i / 131) % std::size (changes)] : nullptr);
            const auto a = render (*shortWay), b = render (*fullWay), c = render (*panAlone);
            ASSERT_TRUE (sameBits (a, b)) << "sample " << i;
            ASSERT_TRUE (sameBits (a, c)) << "pan alone, sample " << i;
        }
        EXPECT_EQ (shortWay->getProgressState(), fullWay->getProgressState());
        EXPECT_EQ (shortWay->getProgressState(), panAlone->getProgressState());
        EXPECT_EQ (shortWay->getPanGainLeft(), fullWay->getPanGainLeft());
    }
}

// A route on the wave position, with routes on drift and pan beside it: the
// voice sets the position's target, then sends drift and pan in whole blocks
// that carry the knob's position. Those blocks must leave the route's target
// where it is, or the position modulation is lost while the others move.
TEST (VcoOscillator, BlocksThatLeaveTheWavePositionKeepTheRoutedTarget)
{
    auto base = vco (1);
    base.wavePosition = 0.1f;
    auto v = makeVco (48000.0, base);
    start (*v, 110.0);

    for (int i = 0; i < 4800; ++i)
    {
        v->setWavePositionTarget (0.9f);
        auto p = v->getParameters();
        p.drift = (i % 2 == 0) ? 0.2f : 0.3f;
        v->setParameters (p);
        p.pan = std::sin ((float) i * 0.01f);
        v->setParameters (p);
        render (*v);
    }
    EXPECT_NEAR (v->getCurrentWavePosition(), 0.9f, 1.0e-4f);

    // A block that moves the knob itself still takes the position over.
    auto p = v->getParameters();
    p.wavePosition = 0.4f;
    v->setParameters (p);
    for (int i = 0; i < 4800; ++i)
        render (*v);
    EXPECT_NEAR (v->getCurrentWavePosition(), 0.4f, 1.0e-4f);
}

// A wave position that a route moves on every sample, with every other
// smoother at rest, takes the moving-position state, and so does a sample
// playing in the oscillator's place: the same samples, taps and progress as
// the general path, across frame pairs, hostile positions, drift, phase
// modulation, a glide, a pan moved once and on every sample, a table change
// and a sample switched in and out, in stretches of 1 and 4,096 samples.
TEST (VcoOscillator, MovingPositionStateEqualsTheGeneralPath)
{
    struct Case
    {
        int lanes;
        float drift;
        bool phaseOffset;
        WavetableLaneBackend backend;
    };

    for (const auto c : {Case{1, 0.0f, false, WavetableLaneBackend::avx}, Case{1, 0.4f, true, WavetableLaneBackend::avx},
                         Case{2, 0.0f, true, WavetableLaneBackend::sse}, Case{3, 0.0f, false, WavetableLaneBackend::avx},
                         Case{4, 0.3f, true, WavetableLaneBackend::avx}, Case{8, 0.0f, false, WavetableLaneBackend::avx},
                         Case{8, 0.2f, true, WavetableLaneBackend::scalar}})
    {
        const auto label = ::testing::Message() << c.lanes << " lanes, drift " << c.drift << ", offset " << c.phaseOffset;
        auto p = vco (c.lanes, 12.0f, c.drift);
        p.unisonSpread = 0.7f;
        p.unisonBlend = 0.6f;
        auto fast = makeVco (48000.0, p);
        auto general = makeVco (48000.0, p);
        general->setSettledMonoEnabledForDebug (false);
        general->setStaticLanesEnabledForDebug (false);
        general->setMovingPositionStepsEnabledForDebug (false);
        // Each its own coefficient cache: a position that holds attaches rows.
        wavetable::WavetableCoefficientCache fastCache, generalCache;
        ASSERT_TRUE (fastCache.prepareStorage() && generalCache.prepareStorage());
        fast->setCoefficientCache (&fastCache);
        general->setCoefficientCache (&generalCache);
        for (auto* v : {fast.get(), general.get()})
        {
            v->setLaneBackendForDebug (c.backend);
            start (*v, 196.0);
        }

        const auto both = [&] (auto&& change)
        {
            change (*fast);
            change (*general);
        };

        int sample = 0, movingSamples = 0, lastHeld = 0;
        const auto renderStretch = [&] (int samples, bool holds = false, bool pans = false, bool creeps = false)
        {
            const auto held = creeps ? lastHeld : sample;
            if (holds)
                lastHeld = sample;
            for (int i = 0; i < samples && !::testing::Test::HasFailure(); ++i, ++sample)
            {
                // A slow sweep over many frame pairs, with hostile values now
                // and then; a creeping position moves too little for its ramp
                // to step and jumps to each new target.
                auto position = 0.5f + 0.49f * (float)std::sin (0.0007 * (holds || creeps ? held : sample));
                if (creeps)
                    position += 2.0e-7f * (float)i;
                if (sample % 997 == 5)
                    position = std::numeric_limits<float>::quiet_NaN();
                else if (sample % 997 == 9)
                    position = 1.5f;
                else if (sample % 997 == 13)
                    position = -std::numeric_limits<float>::infinity();
                const auto offset = c.phaseOffset ? 0.3 * std::sin (0.01 * sample) : 0.0;
                both ([&] (VcoOscillator& v)
                      {
                          v.setWavePositionTarget (position);
                          v.setPhaseOffsetCycles (offset);
                          if (pans) // as a route to the pan moves it
                              v.setPanTarget (std::sin (0.003f * (float)sample));
                      });

                float tapA = 0.0f, tapB = 0.0f;
                const auto x = fast->getNextStereoSampleInternal<true> (&tapA);
                const auto y = general->getNextStereoSampleInternal<true> (&tapB);
                movingSamples += fast->isMovingPositionReady() ? 1 : 0;
                ASSERT_TRUE (sameBits (x, y) && std::bit_cast<std::uint32_t> (tapA) == std::bit_cast<std::uint32_t> (tapB))
                    << label << " at sample " << sample << ": " << x.left << " " << y.left;
            }
            EXPECT_EQ (fast->getProgressState(), general->getProgressState()) << label << " at sample " << sample;
        };

        renderStretch (4096);
        renderStretch (3000, true);
        // From rest, a position creeping on from where it was held: each
        // change is a jump, and the state must be taken at the first.
        const auto movingBeforeCreep = movingSamples;
        renderStretch (2000, false, false, true);
        EXPECT_GT (movingSamples - movingBeforeCreep, 1900) << label;
        renderStretch (1);
        both ([] (VcoOscillator& v) { v.setPitchStateRamped (247.0, 0.0, 600); });
        renderStretch (1);
        renderStretch (900);
        both ([] (VcoOscillator& v) { v.setPanTarget (-0.6f); });
        renderStretch (1);
        renderStretch (700);
        const auto changeBoth = [&] (auto&& change)
        {
            both ([&] (VcoOscillator& v)
                  {
                      auto q = v.getParameters();
                      change (q);
                      v.setParameters (q);
                  });
        };
        changeBoth ([] (VcoParameters& q) { q.wavetableIndex = 7; });
        renderStretch (1200);
        changeBoth ([] (VcoParameters& q) { q.sampleSource = 2; });
        renderStretch (900);
        renderStretch (3000, true, true);
        renderStretch (1, false, true);
        changeBoth ([] (VcoParameters& q) { q.sampleSource = 0; });
        renderStretch (4096, false, true);

        // The state carried most of the run.
        EXPECT_GT (movingSamples, 14000) << label;
    }
}

// A route run's positions handed over in one call give the samples and the
// progress of handing them over sample by sample: one to eight lanes on each
// reader, a phase offset, drift, spans of 1 to 4,096 samples over a sweep
// that crosses frame pairs (and wraps the lanes' phases many times), hostile
// positions, a table crossfade and a glide that begin and end inside a
// span, positions that hold (the state settles inside a span), a sample
// played in the oscillator's place and a discrete bank.
TEST (VcoOscillator, WavePositionRunsEqualSingleSamples)
{
    struct Case
    {
        int lanes;
        float drift;
        bool phaseOffset;
        WavetableLaneBackend backend;
        double hz = 196.0; // 1,250 Hz: the band limit blends two levels
    };

    for (const auto c : {Case{1, 0.0f, false, WavetableLaneBackend::avx}, Case{1, 0.0f, true, WavetableLaneBackend::avx, 1250.0},
                         Case{3, 0.0f, false, WavetableLaneBackend::avx},
                         Case{4, 0.0f, true, WavetableLaneBackend::avx}, Case{3, 0.0f, false, WavetableLaneBackend::avx, 1250.0},
                         Case{4, 0.0f, true, WavetableLaneBackend::avx, 1250.0}, Case{4, 0.0f, false, WavetableLaneBackend::sse, 1250.0},
                         Case{2, 0.3f, true, WavetableLaneBackend::avx}, Case{8, 0.0f, false, WavetableLaneBackend::avx},
                         Case{5, 0.0f, false, WavetableLaneBackend::scalar}})
    {
        if (c.backend == WavetableLaneBackend::avx && !juce::SystemStats::hasAVX())
            continue;
        const auto label = ::testing::Message() << c.lanes << " lanes, drift " << c.drift << ", offset " << c.phaseOffset
                                                << ", backend " << (int)c.backend << ", " << c.hz << " Hz";
        auto p = vco (c.lanes, 12.0f, c.drift);
        p.unisonSpread = 0.7f;
        auto run = makeVco (48000.0, p);
        auto single = makeVco (48000.0, p);
        for (auto* v : {run.get(), single.get()})
        {
            v->setLaneBackendForDebug (c.backend);
            start (*v, c.hz);
            v->setPhaseOffsetCycles (c.phaseOffset ? 0.3 : 0.0);
        }

        int sample = 0;
        std::vector<float> positions (4096);
        std::vector<VcoStereoSample> out (4096);
        const auto renderSpans = [&] (std::initializer_list<int> lengths, bool holds = false)
        {
            for (const int length : lengths)
            {
                for (int i = 0; i < length; ++i)
                {
                    const auto t = holds ? 0 : sample + i;
                    auto position = 0.5f + 0.49f * (float)std::sin (0.0011 * t);
                    if (t % 997 == 5)
                        position = std::numeric_limits<float>::quiet_NaN();
                    else if (t % 997 == 9)
                        position = 1.5f;
                    positions[(std::size_t)i] = position;
                }

                run->renderWavePositionRun (positions.data(), out.data(), length);
                for (int i = 0; i < length; ++i, ++sample)
                {
                    single->setWavePositionTarget (positions[(std::size_t)i]);
                    const auto expected = render (*single);
                    ASSERT_TRUE (sameBits (out[(std::size_t)i], expected)) << label << ", span " << length << " sample " << i;
                }
                ASSERT_EQ (run->getProgressState(), single->getProgressState()) << label << ", span " << length;
                ASSERT_EQ (run->getCurrentWavePosition(), single->getCurrentWavePosition()) << label << ", span " << length;
            }
        };
        const auto changeBoth = [&] (auto&& change)
        {
            for (auto* v : {run.get(), single.get()})
            {
                auto q = v->getParameters();
                change (q);
                v->setParameters (q);
            }
        };

        renderSpans ({1, 4096, 64, 37, 1, 7});
        changeBoth ([] (VcoParameters& q) { q.wavetableIndex = 7; });
        renderSpans ({300, 4096});
        for (auto* v : {run.get(), single.get()})
            v->setPitchStateRamped (c.hz * 1.26, 0.0, 600);
        renderSpans ({64, 4096});
        renderSpans ({1, 2000, 64}, true);
        renderSpans ({4096});
        changeBoth ([] (VcoParameters& q) { q.sampleSource = 2; });
        renderSpans ({64, 1200});
        changeBoth ([] (VcoParameters& q) { q.sampleSource = 0; });
        renderSpans ({64, 1200});
        changeBoth ([] (VcoParameters& q) { q.discreteSource = 2; });
        renderSpans ({64, 1200});
    }
}

// A route run's positions and pans handed over in one call, mostly while a
// sample plays (its lanes' frames read after the chunk's steps, a stretch
// per set of read increments while a drift moves them): the samples and the
// state of handing them over one by one. The pans pass the clamp ends, leave
// them and turn NaN; between spans come a sample switch's fade, a stronger
// drift, a glide, a discrete bank, a table and a sample played to its end.
TEST (VcoOscillator, RouteRunsEqualSingleSamples)
{
    struct Case
    {
        int lanes;
        bool positions;
        bool pans;
        double hz;
        float drift = 0.02f; // above 0: the drift's updates move the read increments every 16th sample
        float blend = 1.0f;  // 0: the side lanes are too quiet to read
    };

    for (const auto c : {Case{1, false, true, 330.0}, Case{1, true, true, 700.0, 0.0f}, Case{3, false, true, 2100.0, 0.3f},
                         Case{4, true, false, 523.0, 0.02f, 0.0f}, Case{1, false, false, 1500.0, 0.0f}, Case{2, true, true, 196.0}})
    {
        const auto label = ::testing::Message() << c.lanes << " lanes, positions " << c.positions << ", pans " << c.pans << ", "
                                                << c.hz << " Hz, drift " << c.drift << ", blend " << c.blend;
        auto p = vco (c.lanes, 12.0f, c.drift);
        p.unisonSpread = 0.7f;
        p.unisonBlend = c.blend;
        p.sampleSource = 3;
        auto run = makeVco (48000.0, p);
        auto single = makeVco (48000.0, p);
        for (auto* v : {run.get(), single.get()})
            start (*v, c.hz);

        int sample = 0;
        std::vector<float> positions (4096), pans (4096);
        std::vector<VcoStereoSample> out (4096);
        const auto renderSpans = [&] (std::initializer_list<int> lengths)
        {
            for (const int length : lengths)
            {
                for (int i = 0; i < length; ++i)
                {
                    const auto t = sample + i;
                    positions[(std::size_t)i] = 0.5f + 0.49f * (float)std::sin (0.0011 * t);
                    // A slow sweep past both ends (held at the clamp), a jump and a NaN now and then.
                    auto pan = 1.3f * (float)std::sin (0.004 * t);
                    if (t % 501 == 7)
                        pan = std::numeric_limits<float>::quiet_NaN();
                    else if (t % 501 == 9)
                        pan = -1.0f;
                    pans[(std::size_t)i] = pan;
                }

                run->renderRouteRun (c.positions ? positions.data() : nullptr, c.pans ? pans.data() : nullptr, out.data(), length);
                for (int i = 0; i < length; ++i, ++sample)
                {
                    if (c.positions)
                        single->setWavePositionTarget (positions[(std::size_t)i]);
                    if (c.pans)
                        single->setPanTarget (pans[(std::size_t)i]);
                    const auto expected = render (*single);
                    ASSERT_TRUE (sameBits (out[(std::size_t)i], expected)) << label << ", span " << length << " sample " << i;
                }
                ASSERT_EQ (run->getProgressState(), single->getProgressState()) << label << ", span " << length;
                ASSERT_EQ (run->getPanGainLeft(), single->getPanGainLeft()) << label << ", span " << length;
                ASSERT_EQ (run->getCurrentWavePosition(), single->getCurrentWavePosition()) << label << ", span " << length;
            }
        };
        const auto changeBoth = [&] (auto&& change)
        {
            for (auto* v : {run.get(), single.get()})
            {
                auto q = v->getParameters();
                change (q);
                v->setParameters (q);
            }
        };

        renderSpans ({1, 4096, 64, 37, 1, 7, 4096});
        changeBoth ([] (VcoParameters& q) { q.sampleSource = 5; });
        renderSpans ({300, 4096});
        changeBoth ([] (VcoParameters& q) { q.drift = 0.4f; });
        renderSpans ({64, 700});
        changeBoth ([&] (VcoParameters& q) { q.drift = c.drift; });
        for (auto* v : {run.get(), single.get()})
            v->setPitchStateRamped (c.hz * 1.26, 0.0, 600);
        renderSpans ({64, 4096});
        changeBoth ([] (VcoParameters& q) { q.discreteSource = 2; });
        renderSpans ({64, 1200});
        changeBoth ([] (VcoParameters& q) { q.sampleSource = 0; });
        renderSpans ({64, 1200});
        // Long enough for the sample to end under the chunks.
        changeBoth ([] (VcoParameters& q) { q.sampleSource = 1; q.discreteSource = 0; });
        for (int k = 0; k < 12; ++k)
            renderSpans ({4096});
    }
}

// Voices whose pans one source moves alike share their pan ramps' runs
// through the engine's entries: a voice that follows takes a kept run only
// when its ramp holds the same bits. The follower starts where the leader
// does; the other one from another base pan, so the same route pans ramp
// from elsewhere and must be worked out anew. Each renders what it would
// render alone, sample by sample.
TEST (VcoOscillator, SharedPanRampRunsEqualSingleSamples)
{
    SharedPanGainCache shared;
    shared.prepare (512);

    struct Player
    {
        std::unique_ptr<VcoOscillator> run, single;
    };
    std::vector<Player> players;
    for (const auto basePan : {0.0f, 0.0f, 0.6f})
    {
        auto p = vco (2, 12.0f, 0.0f);
        p.unisonSpread = 0.7f;
        p.sampleSource = 3;
        p.pan = basePan;
        players.push_back ({makeVco (48000.0, p), makeVco (48000.0, p)});
        for (auto* v : {players.back().run.get(), players.back().single.get()})
            start (*v, 330.0);
    }

    std::vector<float> pans (512);
    std::vector<VcoStereoSample> out (512);
    for (int block = 0; block < 6; ++block)
    {
        for (int i = 0; i < 512; ++i)
        {
            // A sweep, a held stretch, a jump and a NaN.
            const auto t = block * 512 + i;
            auto pan = (t / 300) % 3 == 1 ? 0.25f : 0.9f * (float)std::sin (0.003 * t);
            if (t % 701 == 5)
                pan = std::numeric_limits<float>::quiet_NaN();
            else if (t % 701 == 9)
                pan = -1.0f;
            pans[(std::size_t)i] = pan;
        }

        for (std::size_t v = 0; v < players.size(); ++v)
        {
            const auto label = ::testing::Message() << "voice " << v << ", block " << block;
            // Route runs of uneven length, at the indices the voices share.
            for (int index = 0; index < 512;)
            {
                const auto length = std::min (index % 3 == 0 ? 64 : 37, 512 - index);
                players[v].run->renderRouteRun (nullptr, pans.data() + index, out.data() + index, length, shared.stretch (0, index));
                index += length;
            }
            for (int i = 0; i < 512; ++i)
            {
                players[v].single->setPanTarget (pans[(std::size_t)i]);
                ASSERT_TRUE (sameBits (out[(std::size_t)i], render (*players[v].single))) << label << ", sample " << i;
            }
            ASSERT_EQ (players[v].run->getProgressState(), players[v].single->getProgressState()) << label;
            ASSERT_EQ (players[v].run->getPanGainLeft(), players[v].single->getPanGainLeft()) << label;
            ASSERT_EQ (players[v].run->getParameters().pan, players[v].single->getParameters().pan) << label;
        }
    }
    EXPECT_GT (shared.stretch (0, 0).rampRuns->length, 0);
}

// Unison lanes at rest on a table while the voice re-aims the pitch every
// fourth sample (a vibrato route): each sample takes the static lanes' short
// way and gives the samples, taps and progress of the full way, with drift,
// phase offsets, each reader, coefficient rows, bad pitches, a band-limit
// change, and the settings that must leave it (position, discrete source,
// sample, table, unison) in stretches of 1 and 4,096 samples.
TEST (VcoOscillator, StaticTableStepsEqualTheFullWay)
{
    struct Case
    {
        int lanes;
        float drift;
        bool phaseOffset;
        WavetableLaneBackend backend;
    };

    for (const auto c : {Case{2, 0.0f, false, WavetableLaneBackend::sse}, Case{3, 0.3f, true, WavetableLaneBackend::avx},
                         Case{5, 0.0f, false, WavetableLaneBackend::avx}, Case{5, 0.2f, false, WavetableLaneBackend::scalar},
                         Case{8, 0.0f, true, WavetableLaneBackend::avx}})
    {
        const auto label = ::testing::Message() << c.lanes << " lanes, drift " << c.drift << ", offset " << c.phaseOffset;
        auto p = vco (c.lanes, 18.0f, c.drift);
        p.unisonSpread = 0.9f;
        auto shortWay = makeVco (48000.0, p);
        auto fullWay = makeVco (48000.0, p);
        fullWay->setStaticTableStepsEnabledForDebug (false);
        wavetable::WavetableCoefficientCache shortCache, fullCache;
        ASSERT_TRUE (shortCache.prepareStorage() && fullCache.prepareStorage());
        shortWay->setCoefficientCache (&shortCache);
        fullWay->setCoefficientCache (&fullCache);
        for (auto* v : {shortWay.get(), fullWay.get()})
        {
            v->setLaneBackendForDebug (c.backend);
            start (*v, 220.0);
        }

        const auto both = [&] (auto&& change)
        {
            change (*shortWay);
            change (*fullWay);
        };
        const auto changeBoth = [&] (auto&& change)
        {
            both ([&] (VcoOscillator& v)
                  {
                      auto q = v.getParameters();
                      change (q);
                      v.setParameters (q);
                  });
        };

        int sample = 0, shortSamples = 0;
        const auto renderStretch = [&] (int samples, double hz = 220.0)
        {
            for (int i = 0; i < samples && !::testing::Test::HasFailure(); ++i, ++sample)
            {
                if (sample % 4 == 0)
                {
                    // A vibrato of a few cents; now and then a pitch far out of range or next to nothing.
                    auto f = hz * std::pow (2.0, 0.004 * std::sin (0.002 * sample));
                    if (sample % 1004 == 400)
                        f = 1.0e9;
                    else if (sample % 1004 == 800)
                        f = 1.0e-3;
                    both ([&] (VcoOscillator& v) { v.setPitchStateRamped (f, 0.0, 4); });
                }
                const auto offset = c.phaseOffset ? 0.3 * std::sin (0.01 * sample) : 0.0;
                both ([&] (VcoOscillator& v) { v.setPhaseOffsetCycles (offset); });

                shortSamples += shortWay->takesStaticTableSteps() ? 1 : 0;
                float tapA = 0.0f, tapB = 0.0f;
                const auto x = shortWay->getNextStereoSampleInternal<true> (&tapA);
                const auto y = fullWay->getNextStereoSampleInternal<true> (&tapB);
                ASSERT_TRUE (sameBits (x, y) && std::bit_cast<std::uint32_t> (tapA) == std::bit_cast<std::uint32_t> (tapB))
                    << label << " at sample " << sample << ": " << x.left << " " << y.left;
            }
            EXPECT_EQ (shortWay->getProgressState(), fullWay->getProgressState()) << label << " at sample " << sample;
        };

        renderStretch (4096);
        const auto shortBefore = shortSamples;
        renderStretch (1);
        renderStretch (3000, 1500.0); // another band limit: the prepared read is dropped and built again
        EXPECT_GT (shortSamples - shortBefore, 2900) << label;
        both ([] (VcoOscillator& v) { v.setWavePositionTarget (0.8f); });
        renderStretch (1500);
        changeBoth ([] (VcoParameters& q) { q.discreteSource = 2; });
        renderStretch (1500);
        changeBoth ([] (VcoParameters& q) { q.discreteSource = 0; });
        renderStretch (1500);
        changeBoth ([] (VcoParameters& q) { q.sampleSource = 3; });
        renderStretch (1200);
        changeBoth ([] (VcoParameters& q) { q.sampleSource = 0; });
        renderStretch (1200);
        changeBoth ([] (VcoParameters& q) { q.wavetableIndex = 9; });
        renderStretch (1200);
        both ([] (VcoOscillator& v) { v.setUnisonCharacter (30.0f, 0.4f, 0.0f); });
        renderStretch (4096);

        // The short way carried every stretch it could.
        EXPECT_GT (shortSamples, 10000) << label;
    }
}

TEST (VcoOscillator, SettledSilentAdvanceOfABlockEqualsSingleSteps)
{
    for (const float drift : {0.0f, 0.8f})
    {
        auto block = makeVco (48000.0, vco (1, 0.0f, drift));
        auto single = makeVco (48000.0, vco (1, 0.0f, drift));
        auto general = makeVco (48000.0, vco (1, 0.0f, drift));
        general->setSettledMonoEnabledForDebug (false);

        for (auto* v : {block.get(), single.get(), general.get()})
        {
            start (*v, 440.0);
            for (int i = 0; i < 37; ++i)
                render (*v);
        }

        ASSERT_TRUE (block->prepareSettledMonoAdvanceWithoutOutput());
        ASSERT_TRUE (single->prepareSettledMonoAdvanceWithoutOutput());
        ASSERT_FALSE (general->prepareSettledMonoAdvanceWithoutOutput());

        for (int round = 0; round < 5; ++round)
        {
            block->advancePreparedSettledMonoWithoutOutput (64);
            for (int i = 0; i < 64; ++i)
            {
                single->advancePreparedSettledMonoWithoutOutput();
                general->advanceWithoutOutput();
            }

            EXPECT_EQ (block->getProgressState(), single->getProgressState()) << drift << " " << round;
            EXPECT_EQ (block->getProgressState(), general->getProgressState()) << drift << " " << round;
        }
    }
}

// A silent VCO stepped a stretch at a time, against single steps, while its
// pitch is handed over every fourth sample as the voice does: one lane held
// still (the settled short way) and gliding, drifting, five unison lanes,
// a pitch of 0 Hz (nothing moves); stretches of 1 to 64 samples.
TEST (VcoOscillator, SilentStepRunsEqualSingleSteps)
{
    struct Case
    {
        const char* label;
        int lanes;
        float drift;
        double glideTo; // 0: the pitch holds still
    };
    for (const auto& c : {Case{"settled", 1, 0.0f, 0.0}, Case{"gliding", 1, 0.0f, 620.0}, Case{"drifting", 1, 0.6f, 0.0},
                          Case{"unison", 5, 0.0f, 620.0}, Case{"0 Hz", 1, 0.0f, -1.0}})
    {
        SCOPED_TRACE (c.label);
        auto run = makeVco (48000.0, vco (c.lanes, 14.0f, c.drift));
        auto single = makeVco (48000.0, vco (c.lanes, 14.0f, c.drift));
        for (auto* v : {run.get(), single.get()})
        {
            start (*v, 440.0);
            for (int i = 0; i < 37; ++i)
                render (*v);
        }

        int s = 0;
        for (const int length : {1, 4, 3, 4, 64, 4, 4, 2, 4, 17})
        {
            if (s % 4 == 0 && c.glideTo != 0.0)
            {
                const auto hz = c.glideTo < 0.0 ? 0.0 : 440.0 + (c.glideTo - 440.0) * s / 128.0;
                run->setPitchStateRamped (hz, 0.0, 4);
                single->setPitchStateRamped (hz, 0.0, 4);
            }
            run->advanceWithoutOutputRun (length);
            for (int i = 0; i < length; ++i)
                single->advanceWithoutOutput();
            ASSERT_EQ (run->getProgressState(), single->getProgressState()) << "stretch " << length << " at " << s;
            s += length;
        }
        for (int i = 0; i < 64; ++i)
            ASSERT_TRUE (sameBits (render (*run), render (*single))) << i;
    }
}

// The runs the voice renders ahead (settled mono, static unison lanes) give
// the samples and the progress of single calls: lane counts 1 to 8, the
// scalar, SSE and AVX lane readers and the scalar per-lane read, a phase
// offset, runs of 1 sample to past the run's chunk, one lane on a discrete
// bank. A drifting VCO, or one still gliding, refuses the run.
TEST (VcoOscillator, RunsRenderedAheadEqualSingleSamples)
{
    for (const int lanes : {1, 2, 3, 8, -1})
        for (const auto backend : {WavetableLaneBackend::scalar, WavetableLaneBackend::sse, WavetableLaneBackend::avx})
            for (const bool batchReads : {true, false})
                for (const double offset : {0.0, 0.3})
                {
                    if (backend == WavetableLaneBackend::avx && !juce::SystemStats::hasAVX())
                        continue;
                    SCOPED_TRACE (testing::Message() << lanes << " lanes, backend " << (int)backend << ", batch " << batchReads << ", offset " << offset);
                    auto p = vco (std::abs (lanes), 14.0f);
                    p.discreteSource = lanes < 0 ? 2 : 0; // -1: one lane, discrete
                    auto run = makeVco (48000.0, p);
                    auto single = makeVco (48000.0, p);
                    for (auto* v : {run.get(), single.get()})
                    {
                        v->setLaneBackendForDebug (backend);
                        v->setBatchLaneReadsEnabledForDebug (batchReads);
                        start (*v, 330.0);
                        v->setPhaseOffsetCycles (offset);
                        for (int i = 0; i < 300; ++i)
                            render (*v);
                    }

                    const auto ready = lanes <= 1 ? run->canRenderSettledMonoRun() : run->canRenderStaticLanesRun();
                    ASSERT_TRUE (ready);
                    std::array<VcoStereoSample, 200> out;
                    for (const int length : {1, 37, 64, 65, 200})
                    {
                        if (lanes <= 1)
                            run->renderSettledMonoRun (out.data(), length);
                        else
                            run->renderStaticLanesRun (out.data(), length);
                        for (int i = 0; i < length; ++i)
                        {
                            const auto expected = render (*single);
                            ASSERT_TRUE (sameBits (out[(std::size_t)i], expected)) << "run " << length << " sample " << i;
                        }
                        ASSERT_EQ (run->getProgressState(), single->getProgressState()) << "run " << length;
                    }
                }

    auto drifting = makeVco (48000.0, vco (3, 14.0f, 0.3f));
    auto gliding = makeVco (48000.0, vco (3, 14.0f));
    for (auto* v : {drifting.get(), gliding.get()})
    {
        start (*v, 330.0);
        for (int i = 0; i < 300; ++i)
            render (*v);
    }
    EXPECT_FALSE (drifting->canRenderStaticLanesRun());
    EXPECT_TRUE (gliding->canRenderStaticLanesRun());
    gliding->setPitchStateRamped (440.0, 0.0, 200);
    EXPECT_FALSE (gliding->canRenderStaticLanesRun());
}

// As the engine plays them: the reads come from the shared coefficient
// cache's rows, over notes whose band limit blends two levels and notes at the
// clamp ends of the pitch (the lanes then stand at the Nyquist frequency),
// and a phase offset that is not finite reads as none. One lane takes the
// settled run, more the unison run.
TEST (VcoOscillator, UnisonRunsOnCachedRowsEqualSingleSamples)
{
    wavetable::WavetableCoefficientCache cache;
    ASSERT_TRUE (cache.prepareStorage());
    int rowRuns = 0, blendedRuns = 0;

    for (const int lanes : {1, 5, 8})
        for (const double hz : {41.0, 330.0, 1250.0, 30000.0})
            for (const double offset : {0.0, -1.7, std::numeric_limits<double>::quiet_NaN()})
            {
                SCOPED_TRACE (testing::Message() << lanes << " lanes, " << hz << " Hz, offset " << offset);
                auto run = makeVco (48000.0, vco (lanes, 23.0f));
                auto single = makeVco (48000.0, vco (lanes, 23.0f));
                for (auto* v : {run.get(), single.get()})
                {
                    v->setCoefficientCache (&cache);
                    start (*v, hz);
                    v->setPhaseOffsetCycles (offset);
                    for (int i = 0; i < 700; ++i)
                        render (*v);
                }

                ASSERT_TRUE (lanes == 1 ? run->canRenderSettledMonoRun() : run->canRenderStaticLanesRun());
                const auto& read = run->getWavetableOscillator().prepareReadReference (run->getParameters().wavePosition);
                rowRuns += read.current.level.coefficients != nullptr ? 1 : 0;
                blendedRuns += read.current.nextLevel.coefficients != nullptr && read.current.levelBlend > 0.0f ? 1 : 0;

                std::array<VcoStereoSample, 333> out;
                for (const int length : {1, 333, 70})
                {
                    if (lanes == 1)
                        run->renderSettledMonoRun (out.data(), length);
                    else
                        run->renderStaticLanesRun (out.data(), length);
                    for (int i = 0; i < length; ++i)
                    {
                        const auto expected = render (*single);
                        ASSERT_TRUE (sameBits (out[(std::size_t)i], expected)) << "run " << length << " sample " << i;
                        ASSERT_TRUE (std::isfinite (expected.left) && std::isfinite (expected.right));
                    }
                    ASSERT_EQ (run->getProgressState(), single->getProgressState()) << "run " << length;
                }
            }

    EXPECT_GT (rowRuns, 18);
    EXPECT_GT (blendedRuns, 3);
}

// The static lanes read in runs while the pitch ramps, against single
// samples: the pitch handed over every fourth sample as the voice does (a
// vibrato sweeping octaves, so the band limit changes level and blend and
// the prepared read is rebuilt, its cache rows owed and then attached), a
// long glide across stretches, pitches that are not finite, lane counts 2 to
// 8 on and off the cache, a phase offset, stretches of 1 to 4,096 samples.
// Eight-lane reads (5 to 8 lanes) with AVX run with the lanes in registers
// and the ramp stepped there; 4 lanes and the SSE lanes read sample by
// sample. A drifting VCO takes every sample on its own.
TEST (VcoOscillator, StaticTableRunsUnderAMovingPitchEqualSingleSamples)
{
    wavetable::WavetableCoefficientCache cache;
    ASSERT_TRUE (cache.prepareStorage());
    const auto nan = std::numeric_limits<double>::quiet_NaN();
    int runSamples = 0;

    const std::pair<int, WavetableLaneBackend> laneCases[]{
        {2, WavetableLaneBackend::sse}, {4, WavetableLaneBackend::avx}, {5, WavetableLaneBackend::avx},
        {8, WavetableLaneBackend::avx}, {8, WavetableLaneBackend::sse}};
    for (const auto& [lanes, backend] : laneCases)
        for (const bool cached : {true, false})
            for (const double offset : {0.0, 0.3})
            {
                SCOPED_TRACE (testing::Message() << lanes << " lanes, backend " << (int)backend << ", cache " << cached << ", offset " << offset);
                auto run = makeVco (48000.0, vco (lanes, 17.0f));
                auto single = makeVco (48000.0, vco (lanes, 17.0f));
                for (auto* v : {run.get(), single.get()})
                {
                    v->setLaneBackendForDebug (backend);
                    if (cached)
                        v->setCoefficientCache (&cache);
                    start (*v, 220.0);
                    v->setPhaseOffsetCycles (offset);
                    for (int i = 0; i < 300; ++i)
                        render (*v);
                }

                std::array<VcoStereoSample, 4096> out;
                const auto stretch = [&] (int length)
                {
                    if (run->canRenderStaticTableRun())
                        runSamples += length;
                    run->renderStaticTableRun (out.data(), length);
                    for (int i = 0; i < length; ++i)
                    {
                        const auto expected = render (*single);
                        ASSERT_TRUE (sameBits (out[(std::size_t)i], expected)) << "stretch " << length << " sample " << i;
                    }
                    ASSERT_EQ (run->getProgressState(), single->getProgressState()) << "stretch " << length;
                };
                const auto pitch = [&] (double hz, double semitones, int samples)
                {
                    run->setPitchStateRamped (hz, semitones, samples);
                    single->setPitchStateRamped (hz, semitones, samples);
                };

                // A vibrato of ±30 semitones at 6 Hz, handed over every fourth
                // sample, under a unison mix that changes now and then: side
                // lanes silent, back, and at other gains.
                for (int s = 0; s < 6000; s += 4)
                {
                    if (s % 1000 == 500)
                    {
                        auto p = vco (lanes, 17.0f);
                        p.unisonBlend = (s / 1000) % 3 == 0 ? 0.0f : 0.3f * (float)(s / 1000);
                        p.unisonSpread = 0.2f * (float)(s / 1000);
                        run->setParameters (p);
                        single->setParameters (p);
                    }
                    pitch (220.0, 30.0 * std::sin (2.0 * std::numbers::pi * 6.0 * s / 48000.0), 4);
                    stretch (s % 700 == 0 ? 1 : 4);
                    if (s % 700 == 0)
                        stretch (3);
                }
                // A glide over many stretches and into a long one, then pitches that are not finite.
                pitch (1800.0, 12.0, 3000);
                for (int s = 0; s < 2000; s += 4)
                    stretch (4);
                stretch (4096);
                // A ramp to 0 Hz in two steps lands on 0 exactly: the samples after it are silent.
                pitch (nan, 0.0, 2);
                stretch (6);
                pitch (330.0, nan, 4);
                stretch (4);
            }

    EXPECT_GT (runSamples, 100000);

    // A drifting VCO takes no run: its samples all the same.
    auto run = makeVco (48000.0, vco (5, 17.0f, 0.3f));
    auto single = makeVco (48000.0, vco (5, 17.0f, 0.3f));
    for (auto* v : {run.get(), single.get()})
    {
        start (*v, 220.0);
        for (int i = 0; i < 300; ++i)
            render (*v);
        v->setPitchStateRamped (300.0, 1.0, 4);
    }
    EXPECT_FALSE (run->canRenderStaticTableRun());
    std::array<VcoStereoSample, 64> out;
    run->renderStaticTableRun (out.data(), 64);
    for (const auto& o : out)
        ASSERT_TRUE (sameBits (o, render (*single)));
    EXPECT_EQ (run->getProgressState(), single->getProgressState());
}

// A pitch update that moves the table's level blend alone keeps the
// prepared read: every sample and every step must be what a VCO that
// prepares its read again gives, bit for bit. A slow vibrato through many
// blend zones and level changes, handed over every fourth sample as a
// ramp, one lane, unison lanes, drift, a glide and pitches not finite.
TEST (VcoOscillator, LevelBlendMovesGiveTheSamplesOfReadsPreparedAgain)
{
    wavetable::WavetableCoefficientCache movedCache, rebuiltCache;
    ASSERT_TRUE (movedCache.prepareStorage() && rebuiltCache.prepareStorage());
    const auto nan = std::numeric_limits<double>::quiet_NaN();

    for (auto p : {vco (1), vco (5, 17.0f), vco (8, 30.0f, 0.4f)})
    {
        SCOPED_TRACE (testing::Message() << p.unisonVoices << " lanes, drift " << p.drift);
        p.wavetableIndex = 11; // frames that differ: rows read a rounding apart from direct reads
        p.wavePosition = 0.37f;
        auto moved = makeVco (48000.0, p);
        auto rebuilt = makeVco (48000.0, p);
        rebuilt->setLevelBlendMovesEnabledForDebug (false);
        moved->setCoefficientCache (&movedCache);
        rebuilt->setCoefficientCache (&rebuiltCache);
        for (auto* v : {moved.get(), rebuilt.get()})
            start (*v, 300.0);

        std::array<VcoStereoSample, 4> out;
        const auto stretch = [&] (int length)
        {
            if (moved->canRenderStaticTableRun())
                moved->renderStaticTableRun (out.data(), length);
            else
                for (int i = 0; i < length; ++i)
                    out[(std::size_t)i] = render (*moved);
            for (int i = 0; i < length; ++i)
                ASSERT_TRUE (sameBits (out[(std::size_t)i], render (*rebuilt))) << "sample " << i;
            ASSERT_EQ (moved->getProgressState(), rebuilt->getProgressState());
            // The rows attach at the same sample (where they read the same bits as direct reads, only this shows).
            const auto rows = [] (const VcoOscillator& v)
            {
                const auto& table = v.getWavetableOscillator();
                const auto& read = table.getUnchangedPreparedRead().current;
                return std::array<bool, 3>{read.level.coefficients != nullptr, read.nextLevel.coefficients != nullptr, table.isPreblendComplete()};
            };
            ASSERT_EQ (rows (*moved), rows (*rebuilt));
        };
        const auto pitch = [&] (double hz, double semitones, int samples)
        {
            moved->setPitchStateRamped (hz, semitones, samples);
            rebuilt->setPitchStateRamped (hz, semitones, samples);
        };

        int holds = 0;
        for (int s = 0, lastHold = 0; s < 96000; s += 4)
        {
            SCOPED_TRACE (s);
            const auto before = moved->getWavetableOscillator().getCurrentView();
            pitch (300.0, 20.0 * std::sin (2.0 * std::numbers::pi * 0.7 * s / 48000.0), 4);
            stretch (4);
            // Now and then the pitch holds after it moved a blend, long enough to attach rows.
            const auto& view = moved->getWavetableOscillator().getCurrentView();
            if (view.levelBlend > 0.0f && before.levelBlend > 0.0f && view.samples == before.samples && s - lastHold > 3000)
            {
                for (int k = 0; k < 2800; ++k)
                    stretch (1);
                lastHold = s;
                ++holds;
            }
        }
        EXPECT_GT (holds, 5);
        pitch (1800.0, 1.0, 6000);
        for (int s = 0; s < 7000; s += 4)
            stretch (4);
        pitch (nan, 0.0, 4);
        stretch (4);
        pitch (300.0, nan, 4);
        for (int s = 0; s < 400; s += 4)
            stretch (4);
    }
}

TEST (VcoOscillator, DiscreteSourceSwitchesAtOnceWhenIdleAndRampsWhilePlaying)
{
    auto p = vco (1);
    auto idle = makeVco (48000.0, p);
    p.discreteSource = 1;
    p.wavePosition = 1.0f;
    idle->setParameters (p);
    EXPECT_EQ (idle->getCurrentWavePosition(), 1.0f);
    EXPECT_EQ (idle->getDiscreteOscillator().getBankId(), 0);
    EXPECT_EQ (idle->getDiscreteOscillator().getSelection(), 3);

    // Idle: the source is already the bank; playing, the wavetable fades over 15 ms.
    auto reference = makeVco (48000.0, p);
    start (*idle, 200.0);
    start (*reference, 200.0);
    for (int i = 0; i < 100; ++i)
        ASSERT_TRUE (sameBits (render (*idle), render (*reference)));

    auto playing = makeVco (48000.0, vco (1));
    auto discrete = makeVco (48000.0, p);
    start (*playing, 200.0);
    start (*discrete, 200.0);
    playing->setParameters (p);
    int differing = 0;
    for (int i = 0; i < 720; ++i)
        differing += sameBits (render (*playing), render (*discrete)) ? 0 : 1;
    EXPECT_GT (differing, 600) << "the wavetable fades out over 15 ms";
    for (int i = 0; i < 100; ++i)
        EXPECT_TRUE (sameBits (render (*playing), render (*discrete))) << i;
}

TEST (VcoOscillator, UserWavetableOverridesDiscreteAndSampleSources)
{
    std::vector<float> cycle (64);
    for (std::size_t n = 0; n < cycle.size(); ++n)
        cycle[n] = 0.8f * (float)std::sin (2.0 * std::numbers::pi * (double)n / 64.0);
    wavetable::authoring::Document document;
    ASSERT_TRUE (wavetable::authoring::Document::fromFrames ("Sine", 64, cycle, wavetable::authoring::SourceKind::newTable, {},
                                                             document)
                     .wasOk());
    std::shared_ptr<const wavetable::UserWavetable> table;
    ASSERT_TRUE (wavetable::UserWavetable::compile (document, table).wasOk());

    auto p = vco (1);
    p.discreteSource = 2;
    p.sampleSource = 3;
    p.wavePosition = 0.3f;
    auto v = makeVco (48000.0, p);
    start (*v, 261.6255653005986);
    EXPECT_EQ (v->getProgressState().sampleIndex, 3);

    v->setUserWavetable (table.get());
    EXPECT_EQ (v->getProgressState().sampleIndex, 0);
    EXPECT_EQ (v->getCurrentWavePosition(), 0.3f);

    std::vector<float> out (9600);
    for (auto& x : out)
        x = render (*v).left;
    // A compiled table peaks at 0.94; one centred lane plays at unit gain.
    EXPECT_NEAR (toneAmplitude (out, 261.6255653005986 / 48000.0, 4800, 4800), 0.94, 0.01) << "the user sine plays";

    v->setUserWavetable (nullptr); // back to the sources: the sample fades in
    EXPECT_EQ (v->getProgressState().sampleIndex, 3);
    EXPECT_EQ (v->getProgressState().sampleFadeRemaining, 480);
}

TEST (VcoOscillator, FinishingAUserTableTransitionReleasesTheTableItFadedFrom)
{
    std::vector<float> cycle (64);
    for (std::size_t n = 0; n < cycle.size(); ++n)
        cycle[n] = 0.8f * (float)std::sin (2.0 * std::numbers::pi * (double)n / 64.0);
    wavetable::authoring::Document document;
    ASSERT_TRUE (wavetable::authoring::Document::fromFrames ("Sine", 64, cycle, wavetable::authoring::SourceKind::newTable, {},
                                                             document)
                     .wasOk());
    std::shared_ptr<const wavetable::UserWavetable> first, second;
    ASSERT_TRUE (wavetable::UserWavetable::compile (document, first).wasOk());
    ASSERT_TRUE (wavetable::UserWavetable::compile (document, second).wasOk());

    auto v = makeVco (48000.0, vco (1));
    start (*v, 220.0);
    v->setUserWavetable (first.get());
    for (int i = 0; i < 1000; ++i)
        render (*v);
    ASSERT_FALSE (v->getWavetableOscillator().hasPreviousUserWavetable());

    v->setUserWavetable (second.get());
    render (*v);
    ASSERT_TRUE (v->getWavetableOscillator().hasPreviousUserWavetable()) << "a fade from the first table runs";

    v->finishUserWavetableTransition();
    EXPECT_FALSE (v->getWavetableOscillator().hasPreviousUserWavetable()) << "the first table may now be freed";
    first.reset();
    for (int i = 0; i < 200; ++i)
    {
        const auto frame = render (*v);
        ASSERT_TRUE (std::isfinite (frame.left) && std::isfinite (frame.right));
    }
    v->finishUserWavetableTransition(); // nothing held: nothing happens
    EXPECT_FALSE (v->getWavetableOscillator().hasPreviousUserWavetable());
}

TEST (VcoOscillator, BadInputNeverReachesAPhaseOrATable)
{
    constexpr auto nan = std::numeric_limits<float>::quiet_NaN();
    constexpr auto inf = std::numeric_limits<float>::infinity();

    auto v = std::make_unique<VcoOscillator>();
    v->setWavetableBank (&tables());
    v->prepare (std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ (v->getSampleRate(), 44100.0);
    v->prepare (-5.0);
    EXPECT_EQ (v->getSampleRate(), 44100.0);

    VcoParameters p;
    p.wavetableIndex = 1000;
    p.discreteSource = -4;
    p.wavePosition = nan;
    p.coarseSemitones = inf;
    p.fineCents = -inf;
    p.pan = nan;
    p.phaseDegrees = nan;
    p.drift = nan;
    p.tuningOffsetCents = 1e30f;
    p.unisonVoices = std::numeric_limits<std::int32_t>::min();
    p.unisonDetuneCents = nan;
    p.unisonSpread = -inf;
    p.unisonBlend = nan;
    p.sampleSource = 99;
    v->setParameters (p);
    EXPECT_EQ (v->getParameters().wavetableIndex, 24);
    EXPECT_EQ (v->getParameters().discreteSource, 0);
    EXPECT_EQ (v->getParameters().unisonVoices, 1);
    EXPECT_EQ (v->getParameters().sampleSource, 6);
    EXPECT_EQ (v->getParameters().tuningOffsetCents, 100.0f);

    juce::Random random (5);
    for (const double hz : {-1.0, 0.0, (double)nan, (double)inf})
    {
        v->startNote (hz, 0.0, random);
        EXPECT_EQ (v->getNoteFrequencyHz(), 0.0);
        EXPECT_EQ (render (*v).left, 0.0f);
    }

    p.sampleSource = 0;
    p.unisonVoices = 8;
    v->setParameters (p);
    v->startNote (440.0, (double)nan, random);
    v->setPitchStateRamped (880.0, (double)inf, 100);
    v->setUnisonCharacter (nan, inf, -inf);
    v->setWavePositionTarget (nan);
    v->setPhaseOffsetCycles ((double)nan);
    EXPECT_EQ (v->getPhaseOffsetCycles(), 0.0);

    for (int i = 0; i < 4000; ++i)
    {
        if (i % 500 == 0)
            v->setPhaseOffsetCycles (i % 1000 == 0 ? (double)inf : 1e9);
        const auto s = render (*v);
        ASSERT_TRUE (std::isfinite (s.left) && std::isfinite (s.right)) << i;
    }

    for (const auto phase : v->getProgressState().lanePhase)
    {
        EXPECT_GE (phase, 0.0);
        EXPECT_LT (phase, 1.0);
    }
}

TEST (VcoOscillator, RenderingAndAdvancingAllocateAndLockNothing)
{
    auto v = makeVco (48000.0, vco (1, 0.0f, 0.3f));
    start (*v, 220.0);
    for (int i = 0; i < 64; ++i)
        render (*v);

    const marlume::test::ScopedAllocationCounter allocations;
    const marlume::test::ScopedLockCounter locks;
    juce::Random rng (3);
    float sum = 0.0f;

    for (int block = 0; block < 200; ++block)
    {
        auto p = vco (1 + rng.nextInt (8), 50.0f * rng.nextFloat(), rng.nextFloat());
        p.discreteSource = rng.nextInt (4) == 0 ? 1 + rng.nextInt (5) : 0;
        p.sampleSource = rng.nextInt (5) == 0 ? 1 + rng.nextInt (6) : 0;
        p.wavetableIndex = rng.nextInt (25);
        v->setParameters (p);
        v->setPitchStateRamped (50.0 + 2000.0 * rng.nextDouble(), 0.0, rng.nextInt (300));
        v->setWavePositionTarget (rng.nextFloat());
        v->setUnisonCharacter (50.0f * rng.nextFloat(), rng.nextFloat(), rng.nextFloat());
        if (block % 17 == 0)
        {
            v->startNote (100.0 + block, 0.0, rng);
        }

        for (int i = 0; i < 128; ++i)
        {
            float tap = 0.0f;
            sum += v->getNextStereoSampleInternal<true> (&tap).left + tap;
        }

        v->setDeferMipRefresh (true);
        if (v->prepareSettledMonoAdvanceWithoutOutput())
            v->advancePreparedSettledMonoWithoutOutput (64);
        else
            for (int i = 0; i < 64; ++i)
                v->advanceWithoutOutput();
    }

    EXPECT_EQ (allocations.getCount(), 0u);
    EXPECT_EQ (locks.getCount(), 0u);
    EXPECT_TRUE (std::isfinite (sum));
}
} // namespace marlume::synth::test
