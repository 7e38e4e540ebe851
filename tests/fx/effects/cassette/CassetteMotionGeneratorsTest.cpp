/*
 * Checks the cassette motion code by running it tick by tick and comparing the results with a
 * mirrored recurrence, fixed limits, recorded hashes and power spectra. The wow and flutter tests
 * share one generator type, which takes its behaviour from the settings passed to prepare. Objects
 * are prepared with a rate and seed first, then advanced once per tick, so results depend on the
 * number of calls as well as on their arguments. Generators return their deviation from advance,
 * while the age drift leaves its values in fields that are read after the call.
 */
#include "CassetteTestSupport.h"

#include "fx/effects/cassette/CassetteAgeDrift.h"
#include "fx/effects/cassette/CassetteMotionGenerator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <thread>

namespace
{
using namespace marlume::fx;
using namespace marlume::test::cassette;

// The tick count is rate × seconds / 16. At 48 kHz that is 3000 ticks per second, so 9600 ticks
// last 3.2 s. The last row gives 100 × 0.1 / 16 = 0.625, which must still yield 1, because a
// segment cannot have zero length.
TEST (CassetteRandomLane, SegmentLengthsFollowTheRateAndNeverDropBelowOneTick)
{
    struct Case
    {
        double rate;
        float seconds;
        int ticks;
    };
    const auto p = classicCassetteProfile();
    const Case cases[]{
        {48000.0, p.basePeriodSeconds, 9600},
        {48000.0, p.wowSlowPeriodSeconds, 19500},
        {48000.0, p.wowDriftPeriodSeconds, 1050},
        {48000.0, p.flutterNoisePeriodMs * 0.001f, 96},
        {0.0, p.basePeriodSeconds, 9600}, // not above 0: 48 kHz
        {-1.0, p.flutterNoisePeriodMs * 0.001f, 96},
        {48000.0, 0.0004f, 1}, // 1.2 ticks: below 2
        {48000.0, 0.0f, 1},
        {100.0, 0.1f, 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ (cassette_random::periodTicksFor (c.rate, c.seconds, 16), c.ticks) << c.rate << " Hz, " << c.seconds << " s";
}

// With a period of one tick each step uses up a whole segment, so the random stream moves on at
// every step after the first. That leaves a recurrence short enough to repeat here, and any change
// in the number or order of draws shifts the expected values.
TEST (CassetteRandomLane, APeriodOfOneDrawsEveryTickAndStartsEachSegmentOnThePreviousTarget)
{
    CassetteRandomLane lane;
    lane.prepare (1234u, 0x1f83d9abu, 1);

    // Mirror the stream: the first two draws are the first segment's ends.
    using namespace cassette_random;
    auto s = xorshift (seedStream (1234u, 0x1f83d9abu));
    const auto firstTarget = bipolar (s);
    s = xorshift (s);

    // smoothing = 1 − 2 / 2.25; with t = 0 the line is the previous target.
    const auto smoothing = 1.0f - 2.0f / 2.25f;
    auto expected = firstTarget;
    auto previous = firstTarget;
    auto next = bipolar (s);
    for (int tick = 0; tick < 8; ++tick)
    {
        // Tick 0 runs on the two ends drawn above. Drawing here as well would put the mirror one
        // target ahead of the lane.
        if (tick > 0)
        {
            previous = next;
            s = xorshift (s);
            next = bipolar (s);
        }
        // The smoother starts on the first target, so tick 0 returns that target itself. After
        // that one ninth of the distance to the previous target remains: from 0.9 with a target of
        // 0 the next output is 0.1.
        expected = previous + smoothing * (expected - previous);
        EXPECT_FLOAT_EQ (lane.step(), expected) << tick;
    }
}

// An amount of zero must scale only the output. If it also froze a phase, a random draw or a
// smoother, turning the amount up again would resume from a different place.
TEST (CassetteMotion, AmountZeroIsSilentWhileThePhasesRunOn)
{
    const auto profile = classicCassetteProfile();
    CassetteMotionGenerator wowRunning, wowSilent;
    CassetteMotionGenerator flutterRunning, flutterSilent;
    wowRunning.prepare (CassetteMotionGenerator::wow (profile), profile, 48000.0, 99u);
    wowSilent.prepare (CassetteMotionGenerator::wow (profile), profile, 48000.0, 99u);
    flutterRunning.prepare (CassetteMotionGenerator::flutter (profile), profile, 48000.0, 99u);
    flutterSilent.prepare (CassetteMotionGenerator::flutter (profile), profile, 48000.0, 99u);

    // Both members of each pair advance equally often, which keeps them comparable. Their amounts
    // differ, so any state that depends on the amount would drift apart during these 5000 ticks.
    for (int i = 0; i < 5000; ++i)
    {
        wowRunning.advance (1.0f, 0.5f);
        flutterRunning.advance (1.0f, 0.5f);
        ASSERT_EQ (wowSilent.advance (0.0f, 0.5f), 0.0f);
        ASSERT_EQ (flutterSilent.advance (0.0f, 0.5f), 0.0f);
    }
    // Exact equality from the first tick on also rules out a fade-in after the silence.
    for (int i = 0; i < 100; ++i)
    {
        ASSERT_EQ (wowSilent.advance (1.0f, 0.5f), wowRunning.advance (1.0f, 0.5f));
        ASSERT_EQ (flutterSilent.advance (1.0f, 0.5f), flutterRunning.advance (1.0f, 0.5f));
    }
}

TEST (CassetteMotion, DeviationsStayWithinOneAndAHalfDepthsTimesTheAmount)
{
    const auto profile = classicCassetteProfile();
    for (const auto amount : {1.0f, 0.4f})
    {
        for (const auto age : {0.0f, 1.0f})
        {
            CassetteMotionGenerator wow;
            CassetteMotionGenerator flutter;
            wow.prepare (CassetteMotionGenerator::wow (profile), profile, 44100.0, 5u);
            flutter.prepare (CassetteMotionGenerator::flutter (profile), profile, 44100.0, 5u);
            float wowPeak = 0.0f, flutterPeak = 0.0f;
            for (int i = 0; i < 200000; ++i)
            {
                wowPeak = std::max (wowPeak, std::abs (wow.advance (amount, age)));
                flutterPeak = std::max (flutterPeak, std::abs (flutter.advance (amount, age)));
            }
            // The limit scales with the amount: at 0.4 the wow may reach 1.5 × 7 × 0.4 = 4.2. The
            // small addend leaves room for float rounding.
            EXPECT_LE (wowPeak, 1.5f * 7.0f * amount + 1.0e-5f);
            EXPECT_LE (flutterPeak, 1.5f * 0.72f * amount + 1.0e-6f);
            // And they do move: a good part of the range is used.
            EXPECT_GT (wowPeak, 0.3f * 7.0f * amount);
            EXPECT_GT (flutterPeak, 0.3f * 0.72f * amount);
        }
    }
}

// Equal seed and rate must give equal values whichever thread renders them, so no generator state
// may be shared or depend on the thread. The last check expects a new rate to alter the sequence,
// since the comparison is per tick and not per second.
TEST (CassetteMotion, SameSeedRepeatsAnotherSeedDiffersOnAnyThread)
{
    const auto profile = classicCassetteProfile();
    auto render = [&profile] (std::uint32_t seed, double rate)
    {
        CassetteMotionGenerator wow;
        CassetteMotionGenerator flutter;
        CassetteAgeDrift drift;
        wow.prepare (CassetteMotionGenerator::wow (profile), profile, rate, seed);
        flutter.prepare (CassetteMotionGenerator::flutter (profile), profile, rate, seed);
        drift.prepare (profile, rate, seed);
        std::vector<float> out;
        for (int i = 0; i < 3000; ++i)
        {
            drift.advance (1.0f);
            out.push_back (wow.advance (1.0f, 1.0f));
            out.push_back (flutter.advance (1.0f, 1.0f));
            // Folds the three drift values into one sample. The right channel is subtracted, so a
            // swap of left and right would show up too.
            out.push_back (drift.commonMs + drift.leftMs - drift.rightMs);
        }
        return out;
    };

    const auto a = render (42u, 48000.0);
    std::vector<float> fromOtherThread;
    // The join comes before the comparison, so the vector is completely written when it is read.
    std::thread ([&]
                 { fromOtherThread = render (42u, 48000.0); })
        .join();
    EXPECT_EQ (a, fromOtherThread);
    EXPECT_NE (a, render (43u, 48000.0));
    EXPECT_NE (a, render (42u, 96000.0));
}

// Both deviations bit for bit as they were recorded for these seeds, rates
// and ages (amount and age moving as the rack's smoothers move them).
TEST (CassetteMotion, DeviationsMatchTheRecordedOutput)
{
    struct Case
    {
        double rate;
        std::uint32_t seed;
        std::uint64_t expectedWow, expectedFlutter;
    };
    const auto profile = classicCassetteProfile();
    for (const auto c : {Case { 48000.0, 7u, 0x7b89a1072b2dd05full, 0x7f9a6d0a9a324e7bull },
                         Case { 44100.0, 1234u, 0x8996a7f160fb7033ull, 0x1779a06e352cc337ull },
                         Case { 96000.0, 0u, 0x3401606217523914ull, 0x3398b270a963b7e7ull }})
    {
        CassetteMotionGenerator wow;
        CassetteMotionGenerator flutter;
        wow.prepare (CassetteMotionGenerator::wow (profile), profile, c.rate, c.seed);
        flutter.prepare (CassetteMotionGenerator::flutter (profile), profile, c.rate, c.seed);
        std::uint64_t wowHash = 0xcbf29ce484222325ull, flutterHash = wowHash;
        const auto mix = [] (std::uint64_t hash, float value)
        {
            // Hashing the bit pattern instead of the number makes even a last-bit change count.
            // The multiplication after each XOR makes the result depend on the order of the
            // values.
            std::uint32_t bits;
            std::memcpy (&bits, &value, sizeof (bits));
            return (hash ^ bits) * 0x100000001b3ull;
        };
        for (int i = 0; i < 60000; ++i)
        {
            const auto amount = 0.5f + 0.5f * std::sin (0.001f * (float) i);
            // Age climbs from 0 to just under 1 and drops back every 20000 ticks, three ramps in
            // all, while the amount swings between 0 and 1 about every 6283 ticks. The two
            // therefore meet in many combinations.
            const auto age = (float) (i % 20000) / 20000.0f;
            wowHash = mix (wowHash, wow.advance (amount, age));
            flutterHash = mix (flutterHash, flutter.advance (amount, age));
        }
        EXPECT_EQ (wowHash, c.expectedWow) << std::hex << "0x" << wowHash << " seed " << std::dec << c.seed;
        EXPECT_EQ (flutterHash, c.expectedFlutter) << std::hex << "0x" << flutterHash << " seed " << std::dec << c.seed;
    }
}

// At age zero the drift must be exactly zero, not merely small. The same object then continues at
// age one, so the second part also covers the change from a fresh to an aged setting.
TEST (CassetteMotion, AgeDriftIsZeroAtAgeZeroAndBoundedAtAgeOne)
{
    const auto profile = classicCassetteProfile();
    CassetteAgeDrift drift;
    drift.prepare (profile, 48000.0, 77u);
    for (int i = 0; i < 1000; ++i)
    {
        drift.advance (0.0f);
        ASSERT_EQ (drift.commonMs, 0.0f);
        ASSERT_EQ (drift.leftMs, 0.0f);
        ASSERT_EQ (drift.rightMs, 0.0f);
    }
    // 400000 ticks are about 133 s at 3000 ticks per second, long enough for slow movement to show
    // its peaks. The lower limit on the common part keeps a drift stuck at zero from passing.
    float peakCommon = 0.0f, peakChannel = 0.0f;
    for (int i = 0; i < 400000; ++i)
    {
        drift.advance (1.0f);
        peakCommon = std::max (peakCommon, std::abs (drift.commonMs));
        peakChannel = std::max ({peakChannel, std::abs (drift.leftMs), std::abs (drift.rightMs)});
    }
    EXPECT_LE (peakCommon, 2.2f);
    EXPECT_GT (peakCommon, 0.5f);
    EXPECT_LE (peakChannel, 0.35f);
}

/** Spectrum of a setting's deviation at the tick rate of 48 kHz (3 kHz). */
std::vector<double> deviationSpectrum (CassetteMotionGenerator::Settings (*setting) (const CassetteProfile&), int order, std::uint32_t seed)
{
    CassetteMotionGenerator generator;
    generator.prepare (setting (classicCassetteProfile()), classicCassetteProfile(), 48000.0, seed);
    std::vector<float> x ((size_t)1 << order);
    for (auto& v : x)
        v = generator.advance (1.0f, 0.0f);
    return powerSpectrum (x, order);
}

TEST (CassetteMotion, WowSpectrumPeaksAtItsTwoRates)
{
    constexpr int order = 17; // 43.7 s at 3000 ticks per second
    // About 0.023 Hz per bin, so the 0.1 Hz band around the lower line still covers roughly four
    // bins.
    const auto binHz = 3000.0 / (1 << order);
    for (const auto seed : {1u, 2u, 3u})
    {
        const auto power = deviationSpectrum (&CassetteMotionGenerator::wow, order, seed);
        // Dividing by the width gives a mean density, which lets a narrow band at a line be
        // compared with a wider one beside it.
        const auto perHz = [&] (double low, double high)
        { return bandPower (power, binHz, low, high) / (high - low); };
        // Each line stands well above the spectrum between and around them.
        EXPECT_GT (toDb (perHz (0.50, 0.60)) - toDb (perHz (0.75, 1.05)), 8.0) << seed;
        EXPECT_GT (toDb (perHz (1.15, 1.27)) - toDb (perHz (0.75, 1.05)), 3.0) << seed;
        EXPECT_GT (toDb (perHz (1.15, 1.27)) - toDb (perHz (1.40, 1.90)), 3.0) << seed;
    }
}

TEST (CassetteMotion, FlutterSpectrumShowsTheCapstanItsHarmonicsAndTheScrape)
{
    constexpr int order = 16; // 21.8 s
    const auto binHz = 3000.0 / (1 << order);
    const auto power = deviationSpectrum (&CassetteMotionGenerator::flutter, order, 11u);
    const auto perHz = [&] (double centre, double halfWidth)
    { return bandPower (power, binHz, centre - halfWidth, centre + halfWidth) / (2 * halfWidth); };

    // The first three are 1, 2 and 3 times 6.9 Hz. The last is 6.5 times 6.9, so it falls between
    // harmonics and cannot be mistaken for one.
    const double lines[]{6.9, 13.8, 20.7, 44.85};
    for (const auto f : lines)
    {
        const auto line = perHz (f, 0.25);
        // The reference is the mean of two 1 Hz bands, one on each side, which evens out a sloping
        // background. For 6.9 Hz they span 4.9 to 5.9 and 7.9 to 8.9, clear of the line's own 6.65
        // to 7.15.
        const auto around = 0.5 * (perHz (f - 1.5, 0.5) + perHz (f + 1.5, 0.5));
        EXPECT_GT (toDb (line) - toDb (around), 6.0) << f << " Hz";
    }
}
} // namespace
