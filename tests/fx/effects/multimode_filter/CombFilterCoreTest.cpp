// The comb core: it rings on the asked pitch whatever its damping, one echo
// without feedback, bounded at full feedback, glides or cross-fades its
// pitch, stops at 10 kHz, and reports its tail.

#include "fx/effects/multimode_filter/CombFilterCore.h"
#include "fx/effects/multimode_filter/MultimodeFilterConfig.h"
#include "tests/fx/effects/multimode_filter/MultimodeFilterTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <tuple>
#include <vector>

using namespace marlume;
using namespace marlume::test::mmf;

namespace
{
fx::GlobalPitchTrackingState noPitch()
{
    return {};
}

/** The comb taking input, in the shape the measuring helpers expect. */
struct Taking
{
    fx::CombFilterCore& comb;
    std::pair<float, float> processStereo (float l, float r) { return comb.processStereo (l, r, true); }
};

std::vector<double> combResponse (fx::CombFilterCore& comb, int n, float amplitude = 1.0f)
{
    Taking taking{comb};
    return impulseResponse (taking, n, amplitude);
}
} // namespace

TEST (MultimodeFilterComb, RingsOnTheAskedPitch)
{
    // The loop delay is corrected for the damping and DC-blocking phase, so
    // the fundamental's peak sits on f: within 0.3 % (5 cents; the loop gain
    // falling with frequency pulls the magnitude peak a little below the
    // phase-matched pitch; uncorrected, the damping's delay alone would put
    // a 4 kHz comb several semitones flat). The second harmonic lies near
    // 2 · f, moved by the damping filter's dispersion.
    for (const auto rate : {44100.0, 48000.0, 96000.0})
        for (const auto f : {110.0f, 440.0f, 1500.0f, 4000.0f})
            for (const auto tone : {0.2f, 0.9f})
            {
                fx::CombFilterCore comb;
                comb.prepare (rate, f, 0.95f, tone, fx::CombFeedbackPolarity::positive);
                const auto h = combResponse (comb, 1 << 15, 0.01f);
                EXPECT_NEAR (peakFrequency (h, f * 0.95, f * 1.05, rate), f, f * 0.003) << rate << " " << f << " tone " << tone;
                if (2.0f * f < 0.4 * rate)
                {
                    EXPECT_NEAR (peakFrequency (h, 2.0 * f * 0.95, 2.0 * f * 1.05, rate) / 2.0, f, f * 0.02) << rate << " " << f << " tone " << tone;
                }
            }
}

TEST (MultimodeFilterComb, NoFeedbackGivesOneEchoAndFullFeedbackStaysBounded)
{
    constexpr double rate = 48000.0;
    fx::CombFilterCore echo;
    echo.prepare (rate, 200.0f, 0.0f, 0.9f, fx::CombFeedbackPolarity::positive);
    const auto h = combResponse (echo, 2400);
    double first = 0.0, later = 0.0;
    for (int i = 0; i < 2400; ++i)
        (i < 360 ? first : later) = std::max (i < 360 ? first : later, std::abs (h[(size_t)i]));
    const auto peakAt = (int)(std::max_element (h.begin(), h.end(), [] (double a, double b)
                                                { return std::abs (a) < std::abs (b); }) -
                              h.begin());
    EXPECT_NEAR (peakAt, 240, 6) << "one period of 200 Hz";
    EXPECT_GT (first, 0.1);
    EXPECT_LT (later, 0.01 * first) << "no second echo";

    fx::CombFilterCore ringing;
    ringing.prepare (rate, 200.0f, 1.0f, 0.9f, fx::CombFeedbackPolarity::positive);
    std::mt19937 random (2);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
    float peak = 0.0f;
    for (int i = 0; i < 96000; ++i)
    {
        const auto x = noise (random);
        const auto y = ringing.processStereo (x, -x, true);
        peak = std::max ({peak, std::abs (y.first), std::abs (y.second)});
    }
    EXPECT_LT (peak, 4.0f);
    EXPECT_GT (peak, 0.5f);
}

