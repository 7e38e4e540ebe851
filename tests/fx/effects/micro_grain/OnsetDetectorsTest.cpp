/*
 * Checks two stereo detectors, one that fires on fast onsets and one that opens and closes a gate
 * on level, along with the band splitter and envelope followers they are tested with. Behavioural
 * tests feed generated clicks, drums, plucks, swells and tones sample by sample and check timing,
 * thresholds and gate edges. Equivalence tests run two or more instances side by side on the same
 * input and compare results, many of them bit for bit: vector lanes against scalar code, a shared
 * band split against separate ones, whole runs against single samples. The detectors carry state
 * from sample to sample, so both sides of a comparison must start alike and see each sample once,
 * in order.
 */
#include "fx/effects/micro_grain/AttackReleaseFollower.h"
#include "fx/effects/micro_grain/EnvelopeActivityDetector.h"
#include "fx/effects/micro_grain/FastTransientDetector.h"
#include "tests/fx/effects/micro_grain/OnsetSignals.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

namespace
{
using marlume::fx::EnvelopeActivityDetector;
using marlume::fx::FastTransientDetector;
using marlume::test::onset::Signal;

// Collects what one pass of a signal through the onset detector produced, so that a test can judge
// the pass as a whole.
struct FiringRun
{
    // Indices as the detector reported them, so they include the caller's first index: an onset at
    // signal position 4410 in a pass that starts at 1000 is stored as 5410 or slightly later.
    std::vector<std::uint64_t> fired;
    float highestThreshold = 0.0f;
};

// Feeds the signal as identical left and right channels and checks on each sample that strength
// stays within 0 to 1 on a firing and is exactly 0 otherwise. The detector is taken by reference
// and not reset, so a caller that wants a run from rest must pass a freshly prepared one.
FiringRun runTransient (FastTransientDetector& detector, const Signal& signal, std::uint64_t firstIndex = 0)
{
    FiringRun run;
    for (std::size_t n = 0; n < signal.samples.size(); ++n)
    {
        const float x = signal.samples[n];
        const auto r = detector.processStereo (x, x, firstIndex + n);
        // The index must come back unchanged: callers compare the fired indices with positions in
        // the signal.
        EXPECT_EQ (r.sampleIndex, firstIndex + n);
        if (r.fired)
        {
            run.fired.push_back (r.sampleIndex);
            EXPECT_GE (r.strength, 0.0f);
            EXPECT_LE (r.strength, 1.0f);
        }
        else
        {
            EXPECT_EQ (r.strength, 0.0f);
        }
        // Taken on each sample, not just on firings, so the peak also counts stretches where
        // nothing triggered.
        run.highestThreshold = std::max (run.highestThreshold, r.threshold);
    }
    return run;
}

FastTransientDetector preparedTransient (double rate, float sensitivity)
{
    FastTransientDetector detector;
    detector.setSensitivity (sensitivity);
    detector.prepare (rate);
    return detector;
}

TEST (FastTransientDetector, SilenceNeverFiresAndTheThresholdFloorFollowsSensitivity)
{
    // These floors do not lie on a straight line: halfway between 0.31 and 0.075 would be 0.1925,
    // not 0.25125. They fit 0.31 - 0.235 · s², which at 0.5 gives 0.31 - 0.05875 = 0.25125. A
    // change of the curve between the ends therefore shows up in the middle pair.
    const std::pair<float, float> floors[]{{0.0f, 0.31f}, {0.5f, 0.25125f}, {1.0f, 0.075f}};
    for (const auto& [sensitivity, floor] : floors)
    {
        auto detector = preparedTransient (48000.0, sensitivity);
        for (std::uint64_t n = 0; n < 48000; ++n)
        {
            // The index restarts at 0 for each sensitivity, which is fine because each round has
            // its own detector. The threshold must sit on its floor from the first sample on, with
            // no settling time.
            const auto r = detector.processStereo (0.0f, 0.0f, n);
            ASSERT_FALSE (r.fired);
            ASSERT_NEAR (r.threshold, floor, 1.0e-6f) << sensitivity;
            ASSERT_EQ (r.score, 0.0f);
        }
    }
}

TEST (FastTransientDetector, HoldOffSuppressesAClickTwentyMillisecondsLaterButNotEightyMilliseconds)
{
    const double rate = 44100.0;
    auto detector = preparedTransient (rate, 0.5f);
    // 1676 samples at 44.1 kHz are 38 ms: 0.038 · 44100 = 1675.8, rounded to the nearest whole
    // sample. The click distances below lie on either side of it.
    EXPECT_EQ (detector.getHoldOffSamples(), 1676);

    // 882 samples are 20 ms, inside the hold-off of 1676, and 3528 are 80 ms, well past it. The
    // third click is also 2646 samples after the second, so it would be free to fire even if the
    // suppressed click had restarted the hold-off.
    const std::size_t first = 4410, second = first + 882, third = first + 3528;
    Signal signal (first + 8820);
    signal.click (first, rate).click (second, rate).click (third, rate);

    // Starting at 1000 instead of 0 shows that the hold-off and the reported positions work with
    // indices that do not begin at zero.
    const auto run = runTransient (detector, signal, 1000);
    ASSERT_EQ (run.fired.size(), 2u);
    EXPECT_GE (run.fired[0], 1000 + first);
    EXPECT_LE (run.fired[0], 1000 + first + 44); // within a millisecond
    EXPECT_GE (run.fired[1], 1000 + third);
    EXPECT_LE (run.fired[1], 1000 + third + 44);
}

TEST (FastTransientDetector, FindsRealOnsetsWithinAFewMillisecondsAtEveryRate)
{
    // One kind of hit with the longest delay allowed for it. The lambdas in the table capture
    // nothing, which is what lets them convert to the plain function pointer.
    struct Material
    {
        const char* name;
        double latencyLimitMs;
        void (*write) (Signal&, std::size_t, double);
    };
    const Material materials[]{
        {"click", 0.5, [] (Signal& s, std::size_t at, double rate)
         { s.click (at, rate); }},
        {"drum", 2.0, [] (Signal& s, std::size_t at, double rate)
         { s.drum (at, rate); }},
        {"pluck", 3.0, [] (Signal& s, std::size_t at, double rate)
         { s.pluck (at, rate); }},
    };

    for (const double rate : {44100.0, 48000.0, 96000.0, 192000.0})
    {
        for (const auto& material : materials)
        {
            for (const float sensitivity : {0.5f, 1.0f})
            {
                SCOPED_TRACE (std::string (material.name) + " at " + std::to_string ((int)rate) + " Hz, sensitivity " + std::to_string (sensitivity));
                auto detector = preparedTransient (rate, sensitivity);
                // The hit starts 0.2 s into a signal of 1 s, so 0.8 s remain in which its decay
                // could wrongly fire again. Both lengths scale with the rate, keeping the times
                // equal at 44.1 and 192 kHz.
                const auto at = (std::size_t) (0.2 * rate);
                Signal signal ((std::size_t) (1.0 * rate));
                material.write (signal, at, rate);

                const auto run = runTransient (detector, signal);
                // Must be fatal: the next checks call front(), which is undefined on an empty
                // vector.
                ASSERT_FALSE (run.fired.empty());
                EXPECT_GE (run.fired.front(), at);
                // The difference is unsigned, so a firing before the hit would wrap to a huge
                // delay and fail here as well. The limits are in time, not samples: 0.5 ms allows
                // 22 samples at 44.1 kHz and 96 at 192 kHz.
                EXPECT_LE ((double)(run.fired.front() - at) / rate * 1000.0, material.latencyLimitMs);
                // One hit, one onset: its decay never re-triggers.
                EXPECT_EQ (run.fired.size(), 1u);
            }
        }
    }
}

TEST (FastTransientDetector, SteadyTonesAndSlowSwellsDoNotTrigger)
{
    // Swells rise linearly in dB from -90 dB, as a fader or a volume pedal moves.
    struct Case
    {
        // Level reached at the end of the swell and the time taken to get there; the start is
        // fixed at -90 dB.
        double frequency, toDb, seconds;
    };
    // The steepest case is the last: 78 dB in 0.5 s, or 156 dB per second. The first covers the
    // same 78 dB in 2 s, only 39 dB per second. The low tones matter too, since one cycle at 60 Hz
    // lasts almost 17 ms and its own swing must not pass for an onset.
    const Case cases[]{{440.0, -12.0, 2.0}, {110.0, -6.0, 1.0}, {3000.0, -20.0, 1.5}, {60.0, -3.0, 2.0}, {440.0, -12.0, 0.5}};
    for (const double rate : {44100.0, 96000.0})
    {
        for (const auto& c : cases)
        {
            SCOPED_TRACE (std::to_string (c.frequency) + " Hz over " + std::to_string (c.seconds) + " s at " + std::to_string ((int)rate));
            // Sensitivity 1 has the lowest threshold floor of those tested above, 0.075, which
            // makes it the hardest setting for staying quiet.
            auto detector = preparedTransient (rate, 1.0f);
            Signal signal ((std::size_t) (4.0 * rate));
            signal.swell (rate, c.frequency, c.toDb, c.seconds);
            EXPECT_TRUE (runTransient (detector, signal).fired.empty());
        }
    }

    // A tone that starts abruptly is one onset; once it holds, nothing more.
    auto detector = preparedTransient (48000.0, 1.0f);
    Signal signal (4 * 48000);
    // The tone begins at 9600 samples, 0.2 s at 48 kHz, and the limit below allows 480 more, or 10
    // ms. That is looser than for the struck sounds above.
    signal.tone (9600, 48000.0, 440.0, 0.3f);
    const auto run = runTransient (detector, signal);
    ASSERT_EQ (run.fired.size(), 1u);
    EXPECT_LT (run.fired.front(), 9600u + 480u);
}

TEST (FastTransientDetector, DenseMaterialRaisesTheThresholdButNeverAbove072)
{
    // At sensitivity 0 the floor is 0.31, so a peak above 0.5 can only come from the threshold
    // rising with the material.
    auto detector = preparedTransient (44100.0, 0.0f);
    Signal signal (3 * 44100);
    // A drum every 2205 samples is one each 50 ms, 20 per second. The bound stops before a hit
    // whose 50 ms would not fit completely: 59 hits in 3 s, the last at 127890. Each gets a
    // different last argument.
    for (std::size_t at = 0; at + 2205 < signal.samples.size(); at += 2205)
        signal.drum (at, 44100.0, 4.0f, (unsigned)at);
    const auto run = runTransient (detector, signal);
    EXPECT_GT (run.highestThreshold, 0.5f);
    EXPECT_LE (run.highestThreshold, 0.72f);
}

TEST (FastTransientDetector, NonFiniteAndHugeInputsActAsZeroAndSixteen)
{
    // Two equal detectors: one receives the hostile values, the other the values they should count
    // as. Equal results on each sample then prove the substitution, including what it leaves in
    // the state.
    auto clean = preparedTransient (44100.0, 0.5f);
    auto dirty = preparedTransient (44100.0, 0.5f);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    for (std::uint64_t n = 0; n < 20000; ++n)
    {
        float a = 0.0f, b = 0.0f;
        float dirtyA = a, dirtyB = b;
        // Each kind of input lasts 500 samples and the four repeat every 2000, so the 20000
        // samples pass through the cycle ten times and each kind also meets the state the others
        // left behind.
        switch ((n / 500) % 4)
        {
            case 0:
                dirtyA = nan;
                dirtyB = -inf;
                break;
            case 1:
                a = 16.0f;
                b = -16.0f;
                dirtyA = 100.0f;
                dirtyB = -100.0f;
                break;
            case 2:
                // Both detectors get the same ordinary sine here. A NaN or an unlimited value that
                // had stuck in the state of the second one would make the two differ in this
                // stretch.
                a = b = dirtyA = dirtyB = 0.1f * std::sin (0.03f * (float)n);
                break;
            default:
                dirtyA = inf;
                break;
        }
        const auto expected = clean.processStereo (a, b, n);
        const auto actual = dirty.processStereo (dirtyA, dirtyB, n);
        ASSERT_EQ (actual.fired, expected.fired) << n;
        // Exact equality also catches NaN, because a NaN never equals anything, itself included.
        ASSERT_EQ (actual.score, expected.score) << n;
        ASSERT_EQ (actual.level, expected.level) << n;
        ASSERT_TRUE (std::isfinite (actual.threshold));
    }
}

TEST (OnsetDetectors, RatesOutsideTheRangeBehaveAsTheNearestSupportedRate)
{
    // Too low a rate is raised to 44.1 kHz and too high a one lowered to 192 kHz. NaN has no
    // nearest rate and must end at the lower limit; it fails every ordered comparison, so the
    // outcome depends on how the limiting is written.
    const std::pair<double, double> rates[]{{22050.0, 44100.0}, {384000.0, 192000.0}, {std::numeric_limits<double>::quiet_NaN(), 44100.0}};
    for (const auto& [asked, effective] : rates)
    {
        FastTransientDetector transientA, transientB;
        EnvelopeActivityDetector activityA, activityB;
        transientA.prepare (asked);
        transientB.prepare (effective);
        activityA.prepare (asked);
        activityB.prepare (effective);
        EXPECT_EQ (transientA.getSampleRate(), effective);
        EXPECT_EQ (activityA.getSampleRate(), effective);

        Signal signal (30000);
        // Written at the effective rate for both detectors of a pair, so they see identical
        // samples and can differ only in how they were prepared.
        signal.drum (5000, effective).pluck (15000, effective);
        for (std::size_t n = 0; n < signal.samples.size(); ++n)
        {
            const float x = signal.samples[n];
            // The right channel is the left inverted. Adding the channels would give zero
            // throughout, so this input also exercises material that a plain mono sum would lose.
            const auto a = transientA.processStereo (x, -x, n);
            const auto b = transientB.processStereo (x, -x, n);
            ASSERT_EQ (a.fired, b.fired);
            ASSERT_EQ (a.score, b.score);
            const auto c = activityA.processStereo (x, -x, n);
            const auto d = activityB.processStereo (x, -x, n);
            ASSERT_EQ (c.level, d.level);
            ASSERT_EQ (c.active, d.active);
        }
    }
}

// A 1 kHz sine whose amplitude moves between dB targets, holding each for
// holdSeconds and gliding 20 dB per second between them.
Signal levelProfile (double rate, std::initializer_list<double> targetsDb, double holdSeconds)
{
    // Holds the level in dB for each sample. It is built before the signal because the total
    // length follows from the glides.
    std::vector<double> envelope;
    // The list must not be empty. The profile starts directly on the first target, so that one has
    // a hold but no glide.
    double current = *targetsDb.begin();
    for (const double target : targetsDb)
    {
        while (std::abs (current - target) > 1.0e-9)
        {
            const double step = 20.0 / rate;
            // Limiting the step to the target makes the glide land on it exactly, which ends the
            // loop; without that it could swing around the target forever. From -85 to -46 dB is
            // 39 dB, so that glide takes 1.95 s.
            current = target > current ? std::min (current + step, target) : std::max (current - step, target);
            envelope.push_back (current);
        }
        for (std::size_t n = 0; n < (std::size_t) (holdSeconds * rate); ++n)
            envelope.push_back (current);
    }
    Signal signal (envelope.size());
    // The sine's phase comes from n alone, so it runs on smoothly through the level changes and
    // adds no clicks of its own.
    for (std::size_t n = 0; n < envelope.size(); ++n)
        signal.samples[n] = (float)(std::pow (10.0, envelope[n] / 20.0) * std::sin (2.0 * marlume::test::onset::pi * 1000.0 * (double)n / rate));
    return signal;
}

TEST (OnsetDetectors, TheBandSplitInLanesGivesTheScalarSplitBitForBit)
{
    // Noise over a wide range of levels, quiet stretches that decay to the
    // state floor, NaN, infinities, huge and denormal samples, at three rates.
    for (const auto rate : {44100.0, 96000.0, 192000.0})
    {
        marlume::fx::activity_detail::StereoLinkedThreeBandAnalyzer lanes, scalar;
        lanes.prepare (rate);
        scalar.prepare (rate);
        std::uint32_t noise = 1;
        const float specials[]{std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                               -std::numeric_limits<float>::infinity(), 3.0e30f, 1.0e-40f, -0.0f};
        for (int i = 0; i < 40000; ++i)
        {
            noise = noise * 1664525u + 1013904223u;
            // Noise and silence alternate every 5000 samples. Within the noise the level halves
            // every 500 samples and starts over after 30 steps, so it lies between 1 and 2^-29.
            // The four noise stretches together reach each of those 30 levels.
            const auto level = (i / 5000) % 2 == 0 ? std::ldexp (1.0f, -(i / 500) % 30) : 0.0f;
            auto left = level * ((float)(noise >> 8) / 8388608.0f - 1.0f);
            auto right = level * ((float)(noise & 0xFFFF) / 32768.0f - 1.0f);
            // The spacings 997 and 1409 share no factor, so within the 40000 samples both channels
            // get a special value together only at sample 0. Elsewhere one channel is special
            // while the other carries its normal input.
            if (i % 997 == 0)
                left = specials[(std::size_t)(i / 997) % std::size (specials)];
            if (i % 1409 == 0)
                right = specials[(std::size_t)(i / 1409) % std::size (specials)];
            const auto a = lanes.processStereo (left, right);
            const auto b = scalar.processStereoScalar (left, right);
            // Comparing bytes is stricter than ==: it tells +0 from -0, and it accepts two NaNs
            // only if their bits agree.
            ASSERT_EQ (std::memcmp (&a, &b, sizeof (a)), 0) << rate << " Hz, sample " << i;
        }
        // Equal outputs could still hide different memories, so the state is compared once at the
        // end as well.
        EXPECT_TRUE (lanes.sameStateAs (scalar));
    }
}

TEST (OnsetDetectors, FollowersInLanesAreEachFollowerBitForBit)
{
    // Four time pairs (one below a sample), inputs rising and falling across
    // the float range, negatives, zeros of both signs, NaN, infinities and
    // denormals, values that decay to the 1e-25 floor. The forms for inputs
    // that are finite and not below 0 take those of the same inputs.
    const double times[4][2]{{0.00045, 0.012}, {0.012, 0.090}, {1.0e-7, 0.8}, {0.06, 0.8}};
    marlume::fx::AttackReleaseFollowerLanes lanes, nonNegativeLanes;
    // The first set is the scalar model for the general lanes. The last runs the general form on
    // the non-negative input and so supplies the expected values for both non-negative forms,
    // scalar and in lanes. Each set needs its own state because the two inputs differ.
    std::array<marlume::fx::AttackReleaseFollower, 4> followers, nonNegativeFollowers, reference;
    for (int k = 0; k < 4; ++k)
    {
        lanes.setTimes (k, times[k][0], times[k][1], 48000.0);
        nonNegativeLanes.setTimes (k, times[k][0], times[k][1], 48000.0);
        for (auto* set : {&followers, &nonNegativeFollowers, &reference})
            (*set)[(std::size_t)k].setTimes (times[k][0], times[k][1], 48000.0);
    }
    const float specials[]{std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                           -0.0f, 1.0e-40f, -2.0f, 3.0e38f};
    std::uint32_t noise = 3;
    for (int i = 0; i < 60000; ++i)
    {
        // The aligned SSE loads and stores below require 16-byte alignment.
        alignas (16) float in[4];
        for (int k = 0; k < 4; ++k)
        {
            noise = noise * 1664525u + 1013904223u;
            // Two stretches of 3000 samples carry noise and the third is zero, which lets the
            // followers decay. The noise is a fraction below 1 scaled by 2^0 down to 2^-39, chosen
            // anew for each value, so the input jumps up and down by large factors.
            in[k] = (i / 3000) % 3 == 2 ? 0.0f : std::ldexp ((float)(noise >> 8) / 16777216.0f, -(int)((noise >> 3) % 40));
            // The offset of 131 per lane puts the special values at different samples: lane 0 gets
            // one at sample 0, lane 3 at 116, lane 2 at 247 and lane 1 at 378. Handling that
            // leaked from one lane into its neighbours would therefore show.
            if ((i + k * 131) % 509 == 0)
                in[k] = specials[(std::size_t)(i / 509 + k) % std::size (specials)];
        }
        alignas (16) float out[4], nonNegative[4], outNonNegative[4];
        _mm_store_ps (out, lanes.process (_mm_load_ps (in)));
        for (int k = 0; k < 4; ++k)
        {
            const auto expected = followers[(std::size_t)k].process (in[k]);
            ASSERT_EQ (std::memcmp (&out[k], &expected, sizeof (float)), 0) << "lane " << k << ", sample " << i;
            // Keeps to the precondition of the non-negative forms by replacing NaN, infinities and
            // negatives with 0.25. Negative zero passes, since -0 < 0 is false, and so do the
            // denormal and 3.0e38.
            nonNegative[k] = std::isfinite (in[k]) && !(in[k] < 0.0f) ? in[k] : 0.25f;
        }

        _mm_store_ps (outNonNegative, nonNegativeLanes.processNonNegative (_mm_load_ps (nonNegative)));
        for (std::size_t k = 0; k < 4; ++k)
        {
            const auto expected = reference[k].process (nonNegative[k]);
            const auto single = nonNegativeFollowers[k].processNonNegative (nonNegative[k]);
            ASSERT_EQ (std::memcmp (&single, &expected, sizeof (float)), 0) << "lane " << k << ", sample " << i;
            ASSERT_EQ (std::memcmp (&outNonNegative[k], &expected, sizeof (float)), 0) << "lane " << k << ", sample " << i;
        }
    }

    // First steps from rest that land on either side of the 1e-25 floor, a
    // float step apart.
    for (int step = -300; step <= 300; ++step)
    {
        // Clearing on each round makes the next input a first step from rest, which is what the
        // formula for x assumes. The reference set is left alone because it is not used in this
        // loop.
        lanes.clear();
        nonNegativeLanes.clear();
        alignas (16) float in[4];
        for (int k = 0; k < 4; ++k)
        {
            auto& follower = followers[(std::size_t)k];
            follower.clear();
            nonNegativeFollowers[(std::size_t)k].clear();
            // (1 - attack) · x from rest: x near 1e-25 / (1 - attack).
            const auto oneMinusAttack = 1.0f - marlume::fx::AttackReleaseFollower::coefficientFor (times[k][0], 48000.0);
            auto x = 1.0e-25f / oneMinusAttack;
            // Moves x by |step| neighbouring float values, down for negative steps and up for
            // positive ones; step 0 leaves it as computed. The 300 on each side leave room for
            // rounding in the division and in the follower's own product.
            for (int n = 0; n < std::abs (step); ++n)
                x = std::nextafter (x, step < 0 ? 0.0f : 1.0f);
            in[k] = x;
        }
        alignas (16) float out[4], outNonNegative[4];
        _mm_store_ps (out, lanes.process (_mm_load_ps (in)));
        _mm_store_ps (outNonNegative, nonNegativeLanes.processNonNegative (_mm_load_ps (in)));
        for (int k = 0; k < 4; ++k)
        {
            // One expected value serves all three comparisons, because x is finite and positive
            // and thus valid for both the general and the non-negative forms.
            const auto expected = followers[(std::size_t)k].process (in[k]);
            const auto single = nonNegativeFollowers[(std::size_t)k].processNonNegative (in[k]);
            ASSERT_EQ (std::memcmp (&out[k], &expected, sizeof (float)), 0) << "lane " << k << ", step " << step;
            ASSERT_EQ (std::memcmp (&outNonNegative[k], &expected, sizeof (float)), 0) << "lane " << k << ", step " << step;
            ASSERT_EQ (std::memcmp (&single, &expected, sizeof (float)), 0) << "lane " << k << ", step " << step;
        }
    }
}

TEST (EnvelopeActivityDetector, SilenceKeepsTheGateClosed)
{
    EnvelopeActivityDetector detector;
    detector.prepare (48000.0);
    for (std::uint64_t n = 0; n < 48000; ++n)
    {
        const auto r = detector.processStereo (0.0f, 0.0f, n);
        ASSERT_FALSE (r.active);
        ASSERT_FALSE (r.becameActive || r.becameInactive);
        // Exactly 0, not merely small: silence must map to the bottom of the activity range from
        // the first sample.
        ASSERT_EQ (r.activity, 0.0f);
    }
}

TEST (EnvelopeActivityDetector, GateOpensAtMinus56AndClosesBelowMinus62WithOneFlagPerEdge)
{
    // The thresholds are linear amplitudes, -56 dB being about 0.00158 and -62 dB about 0.00079.
    // The 6 dB between them form the hysteresis.
    const float on = EnvelopeActivityDetector::defaultOnThreshold;
    const float off = EnvelopeActivityDetector::defaultOffThreshold;
    EXPECT_NEAR (20.0 * std::log10 (on), -56.0, 1.0e-4);
    EXPECT_NEAR (20.0 * std::log10 (off), -62.0, 1.0e-4);

    const double rate = 44100.0;
    // The band weighting puts the detector's level about 5 dB under the sine's
    // peak: -85 (silent), -46 (open), -62 (between the thresholds), -80 (closed).
    const auto signal = levelProfile (rate, {-85.0, -46.0, -62.0, -80.0}, 1.0);

    EnvelopeActivityDetector detector;
    detector.prepare (rate);
    int opened = 0, closed = 0;
    // Starting at 0 counts the time before the first sample as below both thresholds, as fits a
    // closed gate.
    float previousLevel = 0.0f;
    bool sawHysteresis = false;
    for (std::size_t n = 0; n < signal.samples.size(); ++n)
    {
        const float x = signal.samples[n];
        const auto r = detector.processStereo (x, x, n);
        // An opening must fall on the very sample where the level first reaches the threshold;
        // equality counts as reached. The previous level has to be below it, so a late or repeated
        // flag fails.
        if (r.becameActive)
        {
            ++opened;
            EXPECT_GE (r.level, on);
            EXPECT_LT (previousLevel, on);
            EXPECT_TRUE (r.active);
        }
        // Closing needs a level strictly below the off threshold, and a level equal to it keeps
        // the gate open. The active flag must already be false on the sample that reports the
        // edge.
        if (r.becameInactive)
        {
            ++closed;
            EXPECT_LT (r.level, off);
            EXPECT_GE (previousLevel, off);
            EXPECT_FALSE (r.active);
        }
        // An open gate with a level under the on threshold is possible only with two thresholds,
        // so seeing it once proves the hysteresis is at work.
        if (r.active && r.level < on && r.level >= off)
            sawHysteresis = true;
        EXPECT_GE (r.activity, 0.0f);
        EXPECT_LE (r.activity, 1.0f);
        previousLevel = r.level;
    }
    // Exactly one edge each way: a gate that chattered around a threshold would count more.
    EXPECT_EQ (opened, 1);
    EXPECT_EQ (closed, 1);
    EXPECT_TRUE (sawHysteresis);
}

TEST (EnvelopeActivityDetector, ActivityMapsMinus72ToZeroAndMinus12ToOne)
{
    // Only the two ends are tested, with inputs well beyond them, 0 dB and -100 dB. The bounds
    // leave a small margin on the inner side.
    for (const auto& [db, lowest, highest] : {std::tuple{0.0, 0.999f, 1.0f}, std::tuple{-100.0, 0.0f, 0.01f}})
    {
        EnvelopeActivityDetector detector;
        detector.prepare (48000.0);
        // A single target gives a steady tone of 2 s without a glide. Only the result of the last
        // sample is checked, after the level has had time to settle.
        const auto signal = levelProfile (48000.0, {db}, 2.0);
        marlume::fx::EnvelopeActivityResult r;
        for (std::size_t n = 0; n < signal.samples.size(); ++n)
            r = detector.processStereo (signal.samples[n], signal.samples[n], n);
        EXPECT_GE (r.activity, lowest) << db;
        EXPECT_LE (r.activity, highest) << db;
    }
}
} // namespace

