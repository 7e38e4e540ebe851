#include "fx/effects/shimmer/ShimmerGranularPitchShifter.h"
#include "tests/fx/effects/EffectTestSupport.h"

#include <juce_dsp/juce_dsp.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

using namespace marlume;
using fx::ShimmerGranularPitchShifter;

namespace
{
constexpr double pi = 3.141592653589793;

struct Shifter
{
    fx::ShimmerGrainWindow window;
    ShimmerGranularPitchShifter shifter;

    Shifter (double rate, float shift, std::int64_t seed = 1234)
    {
        window.fill();
        shifter.prepare (rate, shift, seed, window);
    }

    /** A sine through the shifter; the left output. */
    std::vector<double> run (double hz, double rate, int samples)
    {
        std::vector<double> out ((size_t)samples);
        for (int i = 0; i < samples; ++i)
        {
            const auto x = 0.5f * (float)std::sin (2.0 * pi * hz * i / rate);
            float l, r;
            shifter.processFiniteSample (x, x, l, r);
            out[(size_t)i] = l;
        }
        return out;
    }
};

/** linearReadsEight at positions[0..7]: lefts in lanes[0..7], rights in lanes[8..15]. */
__attribute__ ((target ("avx"))) bool readEight (const fx::GranularPitchRingBuffer& ring, const float* positions, float* lanes)
{
    __m256 left, right;
    if (!ring.linearReadsEight (_mm256_loadu_ps (positions), left, right))
        return false;
    _mm256_storeu_ps (lanes, left);
    _mm256_storeu_ps (lanes + 8, right);
    return true;
}

/** Two pairs of shifters prepared alike (+12 semitones, seeds 11 and 29):
    one to run one way, its twin another. */
struct TwinPairs
{
    fx::ShimmerGrainWindow window;
    ShimmerGranularPitchShifter a, b, twinA, twinB;

    explicit TwinPairs (double rate)
    {
        window.fill();
        a.prepare (rate, 12.0f, 11, window);
        b.prepare (rate, 12.0f, 29, window);
        twinA.prepare (rate, 12.0f, 11, window);
        twinB.prepare (rate, 12.0f, 29, window);
    }
};
} // namespace

TEST (ShimmerGrainWindow, TwoGrainsHalfAPeriodApartSumToOne)
{
    fx::ShimmerGrainWindow window;
    window.fill();
    EXPECT_EQ (window.values[0], 0.0f);
    EXPECT_EQ (window.values[2048 - 1], 1.0f);
    EXPECT_EQ (window.values[4096], 0.0f);
    for (int i = 0; i <= 2048; ++i)
        ASSERT_NEAR (window.values[(size_t)i] + window.values[(size_t)i + 2048], 1.0f, 1.0e-6f) << i;
}

TEST (ShimmerGrainWindow, StretchesCoverTheFlatTopAndTheSilenceExactly)
{
    // Each stretch: both points of every table position in it equal its
    // value, a position just outside it does not, and it lies where the
    // window is flat (from 0.24 to the half) or silent (from 0.74 to the end).
    fx::ShimmerGrainWindow window;
    window.fill();
    const auto& v = window.values;
    const struct
    {
        fx::ShimmerGrainWindow::Stretch stretch;
        float value;
        double from, to;
    } cases[]{{window.wholeStretch, 1.0f, 0.24, 0.5}, {window.silentStretch, 0.0f, 0.74, 1.0}};
    for (const auto& c : cases)
    {
        const auto& s = c.stretch;
        ASSERT_LE (s.first, s.last) << c.value;
        for (int t = s.first; t <= s.last; ++t)
            ASSERT_TRUE (v[(size_t)t] == c.value && v[(size_t)t + 1] == c.value) << c.value << " at " << t;
        EXPECT_FALSE (s.first > 0 && v[(size_t)s.first - 1] == c.value) << c.value;
        EXPECT_FALSE (s.last + 2 < fx::ShimmerGrainWindow::points && v[(size_t)s.last + 2] == c.value) << c.value;
        EXPECT_NEAR (s.first / 4096.0, c.from, 1.0 / 4096.0) << c.value;
        EXPECT_NEAR ((s.last + 1) / 4096.0, c.to, 1.0 / 4096.0) << c.value;
        EXPECT_TRUE (s.holds (s.first, s.last));
        EXPECT_FALSE (s.holds (s.first - 1, s.last));
        EXPECT_FALSE (s.holds (s.first, s.last + 1));
    }
    // Unfilled, a window has no stretch.
    const fx::ShimmerGrainWindow empty;
    EXPECT_FALSE (empty.wholeStretch.holds (0, 0));
    EXPECT_FALSE (empty.silentStretch.holds (0, 0));
}