TEST (MultimodeFilterComb, SmallMovesGlideLargeOnesCrossFade)
{
    constexpr double rate = 48000.0;
    fx::CombFilterCore comb;
    comb.prepare (rate, 200.0f, 0.8f, 0.5f, fx::CombFeedbackPolarity::positive);
    comb.setCutoffControl (210.0f, 0.0f, noPitch(), 0.0f); // 0.84 semitone
    EXPECT_FALSE (comb.isCrossfading());
    EXPECT_NEAR (comb.getTargetDelay(), 48000.0 / 210.0, 2.0);

    comb.setCutoffControl (300.0f, 0.0f, noPitch(), 0.0f);
    EXPECT_TRUE (comb.isCrossfading());
    int samples = 0;
    while (comb.isCrossfading() && samples < 10000)
        (void)comb.processStereo (0.0f, 0.0f, true), ++samples;
    EXPECT_EQ (samples, 2880) << "60 ms";

    // The cross-faded comb then rings at 300 Hz.
    const auto h = combResponse (comb, 1 << 15, 0.01f);
    EXPECT_NEAR (peakFrequency (h, 280.0, 320.0, rate), 300.0, 0.6);
}

TEST (MultimodeFilterComb, FrequencyAndDelayLimits)
{
    fx::CombFilterCore comb;
    comb.prepare (48000.0, 15000.0f, 0.5f, 0.5f, fx::CombFeedbackPolarity::positive);
    EXPECT_EQ (comb.getCutoffHz(), 10000.0f);
    comb.setCutoffControl (1.0f, 0.0f, noPitch(), 0.0f);
    EXPECT_EQ (comb.getCutoffHz(), 20.0f);
    EXPECT_LE (comb.getTargetDelay(), 0.06 * 48000.0);
    EXPECT_GE (comb.loopDelayFor (10000.0f, 1.0f), 3.0);
    EXPECT_EQ (comb.loopDelayFor (std::nanf (""), 0.5f), 6.0) << "a bad frequency takes sr / 8000";

    fx::CombFilterCore unprepared;
    EXPECT_EQ (unprepared.processStereo (1.0f, 1.0f, true), std::make_pair (0.0f, 0.0f));
}

TEST (MultimodeFilterComb, TailEndsHalfASecondAfterTheRingDies)
{
    constexpr double rate = 48000.0;
    fx::CombFilterCore comb;
    comb.prepare (rate, 300.0f, 0.7f, 0.6f, fx::CombFeedbackPolarity::positive);
    EXPECT_FALSE (comb.isTailActive());
    (void)comb.processStereo (0.5f, 0.5f, true);
    EXPECT_TRUE (comb.isTailActive());

    // The output envelope (a peak follower with a 50 ms release) falls
    // below 1e-5; tailActive follows exactly 0.5 s later.
    const auto release = std::exp (-1.0 / (0.05 * rate));
    double envelope = 0.0;
    int below = -1, end = -1;
    for (int i = 1; i < 10 * 48000; ++i)
    {
        const auto y = comb.processStereo (0.0f, 0.0f, true);
        envelope = std::max (envelope * release, (double)std::max (std::abs (y.first), std::abs (y.second)));
        if (envelope > 1.0e-5)
            below = -1;
        else if (below < 0)
            below = i;
        if (!comb.isTailActive())
        {
            end = i;
            break;
        }
    }
    ASSERT_GT (end, 0);
    ASSERT_GT (below, 0);
    EXPECT_NEAR (end - below, 24000, 2);

    // A retired comb takes no more input.
    comb.setAcceptInput (false);
    const auto y = comb.processStereo (1.0f, 1.0f, true);
    EXPECT_EQ (y.first, 0.0f);
    EXPECT_FALSE (comb.isTailActive());
}