namespace
{
// Compares with ==, so a NaN on either side makes the results unequal while +0 and -0 pass as
// equal. Activity is not part of this comparison.
bool sameGate (const marlume::fx::EnvelopeActivityResult& a, const marlume::fx::EnvelopeActivityResult& b)
{
    return a.level == b.level && a.lowEnvelope == b.lowEnvelope && a.midEnvelope == b.midEnvelope && a.highEnvelope == b.highEnvelope
           && a.active == b.active && a.becameActive == b.becameActive && a.becameInactive == b.becameInactive && a.sampleIndex == b.sampleIndex;
}

bool sameOnset (const marlume::fx::FastTransientResult& a, const marlume::fx::FastTransientResult& b)
{
    return a.fired == b.fired && a.strength == b.strength && a.score == b.score && a.threshold == b.threshold && a.level == b.level && a.sampleIndex == b.sampleIndex;
}
} // namespace

// The processor splits the bands once for both detectors while their splits
// agree, and lets the activity detector split alone while the onset
// detector rests (MIDI triggers): every gate and onset result must be the one
// each detector gives on its own, through bursts, silence, non-finite and
// denormal input, at the ends of the rate range.
TEST (OnsetDetectors, ASharedBandSplitGivesEachDetectorItsOwnResults)
{
    for (const double rate : {22050.0, 48000.0, 384000.0})
    {
        // The first of each pair always splits its own bands and supplies the expected results.
        // The second follows the scheme under test, in which the gate may borrow the onset
        // detector's bands.
        FastTransientDetector ownOnset, sharedOnset;
        EnvelopeActivityDetector ownGate, sharedGate;
        for (auto* d : {&ownOnset, &sharedOnset})
            d->prepare (rate);
        for (auto* d : {&ownGate, &sharedGate})
            d->prepare (rate);

        std::uint32_t noise = 0x2468ACEu;
        // The generator state is captured by reference and advances on each call, so this must be
        // called once per sample; the detectors all work from the one stored x.
        const auto input = [&noise] (std::uint64_t n)
        {
            noise = noise * 1664525u + 1013904223u;
            const auto white = (float)(noise >> 8) / 8388608.0f - 1.0f;
            if (n % 9001 == 17)
                return std::numeric_limits<float>::quiet_NaN();
            // The sign follows the parity of n: sample 3 gives negative infinity and sample 7922
            // positive infinity.
            if (n % 7919 == 3)
                return n % 2 == 0 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
            if ((n / 3000) % 5 == 4)
                return 1.0e-39f * white; // denormal hiss
            // A new burst starts every 6000 samples and falls to 1/e after 400, so it has almost
            // vanished before the next.
            const auto burst = (float)std::exp (-(double)(n % 6000) / 400.0);
            return 0.6f * burst * white;
        };

        // True while the two shared detectors' band splits hold the same state, which is the
        // condition for handing one's bands to the other. Equal preparation makes it true at the
        // start.
        bool shared = true;
        std::size_t sharedBlocks = 0;
        std::uint64_t n = 0;
        for (int block = 0; block < 120; ++block)
        {
            // Blocks 40..59 run the gate alone, as with MIDI triggers.
            const bool onsetRuns = block < 40 || block >= 60;
            // After the gate has run alone, the onset detector's split lags behind and may not be
            // used for the gate. The states are compared at block starts only, and sharing resumes
            // once they have become identical again.
            if (!shared)
                shared = sharedOnset.getBandSplit().sameStateAs (sharedGate.getBandSplit());
            const bool share = onsetRuns && shared;
            sharedBlocks += share ? 1 : 0;
            for (int i = 0; i < 512; ++i, ++n)
            {
                const auto x = input (n), y = 0.8f * x;
                if (onsetRuns)
                {
                    const auto expected = ownOnset.processStereo (x, y, n);
                    const auto bands = sharedOnset.splitBands (x, y);
                    ASSERT_TRUE (sameOnset (sharedOnset.processBands (bands, n), expected)) << rate << " " << n;
                    // The gate's own split runs only if the block is not shared, since the
                    // conditional evaluates just one side. In a shared block its memory therefore
                    // stands still until it is adopted below.
                    ASSERT_TRUE (sameGate (sharedGate.processGate (share ? bands : sharedGate.splitBands (x, y), n), ownGate.processStereo (x, y, n))) << rate << " " << n;
                }
                else
                {
                    ASSERT_TRUE (sameGate (sharedGate.processGate (sharedGate.splitBands (x, y), n), ownGate.processStereo (x, y, n))) << rate << " " << n;
                }
            }
            // Hands the gate's split the 512 samples of memory it missed. Without this, the gate
            // would continue from an old state when it next splits alone, as at block 40. A block
            // that ran the gate alone ends the agreement instead.
            if (share)
                sharedGate.adoptBandSplit (sharedOnset.getBandSplit());
            else if (!onsetRuns)
                shared = false;
        }
        // Blocks 0 to 39 are shared from the start and give the 40. Sharing after block 59 adds to
        // the count, but depends on when the states meet again.
        EXPECT_GE (sharedBlocks, 40u) << rate;
    }
}