TEST (ShimmerGranularPitchShifter, NoShiftIsTheFilteredInputDelayedByTheBaseDelay)
{
    constexpr double rate = 48000.0;
    Shifter s (rate, 0.0f);
    EXPECT_EQ (s.shifter.getGrain (0).delaySamples, 5280.0);
    EXPECT_EQ (s.shifter.getGrain (1).delaySamples, 5280.0);

    // The reference: the same anti-alias pair (0.42 x rate, Q 0.5411961 and 1.306563) on the input.
    fx::ShimmerGranularPitchShifter::StereoLowPass reference[2];
    const float qs[2]{0.5411961f, 1.306563f};
    for (int k = 0; k < 2; ++k)
    {
        const auto c = juce::dsp::IIR::ArrayCoefficients<float>::makeLowPass (rate, (float)(0.42 * rate), qs[k]);
        reference[k].setCoefficients ({c[0], c[1], c[2], c[4], c[5]}, true);
    }

    constexpr int samples = 20000;
    std::vector<float> input ((size_t)samples), filtered ((size_t)samples), output ((size_t)samples);
    juce::Random random (5);
    for (int i = 0; i < samples; ++i)
    {
        input[(size_t)i] = random.nextFloat() * 2.0f - 1.0f;
        auto l = input[(size_t)i], r = -l;
        reference[0].process (l, r);
        reference[1].process (l, r);
        filtered[(size_t)i] = l;
        float outL, outR;
        s.shifter.processFiniteSample (input[(size_t)i], -input[(size_t)i], outL, outR);
        output[(size_t)i] = outL;
        ASSERT_NEAR (outR, -outL, 1.0e-6f);
    }

    // A delay of 5,280 read positions: the newest sample is one position back,
    // so the output at n is the filtered input at n - 5279.
    constexpr int lag = 5279;
    for (int i = 0; i < lag; ++i)
        ASSERT_EQ (output[(size_t)i], 0.0f) << i;
    for (int i = lag; i < samples; ++i)
        ASSERT_NEAR (output[(size_t)i], filtered[(size_t)(i - lag)], 2.0e-6f) << i;

    EXPECT_EQ (s.shifter.getGrain (0).delaySamples, 5280.0) << "no jitter without a shift";
    EXPECT_EQ (s.shifter.getSearchCount(), 0) << "no search without a shift";
}

TEST (ShimmerGranularPitchShifter, AnOctaveUpOrDownMovesA440HzSine)
{
    constexpr double rate = 48000.0;
    const std::pair<float, double> cases[]{{12.0f, 880.0}, {-12.0f, 220.0}, {7.0f, 440.0 * std::pow (2.0, 7.0 / 12.0)}};
    for (const auto& [shift, expected] : cases)
    {
        Shifter s (rate, shift);
        const auto out = s.run (440.0, rate, 48000);
        const std::vector<double> settled (out.begin() + 12000, out.end());
        const auto wanted = test::amplitudeAt (settled, expected, rate);
        const auto original = test::amplitudeAt (settled, 440.0, rate);
        EXPECT_GT (wanted, 0.35) << shift; // the input is 0.5
        if (std::abs (shift) == 12.0f)
        {
            EXPECT_GT (wanted, 10.0 * original) << shift << ": the shifted tone dominates (over 20 dB)";
        }
        for (const auto neighbour : {expected * 0.94, expected * 1.06})
            EXPECT_GT (wanted, 8.0 * test::amplitudeAt (settled, neighbour, rate)) << shift << " " << neighbour;
        EXPECT_GT (s.shifter.getSearchCount(), 10) << "every grain restart is aligned";
    }
}