TEST (MultimodeFilterComb, BlocksAndSamplesFollowTheLoopAsWritten)
{
    // The settled comb, in blocks and one sample at a time, against its loop
    // written out with the line's own readAttachedSample and the library tanh:
    // within float rounding (the tanh's 1.5e-7 carried round a loop of gain
    // up to 0.985) of the signal's level, at rates from 22.05 to 384 kHz and
    // with hostile samples on the way.
    std::mt19937 random (19);
    std::uniform_real_distribution<float> unit (0.0f, 1.0f);
    const double rates[]{22050.0, 48000.0, 384000.0};
    for (int trial = 0; trial < 12; ++trial)
    {
        const auto sampleRate = rates[(size_t)trial % 3];
        const auto resonance = trial < 3 ? 1.0f : unit (random);
        fx::CombFilterCore comb;
        comb.prepare (sampleRate, 40.0f * std::pow (250.0f, unit (random)), resonance, unit (random), fx::CombFeedbackPolarity::positive);
        ASSERT_TRUE (comb.isSettled());

        const auto sr = fx::MultimodeFilterConfig::sanitiseSampleRate (sampleRate);
        const auto capacity = (size_t)std::ceil (0.06 * sr) + 8;
        std::vector<float> storage (2 * capacity);
        std::array<fx::FractionalDelayLine, 2> lines;
        const auto maximumDelay = std::clamp (0.06 * sr, 3.0, (double)capacity - 3.0);
        lines[0].attach (storage.data(), capacity, maximumDelay);
        lines[1].attach (storage.data() + capacity, capacity, maximumDelay);
        const auto delay = std::clamp (comb.getTargetDelay(), 3.0, lines[0].maximumDelaySamples);
        const auto feedback = 0.985f * resonance * resonance;
        const auto c = std::clamp ((float)(1.0 - std::exp (-2.0 * pi * (double)comb.getDampingHz() / sr)), 1.0e-5f, 1.0f);
        const auto dc = (float)std::exp (-2.0 * pi * 5.0 / sr);
        std::array<float, 2> lp{}, previousIn{}, previousOut{};
        const auto reference = [&] (size_t ch, float in)
        {
            const auto x = fx::MultimodeFilterConfig::sanitiseInput (in);
            lp[ch] += (lines[ch].readAttachedSample (delay) - lp[ch]) * c;
            const auto y = fx::MultimodeFilterConfig::flushTiny (dc * (previousOut[ch] + lp[ch] - previousIn[ch]));
            previousIn[ch] = lp[ch], previousOut[ch] = y;
            lines[ch].write (std::tanh (1.5f * std::clamp (y, -32.0f, 32.0f)) / 1.5f * feedback + x);
            return std::clamp (y, -32.0f, 32.0f);
        };

        std::vector<float> left (4096), right (4096);
        double worst = 0.0, largest = 1.0;
        int position = 0;
        for (const auto n : {1, 4096, 7, 1, 3000})
        {
            std::vector<float> expectedLeft ((size_t)n), expectedRight ((size_t)n);
            for (int i = 0; i < n; ++i, ++position)
            {
                auto l = position % 500 < 40 ? 2.0f * unit (random) - 1.0f : 0.0f, r = 0.5f * (float)std::sin (0.02 * position);
                hostileFrameAt (position, l, r);
                left[(size_t)i] = l, right[(size_t)i] = r;
                expectedLeft[(size_t)i] = reference (0, l);
                expectedRight[(size_t)i] = reference (1, r);
            }
            if (n == 1)
                std::tie (left[0], right[0]) = comb.processStereo (left[0], right[0], true);
            else
                comb.processBlock (left.data(), right.data(), n, true);
            for (int i = 0; i < n; ++i)
            {
                largest = std::max ({largest, (double)std::abs (expectedLeft[(size_t)i]), (double)std::abs (expectedRight[(size_t)i])});
                worst = std::max ({worst, (double)std::abs (left[(size_t)i] - expectedLeft[(size_t)i]), (double)std::abs (right[(size_t)i] - expectedRight[(size_t)i])});
            }
        }
        EXPECT_LE (worst, 5.0e-5 * largest) << "trial " << trial << " at " << sampleRate << " r " << resonance;
    }
}

