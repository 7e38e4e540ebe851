/*
 * Checks a stereo splitter that divides a sample into low, mid and high bands at two crossover
 * frequencies. The response is measured by feeding an impulse and correlating a band's output with
 * a single frequency, which gives its level in decibels there. The other tests step the splitter
 * sample by sample and read its internals: the filter gains, the current frequencies while they
 * glide to new targets, and the filter states after bad input.
 */
#include "fx/effects/ott/OttThreeBandCrossover.h"
#include "tests/fx/effects/ott/OttTestSignals.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <complex>
#include <limits>
#include <vector>

using marlume::fx::OttThreeBandCrossover;
using namespace marlume::test::ott;

namespace
{
struct ImpulseResponses
{
    std::vector<float> low, mid, high, sum;
};

// Runs a freshly prepared crossover, so the frequencies stand still and the response is that of
// the settled filters. The stored bands are the left channel's; the right gets the negated
// impulse, so its low band must mirror the left exactly.
ImpulseResponses impulseResponses (double sampleRate, float lowHz, float highHz, size_t length)
{
    OttThreeBandCrossover crossover;
    crossover.prepare (sampleRate, lowHz, highHz);

    ImpulseResponses r;
    std::array<float, 3> left {}, right {};
    for (size_t n = 0; n < length; ++n)
    {
        const auto x = n == 0 ? 1.0f : 0.0f;
        crossover.processSample (x, -x, left, right);
        EXPECT_EQ (left[0], -right[0]);
        r.low.push_back (left[0]);
        r.mid.push_back (left[1]);
        r.high.push_back (left[2]);
        r.sum.push_back (left[0] + left[1] + left[2]);
    }
    return r;
}

double magnitudeDb (const std::vector<float>& h, double frequency, double sampleRate)
{
    // The phasor helper scales by 2 / N for sines; an impulse response wants the plain sum.
    return decibels (std::abs (phasorOf (h, frequency, sampleRate)) * (double) h.size() / 2.0);
}
} // namespace

TEST (OttThreeBandCrossover, SettledSplitSumsFlatAndEachBandHasItsPassBand)
{
    struct Case
    {
        double rate;
        float low, high;
    };
    const Case cases[] { { 48000.0, 120.0f, 2500.0f }, { 44100.0, 120.0f, 2500.0f }, { 96000.0, 120.0f, 2500.0f }, { 44100.0, 80.0f, 700.0f }, { 96000.0, 80.0f, 700.0f }, { 44100.0, 1000.0f, 12000.0f }, { 96000.0, 1000.0f, 12000.0f } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.rate << " Hz, " << c.low << " / " << c.high);
        // 32768 samples last 0.34 s at 96 kHz, the shortest case, so the tail has died away by the
        // end. That lets the response be measured at frequencies that don't fit a whole number of
        // cycles.
        const auto h = impulseResponses (c.rate, c.low, c.high, 1 << 15);

        auto worst = 0.0;
        for (int i = 0; i <= 120; ++i)
        {
            // 121 points spaced evenly in pitch, from 10 Hz at i = 0 to 0.45 of the rate at i =
            // 120 (21600 Hz at 48 kHz).
            const auto f = 10.0 * std::pow (0.45 * c.rate / 10.0, i / 120.0);
            worst = std::max (worst, std::abs (magnitudeDb (h.sum, f, c.rate)));
        }
        EXPECT_LT (worst, 0.01);

        // Linkwitz-Riley: each pair of neighbours is 6 dB down at its crossover.
        EXPECT_NEAR (magnitudeDb (h.low, c.low, c.rate), -6.02, 0.15);
        EXPECT_NEAR (magnitudeDb (h.high, c.high, c.rate), -6.02, 0.15);
        EXPECT_NEAR (magnitudeDb (h.low, c.low / 8.0, c.rate), 0.0, 0.05);
        EXPECT_LT (magnitudeDb (h.low, c.high, c.rate), -40.0);
        // Three octaves above the crossover can pass the Nyquist frequency: 8 * 12000 is 96000 Hz,
        // so at 44.1 kHz the point is held to 19845 Hz. That is under an octave above the
        // crossover, hence the wider tolerance.
        EXPECT_NEAR (magnitudeDb (h.high, std::min (8.0 * c.high, 0.45 * c.rate), c.rate), 0.0, 0.5);
        EXPECT_LT (magnitudeDb (h.high, c.low, c.rate), -40.0);
        EXPECT_LT (magnitudeDb (h.mid, c.low / 16.0, c.rate), -40.0);
    }
}