TEST (ShimmerGranularPitchShifter, ShiftChangesGlideGeometricallyWithoutSearching)
{
    constexpr double rate = 48000.0;
    Shifter s (rate, 12.0f);
    s.run (300.0, rate, 9000);
    const auto searchesBefore = s.shifter.getSearchCount();

    s.shifter.setShiftSemitones (7.0f);
    EXPECT_EQ (s.shifter.getAlignedGrain(), -1) << "a shift change cancels the running search";
    const auto from = 2.0, to = std::pow (2.0, 7.0 / 12.0);
    float l, r;
    for (int i = 1; i <= 4800; ++i)
    {
        s.shifter.processFiniteSample (0.1f, 0.1f, l, r);
        if (i % 1200 == 0 && i < 4800)
        {
            // Geometric (a float factor per step), well away from the linear path.
            EXPECT_NEAR (s.shifter.getRatio(), from * std::pow (to / from, i / 4800.0), 5.0e-4) << i;
            EXPECT_GT (std::abs (s.shifter.getRatio() - (from + (to - from) * i / 4800.0)), 5.0e-3) << i;
        }
    }
    EXPECT_EQ (s.shifter.getRatio(), (float)to) << "lands on the target after 0.1 s";
    EXPECT_FALSE (s.shifter.isRatioGliding());
    EXPECT_EQ (s.shifter.getSearchCount(), searchesBefore) << "no search while the ratio glides";

    s.run (300.0, rate, 9000);
    EXPECT_GT (s.shifter.getSearchCount(), searchesBefore);
}

TEST (ShimmerGranularPitchShifter, SearchTakes752WorkingCallsAndFindsTheWaveform)
{
    for (const double rate : {48000.0, 96000.0})
    {
        Shifter s (rate, 12.0f);
        EXPECT_EQ (s.shifter.getDecimation(), rate > 50000.0 ? 2 : 1);
        s.run (200.0, rate, (int)(0.6 * rate));

        // A fresh search on a ring full of a 200 Hz sine.
        s.shifter.beginAlignment (0, 1000.0f, 2.0f);
        ASSERT_FALSE (s.shifter.isAlignmentDone());
        int calls = 0;
        while (!s.shifter.isAlignmentDone() && calls < 100000)
        {
            s.shifter.advanceAlignment();
            ++calls;
        }
        EXPECT_EQ (calls, 752 * s.shifter.getDecimation()) << rate;
        EXPECT_GT (s.shifter.getBestScore(), 0.9f * s.shifter.getReferenceEnergy()) << "a periodic input lines up almost perfectly";
        // The chosen delay moves the start by less than one period of the sine plus the search span.
        EXPECT_LE (std::abs (s.shifter.getChosenDelay() - s.shifter.getNominalDelay()), (float)(0.02 * rate + 1.0));
    }
}

TEST (ShimmerGranularPitchShifter, ASilentRingEndsTheSearchAtOnce)
{
    Shifter s (48000.0, 12.0f);
    s.shifter.beginAlignment (1, 100.0f, 2.0f);
    EXPECT_TRUE (s.shifter.isAlignmentDone());
    EXPECT_EQ (s.shifter.getChosenDelay(), s.shifter.getNominalDelay());
    EXPECT_NEAR (s.shifter.getNominalDelay(), 5280.0f, 9.6f + 0.01f) << "the nominal delay with at most the jitter";
}