TEST (MultimodeFilterComb, FourAtATimeGivesTheSamplesOfOneAtATime)
{
    // A settled block takes the loop four samples at a time where the tap
    // lies six or more samples back (sample by sample where a read or a
    // write would wrap round the ring, and for shorter taps). Against the
    // same comb one sample at a time, bit for bit: long, short and too-short
    // taps, rates 22.05 to 384 kHz, blocks of 1 to 4,096, input taken and
    // retired, NaN, infinite, denormal and huge samples, and the tail flag.
    struct Case
    {
        double rate;
        float cutoff, resonance, tone;
    };
    for (const auto& c : {Case{22050.0, 60.0f, 1.0f, 0.2f}, Case{48000.0, 440.0f, 0.9f, 0.7f}, Case{48000.0, 7900.0f, 1.0f, 0.0f},
                          Case{48000.0, 9500.0f, 0.6f, 1.0f}, Case{384000.0, 1000.0f, 1.0f, 0.5f}, Case{384000.0, 10000.0f, 0.8f, 0.3f}})
    {
        fx::CombFilterCore byBlock, bySample;
        for (auto* comb : {&byBlock, &bySample})
            comb->prepare (c.rate, c.cutoff, c.resonance, c.tone, fx::CombFeedbackPolarity::positive);
        ASSERT_TRUE (byBlock.isSettled());

        std::mt19937 random (23);
        std::uniform_real_distribution<float> unit (-1.0f, 1.0f);
        std::vector<float> left (4096), right (4096);
        int position = 0, mismatches = 0, tailMismatches = 0;
        for (const auto n : {4096, 1, 3, 4, 5, 64, 4096, 777, 2, 4096})
        {
            const auto takeInput = position < 9000 || position > 14000;
            for (int i = 0; i < n; ++i, ++position)
            {
                auto l = position % 700 < 30 ? unit (random) : 0.0f, r = 0.3f * (float)std::sin (0.05 * position);
                if (position % 997 == 11)
                    l = std::numeric_limits<float>::quiet_NaN(), r = -std::numeric_limits<float>::infinity();
                if (position % 1601 == 3)
                    l = 1.0e-40f, r = 1.0e30f;
                left[(size_t)i] = l, right[(size_t)i] = r;
            }
            const auto inputLeft = left, inputRight = right;
            byBlock.processBlock (left.data(), right.data(), n, takeInput);
            for (int i = 0; i < n; ++i)
            {
                const auto [l, r] = bySample.processStereo (inputLeft[(size_t)i], inputRight[(size_t)i], takeInput);
                mismatches += l != left[(size_t)i] || r != right[(size_t)i];
            }
            tailMismatches += byBlock.isTailActive() != bySample.isTailActive();
        }
        EXPECT_EQ (mismatches, 0) << c.rate << " Hz, cutoff " << c.cutoff;
        EXPECT_EQ (tailMismatches, 0) << c.rate << " Hz, cutoff " << c.cutoff;
    }
}