namespace
{
bool sameBits (float a, float b)
{
    return std::memcmp (&a, &b, sizeof a) == 0;
}
} // namespace

// The processor hands the detectors whole stretches: every band level,
// verdict and gate of a run, and the state it leaves for the next, must be
// those of one sample at a time, bit for bit, through bursts that fire, hostile input
// (NaN, ±Inf, denormals, ±32), runs of 1 to 4,096 samples and across the
// rate range.
TEST (OnsetDetectors, RunsGiveEachDetectorsSampleBySampleResultsBitForBit)
{
    // Both forms of the runs: the one for processors with AVX, where this
    // one has it, and the baseline.
    const std::size_t runLengths[] = {1, 4096, 63, 64, 65, 4, 200, 1, 777};
    // Only the detectors that process whole runs are switched between the forms; the single-sample
    // ones stay as the common yardstick.
    for (const bool vex : {true, false})
    {
        for (const double rate : {22050.0, 48000.0, 384000.0})
            for (const float sensitivity : {0.15f, 0.9f})
            {
                SCOPED_TRACE (vex ? "AVX form" : "baseline form");
                auto single = preparedTransient (rate, sensitivity);
                auto run = preparedTransient (rate, sensitivity);
                run.setVexRunsForTesting (vex);
                EnvelopeActivityDetector singleGate, runGate;
                for (auto* d : {&singleGate, &runGate})
                    d->prepare (rate);
                runGate.setVexRunsForTesting (vex);

                // Bursts for 0.5 s, then 1.5 s of denormal hiss that lets the gate close.
                const auto period = (std::uint64_t)(2.0 * std::clamp (rate, 44100.0, 192000.0));
                // The lengths add up to 5271 samples, so 100 passes give 527100. Even at the
                // highest rate, with a period of 384000 samples, this covers a full period of
                // bursts and hiss and the bursts of the next.
                std::uint32_t noise = 0x13579BDu;
                const auto input = [&noise, period] (std::uint64_t n)
                {
                    noise = noise * 1664525u + 1013904223u;
                    const auto white = (float)(noise >> 8) / 8388608.0f - 1.0f;
                    switch (n % 4001)
                    {
                        case 11: return std::numeric_limits<float>::quiet_NaN();
                        case 12: return std::numeric_limits<float>::infinity();
                        case 13: return -std::numeric_limits<float>::infinity();
                        default: break;
                    }
                    // This comes before the ±32 pair, so those peaks occur only in the burst
                    // quarter and cannot reopen the gate during the hiss. NaN and infinities are
                    // decided earlier still and appear in both parts.
                    if (n % period >= period / 4)
                        return 1.0e-39f * white;
                    // Two neighbouring samples differ in parity, so the pair always swings from
                    // one extreme to the other.
                    if (n % 4001 == 700 || n % 4001 == 701)
                        return n % 2 == 0 ? 32.0f : -32.0f;
                    return 0.7f * (float)std::exp (-(double)(n % 3300) / 300.0) * white;
                };

                std::vector<float> left, right;
                std::vector<marlume::fx::ThreeBandLevels> bands;
                std::vector<marlume::fx::FastTransientResult> results;
                std::vector<marlume::fx::EnvelopeActivityResult> gates;
                std::uint64_t n = 0;
                int fired = 0, gateEdges = 0;
                for (int pass = 0; pass < 100; ++pass)
                    for (const auto length : runLengths)
                    {
                        left.resize (length);
                        right.resize (length);
                        bands.resize (length);
                        results.resize (length);
                        gates.resize (length);
                        for (std::size_t k = 0; k < length; ++k)
                        {
                            left[k] = input (n + k);
                            // Every third right sample is inverted and scaled, so the channels
                            // differ and swapped or misaligned lanes would be noticed.
                            right[k] = k % 3 == 0 ? -0.6f * left[k] : left[k];
                        }
                        // Order matters: this call fills the bands that the gate run reads next,
                        // and n must still be the index of the run's first sample. It advances
                        // only in the comparison loop.
                        run.processRun (left.data(), right.data(), length, n, bands.data(), results.data());
                        runGate.processGateRun (bands.data(), length, gates.data());
                        for (std::size_t k = 0; k < length; ++k, ++n)
                        {
                            // Splitting advances the filter memory, so it happens once per sample,
                            // and the same bands then serve both the onset check and the gate
                            // check.
                            const auto expectedBands = single.splitBands (left[k], right[k]);
                            const auto expected = single.processBands (expectedBands, n);
                            const auto& got = results[k];
                            ASSERT_TRUE (sameBits (bands[k].low, expectedBands.low) && sameBits (bands[k].mid, expectedBands.mid)
                                         && sameBits (bands[k].high, expectedBands.high))
                                << rate << " " << n;
                            ASSERT_TRUE (got.fired == expected.fired && sameBits (got.strength, expected.strength) && sameBits (got.score, expected.score)
                                         && sameBits (got.threshold, expected.threshold) && sameBits (got.level, expected.level)
                                         && got.sampleIndex == expected.sampleIndex)
                                << rate << " " << sensitivity << " " << n << " length " << length;
                            fired += got.fired ? 1 : 0;

                            // The gate run receives no sample index, and its results must carry 0;
                            // hence the fixed 0 here instead of n.
                            const auto expectedGate = singleGate.processGate (expectedBands, 0);
                            const auto& gate = gates[k];
                            ASSERT_TRUE (sameBits (gate.level, expectedGate.level) && sameBits (gate.lowEnvelope, expectedGate.lowEnvelope)
                                         && sameBits (gate.midEnvelope, expectedGate.midEnvelope) && sameBits (gate.highEnvelope, expectedGate.highEnvelope)
                                         && sameBits (gate.activity, expectedGate.activity) && gate.active == expectedGate.active
                                         && gate.becameActive == expectedGate.becameActive && gate.becameInactive == expectedGate.becameInactive
                                         && gate.sampleIndex == expectedGate.sampleIndex)
                                << "gate " << rate << " " << n << " length " << length;
                            gateEdges += gate.becameActive || gate.becameInactive ? 1 : 0;
                        }
                        // The split's memories too, which the next run starts from.
                        ASSERT_TRUE (run.getBandSplit().sameStateAs (single.getBandSplit())) << rate << " " << n;
                    }
                // Guards against a comparison that passes because nothing happened: at least two
                // onsets must have fired, and the gate, closed at first, must have both opened and
                // closed.
                EXPECT_GE (fired, 2) << rate << " " << sensitivity;
                EXPECT_GE (gateEdges, 2) << rate;
            }
    }
}