TEST (GranularPitchRingBuffer, PairAndLinearReadsGiveTheGeneralReads)
{
    // Both grains' reads in one pass must give each grain's own read, and the
    // search's inline linear reads (one, two, four or eight at a time) the general one: while
    // the ring fills (taps not yet written read as silence) and once it has
    // wrapped, at the ring's ends, outside it and at non-finite positions.
    const auto nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    for (const auto rate : {100.0, 22050.0, 48000.0, 384000.0})
    {
        fx::GranularPitchRingBuffer ring;
        ring.prepare (rate);
        const auto n = (float)ring.size;
        std::mt19937 random (21);
        std::uniform_real_distribution<float> value (-1.0f, 1.0f), position (-2.5f * n, 3.5f * n);
        const float edges[]{0.0f, 0.25f, 1.0f, n - 2.5f, n - 1.0f, n - 0.5f, n - 1.0e-3f, n, -1.0e-3f, -0.5f, -n, 2.0f * n, 1.0e9f, -1.0e9f, nan, inf, -inf};

        int laneFours = 0, generalFours = 0, laneEights = 0, eightsFourRefuse = 0;
        const auto check = [&] (float a, float b)
        {
            float la, ra, lb, rb;
            ring.fractionalReadStereo (a, la, ra);
            ring.fractionalReadStereo (b, lb, rb);
            alignas (16) float pair[4];
            _mm_store_ps (pair, ring.fractionalReadStereoPair (a, b));
            const float expected[4]{la, ra, lb, rb};
            for (int k = 0; k < 4; ++k)
                ASSERT_EQ (std::memcmp (&pair[k], &expected[k], sizeof (float)), 0) << "rate " << rate << ", positions " << a << " and " << b << ", lane " << k;

            float l, r, generalL, generalR;
            ring.linearReadStereo (a, l, r);
            ring.linearReadStereoGeneral (a, generalL, generalR);
            ASSERT_EQ (std::memcmp (&l, &generalL, sizeof (float)), 0) << "rate " << rate << ", linear at " << a;
            ASSERT_EQ (std::memcmp (&r, &generalR, sizeof (float)), 0) << "rate " << rate << ", linear at " << a;

            float lb2, rb2;
            ring.linearReadStereo (b, lb2, rb2);
            _mm_store_ps (pair, ring.linearReadStereoPair (a, b));
            const float linear[4]{l, r, lb2, rb2};
            for (int k = 0; k < 4; ++k)
                ASSERT_EQ (std::memcmp (&pair[k], &linear[k], sizeof (float)), 0) << "rate " << rate << ", linear pair at " << a << " and " << b << ", lane " << k;

            // Four in lanes, where the ring takes them there.
            const auto expectGeneral = [&] (const float* positions, int count, const float* lefts, const float* rights, const char* what)
            {
                for (int k = 0; k < count; ++k)
                {
                    float expectedLeft, expectedRight;
                    ring.linearReadStereoGeneral (positions[k], expectedLeft, expectedRight);
                    ASSERT_EQ (std::memcmp (&lefts[k], &expectedLeft, sizeof (float)), 0) << "rate " << rate << ", " << what << " at " << positions[k] << ", lane " << k;
                    ASSERT_EQ (std::memcmp (&rights[k], &expectedRight, sizeof (float)), 0) << "rate " << rate << ", " << what << " at " << positions[k] << ", lane " << k;
                }
            };
            const float eight[8]{a, b, a + 0.37f, b - 1.71f, b + 0.5f, a - 2.25f, a + 1.0f, b};
            alignas (32) float lanes[16];
            bool fours[2];
            for (int h = 0; h < 2; ++h)
            {
                __m128 fourLeft, fourRight;
                fours[h] = ring.linearReadsFour (_mm_loadu_ps (eight + 4 * h), fourLeft, fourRight);
                if (!fours[h])
                    continue;
                _mm_store_ps (lanes, fourLeft);
                _mm_store_ps (lanes + 4, fourRight);
                expectGeneral (eight + 4 * h, 4, lanes, lanes + 4, "four");
            }
            (fours[0] ? laneFours : generalFours)++;

            // Eight in lanes (with AVX): taken exactly where every position
            // is finite and within a ring either side of it, frames not yet
            // written included (where the fours refuse).
            if (!juce::SystemStats::hasAVX())
                return;
            const auto inEight = readEight (ring, eight, lanes);
            const auto near = std::all_of (eight, eight + 8, [n] (float x) { return std::isfinite (x) && x >= -n && x < 2.0f * n; });
            ASSERT_EQ (inEight, near) << "rate " << rate << ", eight from " << a << " and " << b;
            if (!inEight)
                return;
            ++laneEights;
            eightsFourRefuse += fours[0] && fours[1] ? 0 : 1;
            expectGeneral (eight, 8, lanes, lanes + 8, "eight");
        };

        // After the first round the frames a reset leaves unwritten hold old signal.
        for (const auto written : {ring.size + 5, ring.size / 3, 3 * ring.size})
        {
            ring.reset();
            for (int i = 0; i < written; ++i)
                ring.write (value (random), i == 7 ? nan : value (random));
            for (int k = 0; k < 2000; ++k)
                check (position (random), position (random));
            for (const auto a : edges)
                for (const auto b : edges)
                    check (a, b);
        }
        EXPECT_GT (laneFours, 1000) << rate;
        EXPECT_GT (generalFours, 100) << rate;
        if (juce::SystemStats::hasAVX())
        {
            EXPECT_GT (laneEights, 1000) << rate;
            EXPECT_GT (eightsFourRefuse, 100) << rate;
        }
    }
}