TEST (MultimodeFilterComb, TheTailFlagFallsOnTheSameSampleInBlocksOfFourAndFive)
{
    // Four-sample steps settle the tail follower for four samples at once
    // while the last of them takes input: its hold must then count from the
    // same sample as one at a time. A faint burst (input above the
    // follower's 1e-7, output under its 1e-5, so the hold counts from the
    // burst's last sample), then silence until the tail falls.
    for (const auto blockSize : {4, 5})
    {
        fx::CombFilterCore byBlock, bySample;
        for (auto* comb : {&byBlock, &bySample})
            comb->prepare (48000.0, 700.0f, 0.3f, 0.5f, fx::CombFeedbackPolarity::positive);

        std::vector<float> left ((size_t)blockSize), right ((size_t)blockSize);
        int falls = 0, mismatches = 0;
        for (int position = 0, n = blockSize; position < 30000; position += n)
        {
            // After the burst, one sample at a time, so the flag is compared on every sample.
            n = position < 3200 ? blockSize : 1;
            for (int i = 0; i < n; ++i)
            {
                const auto p = position + i;
                // The last input is the last of a four-sample step in both block sizes.
                left[(size_t)i] = p <= 3003 ? 3.0e-6f * (float)std::sin (0.03 * p) : 0.0f;
                right[(size_t)i] = p <= 3003 ? 2.0e-6f : 0.0f;
            }
            const auto inputLeft = left, inputRight = right;
            const auto wasActive = byBlock.isTailActive();
            byBlock.processBlock (left.data(), right.data(), n, true);
            for (int i = 0; i < n; ++i)
            {
                const auto [l, r] = bySample.processStereo (inputLeft[(size_t)i], inputRight[(size_t)i], true);
                mismatches += l != left[(size_t)i] || r != right[(size_t)i];
            }
            mismatches += byBlock.isTailActive() != bySample.isTailActive();
            falls += wasActive && !byBlock.isTailActive();
        }
        EXPECT_EQ (mismatches, 0) << blockSize;
        EXPECT_EQ (falls, 1) << blockSize;
    }
}

TEST (MultimodeFilterComb, WideReadsGiveTheSamplesOfNarrowOnes)
{
    // With AVX the four-sample steps read each channel's four taps as one
    // vector of doubles: bit for bit the SSE pairs' sums, at 22.05 to
    // 384 kHz, long and short taps, NaN, infinite and huge input.
    fx::CombFilterCore probe;
    probe.prepare (48000.0, 440.0f, 0.5f, 0.5f, fx::CombFeedbackPolarity::positive);
    if (!probe.usesWideReads())
        GTEST_SKIP() << "no AVX here";

    struct Case
    {
        double rate;
        float cutoff;
    };
    for (const auto& c : {Case{22050.0, 60.0f}, Case{48000.0, 2500.0f}, Case{48000.0, 7900.0f}, Case{384000.0, 10000.0f}})
    {
        fx::CombFilterCore wide, narrow;
        for (auto* comb : {&wide, &narrow})
            comb->prepare (c.rate, c.cutoff, 0.95f, 0.4f, fx::CombFeedbackPolarity::negative);
        narrow.setWideReads (false);
        ASSERT_TRUE (wide.usesWideReads());
        ASSERT_FALSE (narrow.usesWideReads());

        std::mt19937 random (31);
        std::uniform_real_distribution<float> unit (-1.0f, 1.0f);
        int mismatches = 0;
        for (int block = 0; block < 40; ++block)
        {
            const auto n = block % 5 == 4 ? 1 : 1024;
            std::vector<float> l ((size_t)n), r ((size_t)n);
            for (int i = 0; i < n; ++i)
                l[(size_t)i] = unit (random), r[(size_t)i] = block % 7 == 3 ? 0.0f : unit (random);
            if (block == 11)
                l[5] = std::numeric_limits<float>::quiet_NaN(), r[9] = std::numeric_limits<float>::infinity(), l[n - 1] = 3.0e30f;
            auto l2 = l, r2 = r;
            wide.processBlock (l.data(), r.data(), n, true);
            narrow.processBlock (l2.data(), r2.data(), n, true);
            for (int i = 0; i < n; ++i)
                mismatches += std::memcmp (&l[(size_t)i], &l2[(size_t)i], sizeof (float)) != 0 || std::memcmp (&r[(size_t)i], &r2[(size_t)i], sizeof (float)) != 0;
        }
        EXPECT_EQ (mismatches, 0) << c.rate << " Hz";
    }
}