TEST (OttThreeBandCrossover, FrequenciesAreHeldWithinTheRate)
{
    constexpr double rate = 48000.0;
    EXPECT_EQ (OttThreeBandCrossover::gainFor (0.6 * rate, rate), (float) std::tan (pi * 0.47));
    EXPECT_EQ (OttThreeBandCrossover::gainFor (1.0e-7 * rate, rate), (float) std::tan (pi * 1.0e-5));
    // NaN fails ordinary comparisons, so it needs its own check: it must land on the lower limit
    // instead of passing through into the filter gain.
    EXPECT_EQ (OttThreeBandCrossover::gainFor (std::numeric_limits<double>::quiet_NaN(), rate), (float) std::tan (pi * 1.0e-5));

    // Above 0.47 or below 1e-5 of the rate the split is that of the limit, sample for sample.
    const auto limited = impulseResponses (rate, 1.0e-5f * (float) rate, 0.47f * (float) rate, 512);
    const auto beyond = impulseResponses (rate, 1.0e-7f * (float) rate, 0.8f * (float) rate, 512);
    EXPECT_EQ (limited.low, beyond.low);
    EXPECT_EQ (limited.mid, beyond.mid);
    EXPECT_EQ (limited.high, beyond.high);

    // Below 8 kHz the design rate is 8 kHz.
    const auto slow = impulseResponses (4000.0, 120.0f, 2500.0f, 256);
    const auto floor = impulseResponses (8000.0, 120.0f, 2500.0f, 256);
    // At a design rate of 4 kHz, 2500 Hz would be 0.625 of the rate and held to 0.47; at 8 kHz it
    // is 0.3125. Equal sums therefore need both runs to use 8 kHz.
    EXPECT_EQ (slow.sum, floor.sum);
}

TEST (OttThreeBandCrossover, GlideHasA50msTimeConstantAndStopsWithinAHundredthOfAHertz)
{
    constexpr double rate = 48000.0;
    OttThreeBandCrossover crossover;
    crossover.prepare (rate, 120.0f, 2500.0f);
    crossover.setTargets (1000.0f, 2500.0f);

    std::array<float, 3> l {}, r {};
    const auto timeConstant = (int) std::lround (0.05 * rate);
    for (int n = 0; n < timeConstant; ++n)
        crossover.processSample (0.0f, 0.0f, l, r);
    // After one time constant (2400 samples) 1/e of the 880 Hz step remains, about 324 Hz, so the
    // low crossover stands near 676 Hz. The high one was already at its target and must not move
    // at all.
    EXPECT_NEAR (crossover.getCurrentLowHz(), 1000.0 - 880.0 / std::exp (1.0), 0.5);
    EXPECT_EQ (crossover.getCurrentHighHz(), 2500.0f);

    int samples = timeConstant;
    // The five-second cap ends the loop if the glide never gets there; the expected time is about
    // 0.57 s.
    while (std::abs (crossover.getCurrentLowHz() - 1000.0f) >= 0.01f && samples < (int) rate * 5)
    {
        crossover.processSample (0.0f, 0.0f, l, r);
        ++samples;
    }
    // ln (880 / 0.01) time constants.
    EXPECT_NEAR (samples / rate, 0.05 * std::log (880.0 / 0.01), 0.002);

    const auto stopped = crossover.getCurrentLowHz();
    // Another 0.1 s is two time constants, enough for a glide still running to change the value
    // visibly.
    for (int n = 0; n < 4800; ++n)
        crossover.processSample (0.0f, 0.0f, l, r);
    EXPECT_EQ (crossover.getCurrentLowHz(), stopped) << "the glide stops once within 0.01 Hz";
    EXPECT_NE (stopped, 1000.0f) << "without snapping to the target";
}

TEST (OttThreeBandCrossover, NonFiniteAndRunawayInputLeaveFiniteStatesAndSilenceFlushesToZero)
{
    OttThreeBandCrossover crossover;
    crossover.prepare (48000.0, 120.0f, 2500.0f);
    std::array<float, 3> l {}, r {};

    const auto statesFinite = [&]
    {
        // The bound of 1e6 also catches states that are still finite but already running away.
        for (int channel = 0; channel < 2; ++channel)
            for (const auto& s : crossover.getChannelState (channel).stages)
                if (! std::isfinite (s.ic1) || ! std::isfinite (s.ic2) || std::abs (s.ic1) > 1.0e6f || std::abs (s.ic2) > 1.0e6f)
                    return false;
        return true;
    };

    // An ordinary sample first, so the bad ones meet filters that already carry a signal.
    crossover.processSample (0.5f, 0.5f, l, r);
    const float bad[] { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), -1.0e30f };
    for (const auto x : bad)
    {
        crossover.processSample (x, -x, l, r);
        for (const auto v : { l[0], l[1], l[2], r[0], r[1], r[2] })
            EXPECT_TRUE (std::isfinite (v));
        EXPECT_TRUE (statesFinite()) << x;
    }

    // A huge sample clears the stages it would run away in: their outputs are 0.
    crossover.reset();
    crossover.processSample (1.0e30f, 1.0e30f, l, r);
    EXPECT_EQ (l, (std::array<float, 3> {}));
    EXPECT_TRUE (statesFinite());

    // After a loud burst, a second of silence leaves every state exactly 0.
    for (int n = 0; n < 4800; ++n)
        crossover.processSample (std::sin (0.05f * (float) n), std::cos (0.07f * (float) n), l, r);
    // Exact zero is asked for because a decaying recursive filter can otherwise linger in denormal
    // values, which are slow to compute with on many processors.
    for (int n = 0; n < 48000; ++n)
        crossover.processSample (0.0f, 0.0f, l, r);
    for (int channel = 0; channel < 2; ++channel)
        for (const auto& s : crossover.getChannelState (channel).stages)
        {
            EXPECT_EQ (s.ic1, 0.0f);
            EXPECT_EQ (s.ic2, 0.0f);
        }
    EXPECT_EQ (l, (std::array<float, 3> {}));
}