TEST (GranularPitchRingBuffer, PairedWritesStoreWhatTwoWritesStore)
{
    // Two rings written as a pair against two written one by one: hostile
    // frames (NaN, ±Inf, denormals, ±32), across the ring's end and its
    // copied frames, after a reset of one ring only (positions apart: the
    // pair writes each alone) and at the rate ends. Storage and positions
    // compared whole.
    const auto nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const float hostile[]{nan, inf, -inf, 1.0e-41f, -1.0e-41f, 32.0f, -32.0f, -0.0f};
    for (const auto rate : {100.0, 22050.0, 384000.0})
    {
        fx::GranularPitchRingBuffer pairA, pairB, aloneA, aloneB;
        for (auto* r : {&pairA, &pairB, &aloneA, &aloneB})
            r->prepare (rate);
        std::mt19937 random (8);
        std::uniform_real_distribution<float> value (-1.0f, 1.0f);
        std::uniform_int_distribution<int> pick (0, 9);
        const auto frames = 3 * pairA.size + 5;
        for (int i = 0; i < frames; ++i)
        {
            if (i == pairA.size + 3)
                for (auto* r : {&pairB, &aloneB})
                    r->reset();
            float v[4];
            for (auto& x : v)
            {
                const auto k = pick (random);
                x = k < 8 && i % 3 == 0 ? hostile[k] : value (random);
            }
            fx::GranularPitchRingBuffer::writePair (pairA, pairB, _mm_loadu_ps (v));
            aloneA.write (v[0], v[1]);
            aloneB.write (v[2], v[3]);
            ASSERT_EQ (pairA.writeIndex, aloneA.writeIndex) << rate << ", frame " << i;
            ASSERT_EQ (pairB.writeIndex, aloneB.writeIndex) << rate << ", frame " << i;
            ASSERT_EQ (pairA.wrapped, aloneA.wrapped);
            ASSERT_EQ (pairB.wrapped, aloneB.wrapped);
            // The storage around each ring's end every frame there, whole now and then.
            const auto nearEnd = pairA.writeIndex < 4 || pairA.writeIndex > pairA.size - 4 || pairB.writeIndex < 4 || pairB.writeIndex > pairB.size - 4;
            if (nearEnd || i % 997 == 0 || i == frames - 1)
            {
                ASSERT_EQ (std::memcmp (pairA.frames.data(), aloneA.frames.data(), sizeof (float) * pairA.frames.size()), 0) << rate << ", frame " << i;
                ASSERT_EQ (std::memcmp (pairB.frames.data(), aloneB.frames.data(), sizeof (float) * pairB.frames.size()), 0) << rate << ", frame " << i;
            }
        }
    }
}

TEST (GranularPitchRingBuffer, ReadsFarIntoTheRingKeepTheDelaysFraction)
{
    // A ramp (one unit per frame) read back through the cubic Lagrange read,
    // which is exact on it: the value read is the position itself. Far into
    // the ring a float position is spaced 1/512 frame apart, so a grain's
    // slowly drifting delay would be read in steps of that size; the
    // position formed from the write index and the delay in double keeps
    // the delay's fraction.
    fx::GranularPitchRingBuffer ring;
    ring.prepare (48000.0);
    ring.reset();
    // Centred on the frames read, so the values keep their own precision.
    const auto p = ring.size - 8; // the write index a grain reads behind
    const auto centre = p - 3627;
    for (int i = 0; i < ring.size; ++i)
        ring.write ((float)(i - centre) / 4096.0f, -(float)(i - centre) / 4096.0f);
    ring.writeIndex = p;

    double worst = 0.0, worstFloat = 0.0;
    for (int k = 0; k < 4000; ++k)
    {
        const auto delay = 3600.0 + 0.0137 * k; // positions past frame 16,384
        const auto expected = ((double)p - delay - centre) / 4096.0;
        float l, r;
        ring.fractionalReadStereo (ring.positionBehind (p, delay), l, r);
        worst = std::max (worst, std::abs ((double)l - expected));
        EXPECT_EQ (r, -l);

        ring.fractionalReadStereo ((float)((double)p - delay), l, r);
        worstFloat = std::max (worstFloat, std::abs ((double)l - expected));
    }
    // In frames: the float position is off by up to half its spacing.
    EXPECT_LT (worst * 4096.0, 5.0e-5);
    EXPECT_GT (worstFloat * 4096.0, 5.0e-4) << "the float position's rounding this guards against";

    // The double position wraps like the float one and reads silence for a non-finite delay.
    for (const auto delay : {0.25, 1.0, (double)ring.size - 0.5, (double)ring.size + 3.75, -2.5, 5.0 * ring.size + 0.125})
    {
        const auto a = ring.positionBehind (p, delay);
        const auto b = ring.positionAt ((float)((double)p - delay));
        EXPECT_EQ (a.index, b.index) << delay;
        EXPECT_NEAR (a.fraction, b.fraction, 1.0e-3f) << delay;
    }
    EXPECT_EQ (ring.positionBehind (p, std::numeric_limits<double>::quiet_NaN()).index, -1);
    alignas (16) float silent[4];
    _mm_store_ps (silent, ring.fractionalReadStereoPair (ring.positionBehind (p, std::numeric_limits<double>::infinity()), ring.positionBehind (p, 10.5)));
    EXPECT_EQ (silent[0], 0.0f);
    EXPECT_EQ (silent[1], 0.0f);
    EXPECT_NE (silent[2], 0.0f);
}

TEST (ShimmerGranularPitchShifter, APairGivesEachShiftersOwnSamples)
{
    // Two pairs of differently seeded shifters, one run through the pair
    // call and one shifter by shifter, through searches, full rings (after
    // half a second), a shift glide, a reset and hostile input, at the rates
    // the ladder meets.
    for (const auto rate : {22050.0, 48000.0, 384000.0})
    {
        TwinPairs pairs (rate);
        auto &pairA = pairs.a, &pairB = pairs.b, &aloneA = pairs.twinA, &aloneB = pairs.twinB;

        std::mt19937 random (3);
        std::uniform_real_distribution<float> noise (-0.05f, 0.05f);
        const auto frames = (int)(1.2 * rate);
        for (int i = 0; i < frames; ++i)
        {
            if (i == frames / 2)
                for (auto* s : {&pairA, &pairB, &aloneA, &aloneB})
                    s->setShiftSemitones (-7.0f);
            if (i == 5 * frames / 6)
                for (auto* s : {&pairA, &pairB, &aloneA, &aloneB})
                    s->reset();
            const auto t = (double)i / rate;
            float inputs[4]{(float)std::sin (2.0 * pi * 220.0 * t) + noise (random), 9.0f * (float)std::sin (2.0 * pi * 330.0 * t),
                            (float)std::sin (2.0 * pi * 110.0 * t), noise (random)};
            // Now and then loud, infinite or denormal input (clamped to ±8), at last NaN.
            switch (i % 1009)
            {
                case 5: inputs[0] = std::numeric_limits<float>::infinity(); break;
                case 6: inputs[3] = -std::numeric_limits<float>::infinity(); break;
                case 7: inputs[1] = inputs[2] = std::numeric_limits<float>::denorm_min(); break;
                case 8: inputs[2] = -32.0f; break;
                default: break;
            }
            if (i > frames - frames / 5)
                inputs[1] = std::numeric_limits<float>::quiet_NaN();
            float paired[4], alone[4];
            ShimmerGranularPitchShifter::processFinitePair (pairA, pairB, inputs, paired);
            aloneA.processFiniteSample (inputs[0], inputs[1], alone[0], alone[1]);
            aloneB.processFiniteSample (inputs[2], inputs[3], alone[2], alone[3]);
            ASSERT_EQ (std::memcmp (paired, alone, sizeof paired), 0) << "rate " << rate << ", frame " << i;
        }
        EXPECT_GT (pairA.getSearchCount(), 0);
        EXPECT_EQ (pairA.getSearchCount(), aloneA.getSearchCount());
        EXPECT_EQ (pairB.getSearchCount(), aloneB.getSearchCount());
    }
}

TEST (ShimmerGranularPitchShifter, CandidatesReadTogetherGiveTheTapByTapSearch)
{
    // One shifter reads each candidate's taps in its last call, the other two
    // taps a call; both see loud, denormal and infinite input (clamped to ±8),
    // a shift change, a reset and at last NaN, at the rate ends.
    for (const auto rate : {22050.0, 48000.0, 384000.0})
    {
        fx::ShimmerGrainWindow window;
        window.fill();
        ShimmerGranularPitchShifter together, tapByTap;
        together.prepare (rate, 12.0f, 7, window);
        tapByTap.prepare (rate, 12.0f, 7, window);
        tapByTap.setCandidatesReadTogether (false);

        std::mt19937 random (9);
        std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
        const auto frames = (int)(1.5 * rate);
        int alignedRestarts = 0, scoredFrames = 0;
        for (int i = 0; i < frames; ++i)
        {
            if (i == frames / 2)
                for (auto* s : {&together, &tapByTap})
                    s->setShiftSemitones (-12.0f);
            if (i == 2 * frames / 3)
                for (auto* s : {&together, &tapByTap})
                    s->setShiftSemitones (7.0f);
            if (i == 5 * frames / 6)
                for (auto* s : {&together, &tapByTap})
                    s->reset();
            const auto t = (double)i / rate;
            auto left = (float)std::sin (2.0 * pi * 190.0 * t) + 0.1f * noise (random);
            auto right = 32.0f * (float)std::sin (2.0 * pi * 260.0 * t);
            switch (i % 997)
            {
                case 11: left = std::numeric_limits<float>::infinity(); break;
                case 12: right = -std::numeric_limits<float>::infinity(); break;
                case 13: left = right = std::numeric_limits<float>::denorm_min(); break;
                case 14: left = -32.0f; break;
                default: break;
            }
            if (i > frames - frames / 20)
                left = std::numeric_limits<float>::quiet_NaN();

            float a[2], b[2];
            together.processFiniteSample (left, right, a[0], a[1]);
            tapByTap.processFiniteSample (left, right, b[0], b[1]);
            ASSERT_EQ (std::memcmp (a, b, sizeof a), 0) << "rate " << rate << ", frame " << i;
            ASSERT_EQ (together.isAlignmentDone(), tapByTap.isAlignmentDone()) << "rate " << rate << ", frame " << i;
            ASSERT_EQ (together.getBestScore(), tapByTap.getBestScore()) << "rate " << rate << ", frame " << i;
            ASSERT_EQ (together.getChosenDelay(), tapByTap.getChosenDelay()) << "rate " << rate << ", frame " << i;
            if (together.isAlignmentDone() && together.getChosenDelay() != together.getNominalDelay())
                ++alignedRestarts;
            if (together.getBestScore() > 0.0f)
                ++scoredFrames;
        }
        EXPECT_GT (together.getSearchCount(), 10) << rate;
        EXPECT_EQ (together.getSearchCount(), tapByTap.getSearchCount()) << rate;
        EXPECT_GT (scoredFrames, 0) << rate;
        // At 22.05 kHz a search (752 frames) outlasts the last 30 % of a grain.
        if (rate > 30000.0)
        {
            EXPECT_GT (alignedRestarts, 0) << "some searches found a start: " << rate;
        }
    }
}

TEST (ShimmerGranularPitchShifter, QuietPairSpansGiveTheFramesOneByOne)
{
    // One pair fed spans of 1 to 8 frames (frame by frame where a span is
    // not quiet), its twin frame by frame: the same samples and searches
    // through shift changes and glides, a reset and hostile input (clamped
    // to ±8, at last NaN). Now and then a span is cut back to its first
    // frames and the rest run on silence, as a mute part-way does.
    using Undo = ShimmerGranularPitchShifter::PairSpanUndo;
    for (const auto rate : {22050.0, 48000.0, 384000.0})
    {
        TwinPairs pairs (rate);
        auto &spanA = pairs.a, &spanB = pairs.b, &frameA = pairs.twinA, &frameB = pairs.twinB;

        std::mt19937 random (4);
        std::uniform_real_distribution<float> noise (-0.05f, 0.05f);
        std::uniform_int_distribution<int> length (1, Undo::maximumFrames);
        const auto frames = (int)(1.6 * rate);
        int spanFrames = 0, cuts = 0;
        for (int start = 0; start < frames;)
        {
            const auto n = std::min (length (random), frames - start);
            const auto at = [&] (double share) { return start <= (int)(share * frames) && (int)(share * frames) < start + n; };
            if (at (0.45))
                for (auto* s : {&spanA, &spanB, &frameA, &frameB})
                    s->setShiftSemitones (-7.0f);
            if (at (0.6))
                for (auto* s : {&spanA, &spanB, &frameA, &frameB})
                    s->setShiftSemitones (5.0f);
            if (at (0.85))
                for (auto* s : {&spanA, &spanB, &frameA, &frameB})
                    s->reset();

            alignas (16) float in[Undo::maximumFrames][4];
            __m128 inputs[Undo::maximumFrames], outputs[Undo::maximumFrames];
            for (int k = 0; k < n; ++k)
            {
                const auto i = start + k;
                const auto t = (double)i / rate;
                float x[4]{(float)std::sin (2.0 * pi * 220.0 * t) + noise (random), 9.0f * (float)std::sin (2.0 * pi * 330.0 * t),
                           (float)std::sin (2.0 * pi * 110.0 * t), noise (random)};
                switch (i % 1013)
                {
                    case 5: x[0] = std::numeric_limits<float>::infinity(); break;
                    case 6: x[3] = -std::numeric_limits<float>::infinity(); break;
                    case 7: x[1] = x[2] = std::numeric_limits<float>::denorm_min(); break;
                    case 8: x[2] = -32.0f; break;
                    case 9: x[0] = 32.0f; break;
                    default: break;
                }
                if (i > frames - frames / 20)
                    x[1] = std::numeric_limits<float>::quiet_NaN();
                std::copy_n (x, 4, in[k]);
                inputs[k] = _mm_load_ps (in[k]);
            }

            Undo undo;
            const auto quiet = ShimmerGranularPitchShifter::processQuietPairSpan (spanA, spanB, inputs, outputs, n, undo);
            // A cut keeps the first `kept` frames; the rest of the span runs on silence.
            auto kept = n;
            if (quiet && random() % 61 == 0)
            {
                kept = (int)(random() % (unsigned)n);
                ++cuts;
                ShimmerGranularPitchShifter::keepFramesOfPairSpan (spanA, spanB, undo, inputs, kept);
            }
            spanFrames += quiet ? kept : 0;
            for (int k = 0; k < n; ++k)
            {
                alignas (16) float silence[4]{}, spanOut[4], frameOut[4];
                const auto& x = k < kept ? in[k] : silence;
                if (!quiet || k >= kept)
                    _mm_store_ps (spanOut, ShimmerGranularPitchShifter::processFinitePairLanes (spanA, spanB, x));
                else
                    _mm_store_ps (spanOut, outputs[k]);
                _mm_store_ps (frameOut, ShimmerGranularPitchShifter::processFinitePairLanes (frameA, frameB, x));
                ASSERT_EQ (std::memcmp (spanOut, frameOut, sizeof spanOut), 0) << "rate " << rate << ", frame " << start + k << (k >= kept ? " after a cut" : "");
            }
            for (int g = 0; g < 2; ++g)
            {
                ASSERT_EQ (spanA.getGrain (g).delaySamples, frameA.getGrain (g).delaySamples) << rate << ", frame " << start;
                ASSERT_EQ (spanB.getGrain (g).phase, frameB.getGrain (g).phase) << rate << ", frame " << start;
            }
            ASSERT_EQ (spanA.getBestScore(), frameA.getBestScore()) << rate << ", frame " << start;
            ASSERT_EQ (spanB.getChosenDelay(), frameB.getChosenDelay()) << rate << ", frame " << start;
            start += n;
        }
        EXPECT_GT (spanFrames, frames / 2) << rate;
        EXPECT_GT (cuts, 10) << rate;
        EXPECT_GT (spanA.getSearchCount(), 10) << rate;
        EXPECT_EQ (spanA.getSearchCount(), frameA.getSearchCount()) << rate;
        EXPECT_EQ (spanB.getSearchCount(), frameB.getSearchCount()) << rate;
    }
}
