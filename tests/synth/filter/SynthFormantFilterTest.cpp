/*
 * Checks a vowel filter that passes each channel through three resonant bands, placed by a vowel
 * position and shifted together by the cutoff. A filter is prepared with a rate, updated per
 * channel and then stepped; high resonance pushes the bands into self-oscillation. The first tests
 * measure tuning, level, seeding and recovery. The later ones run the same script through two ways
 * of doing the work, such as kept against rebuilt bands or wide against narrow lanes. They compare
 * the results bit for bit, so a shortcut may save time but not change the sound.
 */
#include "common/VowelFormantTable.h"
#include "tests/synth/filter/FilterTestSupport.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <functional>
#include <limits>
#include <vector>

using namespace marlume::synth;
using namespace marlume::test::filter;
using Access = FilterCoreTestAccess;

namespace
{
// Stands in for bad input, settings and rates in the tests below.
constexpr float notANumber = std::numeric_limits<float>::quiet_NaN();

// The filter's state is not cleared first, so a true impulse response needs a filter that has not
// sounded yet. Only channel 0 is stepped.
std::vector<float> impulseResponse (SynthFormantFilter& filter, std::size_t count)
{
    std::vector<float> out (count);
    for (std::size_t n = 0; n < count; ++n)
        out[n] = filter.processSample (0, n == 0 ? 1.0f : 0.0f);
    return out;
}

/** The frequency of the largest |H| within ±15 % of a guess, on a 1 Hz grid. */
double localPeak (const std::vector<float>& h, double guess, double rate)
{
    // Starting from the guess means a silent response returns the guess itself, which would look
    // perfectly tuned; a caller needs a separate level check. The strict comparison keeps the
    // lowest frequency on a tie.
    double best = guess, bestMagnitude = 0.0;
    // For a guess of 800 Hz this walks from 680 to 920 Hz.
    for (auto f = guess * 0.85; f <= guess * 1.15; f += 1.0)
    {
        const auto m = magnitudeAt (h, f, rate);
        if (m > bestMagnitude)
        {
            bestMagnitude = m;
            best = f;
        }
    }
    return best;
}
} // namespace

TEST (SynthFormantFilter, CutoffShiftsTheFormantsByUpToTwoOctaves)
{
    SynthFormantFilter filter;
    filter.prepare (48000.0);
    // The map has three anchors: 8 Hz gives a quarter, 8000 Hz leaves the formants in place and
    // 20000 Hz gives four times. Values above the top stay at 4, and NaN counts as 8000 Hz.
    EXPECT_FLOAT_EQ (filter.cutoffControlToShiftRatio (8.0f), 0.25f);
    // Between 8 and 8000 Hz the ratio is exponential in the logarithm of the cutoff. For 1000 Hz,
    // ln 125 / ln 1000 is 0.699, 4 to that power is about 2.64, and a quarter of it is 0.659.
    EXPECT_NEAR (filter.cutoffControlToShiftRatio (1000.0f), 0.25 * std::pow (4.0, std::log (125.0) / std::log (1000.0)), 1.0e-6);
    EXPECT_NEAR (filter.cutoffControlToShiftRatio (1000.0f), 0.659, 1.0e-3);
    EXPECT_FLOAT_EQ (filter.cutoffControlToShiftRatio (8000.0f), 1.0f);
    EXPECT_FLOAT_EQ (filter.cutoffControlToShiftRatio (20000.0f), 4.0f);
    EXPECT_FLOAT_EQ (filter.cutoffControlToShiftRatio (1.0e9f), 4.0f);
    EXPECT_FLOAT_EQ (filter.cutoffControlToShiftRatio (notANumber), 1.0f);

    FilterMathCache cache;
    filter.setMathCache (&cache);
    // With a cache the ratio is expected exactly, not within a tolerance. The power of 4 is
    // written as exp2 of twice the exponent, and the order of these float operations matters for
    // the last bit.
    EXPECT_EQ (filter.cutoffControlToShiftRatio (1000.0f), 0.25f * std::exp2 (2.0f * std::log (125.0f) / std::log (1000.0f)));
}

TEST (SynthFormantFilter, ResonanceMovesTheRadiusPastOne)
{
    SynthFormantFilter filter;
    filter.prepare (48000.0);
    filter.update (0, 0.0f, 8000.0f, 0.9f); // a = 0.9396
    // A radius below 1 makes each band lose energy on every step, so its ringing dies away.
    for (int k = 0; k < 3; ++k)
        EXPECT_LT (Access::radius (filter, 0, k), 1.0f);

    filter.update (0, 0.0f, 8000.0f, 1.0f); // a = 1.16
    // The two tanh terms are almost equal, so the radius is about 1.0012: just enough growth to
    // sustain a tone.
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR (Access::radius (filter, 0, k), 1.0 + 0.0012 * std::tanh (3.5555556) / std::tanh (3.5555546), 1.0e-6);

    filter.update (1, notANumber, notANumber, -2.0f);
    // The NaN cutoff is stored as 8000 Hz, the neutral setting, which is why the shift comes out
    // as 1.
    EXPECT_EQ (Access::cutoff (filter, 1), 8000.0f);
    EXPECT_FLOAT_EQ (Access::shiftRatio (filter, 1), 1.0f);
}

TEST (SynthFormantFilter, ImpulseResponsePeaksAtTheVowelsFormants)
{
    struct Case
    {
        double rate;
        // Cast to an index to find the expected row of the table, so the cases use whole numbers.
        float vowel;
        float cutoff;
        // A negative value means the case states no ratio and takes it from the filter's own
        // mapping.
        double shift;
    };

    // The formant cores run at the rate they are given: in tune at 22.05 kHz too.
    for (const auto& c : {Case{48000.0, 0.0f, 8000.0f, 1.0}, Case{48000.0, 1.0f, 8000.0f, 1.0},
                          Case{44100.0, 0.0f, 1000.0f, -1.0}, Case{22050.0, 0.0f, 8.0f, 0.25},
                          Case{48000.0, 3.0f, 20000.0f, 4.0}})
    {
        SynthFormantFilter filter;
        filter.prepare (c.rate);
        filter.update (0, c.vowel, c.cutoff, 0.5f);
        const auto shift = c.shift > 0.0 ? c.shift : filter.cutoffControlToShiftRatio (c.cutoff);
        // As many samples as the rate make one second, which suits the 1 Hz grid of the peak
        // search.
        const auto h = impulseResponse (filter, (std::size_t)c.rate);

        const auto& row = marlume::fx::VowelFormantTable::profiles[(std::size_t)c.vowel].set.formants;
        // Only the two lowest formants are located. With a shift of 0.25, a formant listed at 800
        // Hz is expected at 200 Hz.
        for (std::size_t k = 0; k < 2; ++k)
        {
            const auto expected = row[k].frequencyHz * shift;
            EXPECT_NEAR (localPeak (h, expected, c.rate) / expected, 1.0, 0.03) << c.rate << " vowel " << c.vowel << " formant " << k;
        }

        // The strongest formant sits near unity gain (peak-normalised, levels
        // scaled by 1.05 / |levels|).
        const auto f1 = magnitudeAt (h, row[0].frequencyHz * shift, c.rate);
        // This also catches a silent filter, which the peak search alone would let through.
        EXPECT_NEAR (decibels (f1), 0.0, 2.0) << c.rate;
    }
}

TEST (SynthFormantFilter, RaisingResonanceOnSilenceSeedsEveryBandOnce)
{
    constexpr double rate = 48000.0;
    SynthFormantFilter filter;
    filter.prepare (rate);
    filter.update (0, 0.0f, 8000.0f, 0.5f);
    // Below self-oscillation nothing is seeded, so an unplayed filter holds exact zeros.
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ (Access::y1 (filter, 0, k), 0.0f);

    // A resonator at exactly zero stays there without input, however large its radius. The update
    // therefore has to put a small start value into each band.
    filter.update (0, 0.0f, 8000.0f, 1.0f);
    for (int k = 0; k < 3; ++k)
        EXPECT_NE (Access::y1 (filter, 0, k), 0.0f) << k;

    std::vector<float> out (48000);
    for (auto& v : out)
        v = filter.processSample (0, 0.0f);
    EXPECT_GT (rms (out, 38400, 48000), 0.05);
    // The last fifth of a second is compared with the fifth before it. A ratio near 1 means the
    // growth has levelled off.
    EXPECT_NEAR (rms (out, 38400, 48000) / rms (out, 28800, 38400), 1.0, 0.1);
    EXPECT_NEAR (dominantFrequency (tail (out, 24000), rate, 700.0, 900.0), 800.0, 8.0);

    // A ringing filter is not reseeded when the resonance moves within the supercritical range.
    const auto y1 = Access::y1 (filter, 0, 0);
    filter.update (0, 0.0f, 8000.0f, 0.99f);
    // Writing a new seed over a running resonator would make a jump in the sound, so the state
    // must pass through the update untouched.
    EXPECT_EQ (Access::y1 (filter, 0, 0), y1);
}

TEST (SynthFormantFilter, NaNInputActsAsZero)
{
    SynthFormantFilter a, b;
    a.prepare (48000.0);
    b.prepare (48000.0);
    a.update (0, 2.0f, 3000.0f, 1.0f);
    b.update (0, 2.0f, 3000.0f, 1.0f);
    for (int n = 0; n < 1000; ++n)
        ASSERT_TRUE (sameBits (a.processSample (0, notANumber), b.processSample (0, 0.0f)));
    // A nonzero sample shows that the loop above compared two sounding filters, not two silent
    // ones.
    EXPECT_NE (a.processSample (0, notANumber), 0.0f); // still ringing
}

TEST (SynthFormantFilter, NonFiniteResonatorRecoversAndReprimes)
{
    SynthFormantFilter filter;
    filter.prepare (48000.0);
    filter.update (1, 0.0f, 8000.0f, 1.0f);
    for (int n = 0; n < 100; ++n)
        filter.processSample (1, 0.0f);

    // Only the middle band of channel 1 is spoilt, while the checks below look at the whole
    // channel.
    Access::setY1 (filter, 1, 1, std::numeric_limits<float>::infinity());
    // The output is 0 despite an input of 0.3, because the sample on which the fault is found is
    // given up.
    EXPECT_EQ (filter.processSample (1, 0.3f), 0.0f);
    EXPECT_EQ (filter.getRecoveryCount(), 1u);
    // This is band 0, not the spoilt one. Resonance is still at full, so the channel needs new
    // start values to sound again.
    EXPECT_NE (Access::y1 (filter, 1, 0), 0.0f); // reprimed
    EXPECT_TRUE (std::isfinite (filter.processSample (1, 0.0f)));

    filter.reset();
    EXPECT_EQ (filter.getRecoveryCount(), 0u);
}

TEST (SynthFormantFilter, RateIsSanitisedAndUnpreparedIsSilent)
{
    SynthFormantFilter filter;
    EXPECT_EQ (filter.processSample (0, 1.0f), 0.0f);
    // Zero, negative and NaN rates are replaced by 44100, while 22050 and 384000 are kept as
    // given.
    for (const auto& [given, expected] : {std::pair{0.0, 44100.0}, std::pair{-1.0, 44100.0},
                                          std::pair{std::numeric_limits<double>::quiet_NaN(), 44100.0},
                                          std::pair{22050.0, 22050.0}, std::pair{384000.0, 384000.0}})
    {
        filter.prepare (given);
        EXPECT_EQ (filter.getSampleRate(), expected) << given;
    }
}

// The bands a channel keeps from its last build (the vowel's levels, the
// cutoff's shift) and the bands it takes from the other channel must be the
// bits a full build gives. The reference forgets every build before each
// update (a new math cache pointer clears them) and so rebuilds in full.
TEST (SynthFormantFilter, KeptAndSharedBandsEqualAFullRebuild)
{
    constexpr float inf = std::numeric_limits<float>::infinity();
    struct Settings
    {
        float vowel, cutoffLeft, cutoffRight, resonanceLeft, resonanceRight;
    };
    // Sample-by-sample settings: each case runs 400 samples through both filters.
    const std::vector<std::pair<const char*, std::function<Settings (int)>>> cases{
        {"cutoff moves, both channels alike", [] (int n) { return Settings{1.3f, 300.0f + 20.0f * (float)n, 300.0f + 20.0f * (float)n, 0.5f, 0.5f}; }},
        {"vowel moves, cutoff holds", [] (int n) { return Settings{0.01f * (float)n, 2000.0f, 2000.0f, 0.7f, 0.7f}; }},
        {"resonance crosses self-oscillation", [] (int n) { return Settings{2.5f, 1500.0f, 1500.0f, 0.8f + 0.0005f * (float)n, 0.8f + 0.0005f * (float)n}; }},
        {"stereo offset, then alike, then apart",
         [] (int n)
         {
             // The left cutoff climbs from 500 to 745 Hz and starts over each 50 samples. Up to
             // sample 99 the right cutoff is 10 % higher, from 100 to 149 the channels agree, and
             // from 150 to 199 only the resonance differs. That covers sharing in full, in part
             // and not at all.
             const auto c = 500.0f + 5.0f * (float)(n % 50);
             return Settings{3.0f, c, (n / 100) % 2 == 0 ? c * 1.1f : c, 0.6f, (n / 150) % 2 == 0 ? 0.6f : 0.65f};
         }},
        {"clamp ends and non-finite",
         [] (int n)
         {
             // The lists advance at different speeds: cutoffs each sample, vowels every third,
             // resonances every seventh on the left and eleventh on the right. Valid, clamped and
             // non-finite values therefore meet in changing combinations.
             const float cutoffs[] = {0.0f, -5.0f, 8.0f, 1.0e9f, inf, notANumber, 24000.0f, 8000.0f};
             const float vowels[] = {-0.0f, 0.0f, 4.0f, 9.0f, notANumber, -inf};
             const float resonances[] = {0.0f, -0.0f, 1.0f, 3.0f, notANumber, -1.0f};
             const auto c = cutoffs[n % 8];
             // On each fifth sample the right channel takes a cutoff three places further on, so
             // it cannot share the left one's bands there.
             return Settings{vowels[(n / 3) % 6], c, n % 5 == 0 ? cutoffs[(n + 3) % 8] : c, resonances[(n / 7) % 6], resonances[(n / 11) % 6]};
         }},
    };

    for (const auto& [name, settingsAt] : cases)
    {
        // The caches and filters outlive the change of rate below, so bands kept from 48 kHz must
        // not be used again at 96 kHz.
        FilterMathCache cacheA, cacheB;
        SynthFormantFilter kept, reference;
        kept.setMathCache (&cacheA);
        reference.setMathCache (&cacheA);
        for (const auto rate : {48000.0, 96000.0})
        {
            kept.prepare (rate);
            reference.prepare (rate);
            for (int n = 0; n < 400; ++n)
            {
                const auto s = settingsAt (n);
                kept.update (0, s.vowel, s.cutoffLeft, s.resonanceLeft);
                kept.update (1, s.vowel, s.cutoffRight, s.resonanceRight);
                reference.setMathCache (n % 2 == 0 ? &cacheB : &cacheA);
                reference.update (0, s.vowel, s.cutoffLeft, s.resonanceLeft);
                reference.setMathCache (n % 2 == 0 ? &cacheA : &cacheB);
                reference.update (1, s.vowel, s.cutoffRight, s.resonanceRight);
                reference.setMathCache (&cacheA);

                // The sine keeps the bands moving and the click on each 37th sample excites all of
                // them at once.
                const auto x = std::sin (0.05f * (float)n) + (n % 37 == 0 ? 1.0f : 0.0f);
                for (int channel = 0; channel < 2; ++channel)
                {
                    const auto a = kept.processSample (channel, x);
                    const auto b = reference.processSample (channel, x);
                    // Comparing bit patterns also tells 0.0 from -0.0, and lets equal NaN patterns
                    // match where a float comparison would fail.
                    ASSERT_EQ (std::bit_cast<std::uint32_t> (a), std::bit_cast<std::uint32_t> (b))
                        << name << ", rate " << rate << ", sample " << n << ", channel " << channel;
                }
            }
        }
    }
}

// Filters sharing one engine's math cache take each other's builds from its
// formant memo; each must still give, sample for sample, what a filter with
// no cache (so no memo) gives. The voices follow one vowel (a shared LFO),
// two of them with their own cutoff, one with its own resonance for a while;
// the many settings evict memo slots, and a change of rate flushes nothing
// but must not match the other rate's builds.
TEST (SynthFormantFilter, BuildsSharedThroughTheEngineMemoEqualBuildsAlone)
{
    FilterMathCache cache;
    // The second group gets no cache, so it has no memo to draw on and serves as the reference.
    std::array<SynthFormantFilter, 4> shared, alone;
    for (auto& f : shared)
        f.setMathCache (&cache);

    for (const auto rate : {48000.0, 44100.0})
    {
        for (std::size_t v = 0; v < 4; ++v)
        {
            shared[v].prepare (rate);
            alone[v].prepare (rate);
        }
        for (int n = 0; n < 3000; ++n)
        {
            // The vowel swings between 0.1 and 3.9, the same for all four voices at a given
            // sample.
            const auto vowel = 2.0f + 1.9f * std::sin (0.002f * (float)n);
            for (std::size_t v = 0; v < 4; ++v)
            {
                // Voices 0 and 1 share 2200 Hz. Voice 2 moves through 1800 to 1806 Hz and voice 3
                // through 2700 to 2706 Hz, which gives the memo many settings to hold.
                const auto cutoff = v < 2 ? 2200.0f : 900.0f * (float)v + (float)(n % 7);
                // Voice 1 leaves voice 0's settings for samples 1001 to 1999, so a build that
                // differs only in resonance must not be mistaken for its own.
                const auto resonance = v == 1 && n > 1000 && n < 2000 ? 0.97f : 0.35f;
                // Only voice 3 has channels that differ, by half as much again on the right.
                const auto right = v == 3 ? cutoff * 1.5f : cutoff;
                for (auto* f : {&shared[v], &alone[v]})
                {
                    f->update (0, vowel, cutoff, resonance);
                    f->update (1, vowel, right, resonance);
                }
                // The phase depends on the voice, so voices that share a build still carry
                // different states.
                const auto x = std::sin (0.03f * (float)(n + 11 * (int)v)) + (n % 97 == 0 ? 1.0f : 0.0f);
                for (int channel = 0; channel < 2; ++channel)
                {
                    const auto a = shared[v].processSample (channel, x);
                    const auto b = alone[v].processSample (channel, x);
                    ASSERT_EQ (std::bit_cast<std::uint32_t> (a), std::bit_cast<std::uint32_t> (b))
                        << "rate " << rate << ", sample " << n << ", voice " << v << ", channel " << channel;
                }
            }
        }
    }
    // Voices 0 and 1 agree on 2001 of the 3000 samples at each rate, 4002 in all. The limit
    // therefore shows that builds are really taken from the memo, which equal output alone would
    // not.
    EXPECT_GT (cache.getFormantBandMemo().getHits(), 3000u) << "the voices on one setting share its build";
}

// Both channels in eight lanes against the four-lane step per channel: a
// seeded script of inputs (NaN, ±Inf, beyond the clamp, silence), settings
// that differ per channel (supercritical bands, seeded silences), resonators
// poked to Inf in one channel or both, and resets. Output, state and
// recovery count match bit for bit.
TEST (SynthFormantFilter, StereoInEightLanesEqualsEachChannelInFour)
{
    // The eight-lane step needs AVX. Without it there would be no second path to compare.
    if (!__builtin_cpu_supports ("avx"))
        GTEST_SKIP() << "no AVX";

    constexpr float inf = std::numeric_limits<float>::infinity();
    const float specialInputs[] = {notANumber, inf, -inf, 7.5f, -3.0f, 0.0f, -0.0f, 1.0e-30f};
    const float resonances[] = {0.0f, 0.35f, 0.9284767f, 0.95f, 1.0f};

    for (const double rate : {44100.0, 96000.0})
    {
        SCOPED_TRACE (rate);
        SynthFormantFilter eight, four;
        // Holds this filter to the four-lane step, which makes it the reference.
        four.setEightLanesForDebug (false);
        eight.prepare (rate);
        four.prepare (rate);
        SeededUniform random (11);
        // Lives outside the loop over channels so that the right channel can copy what the left
        // one has just drawn.
        std::array<float, 3> leftSettings{};

        for (int n = 0; n < 60000; ++n)
        {
            if (n % 97 == 0)
                for (int c = 0; c < 2; ++c)
                {
                    // The upper limit of 4.99 truncates to an index from 0 to 4, inside the five
                    // resonances.
                    std::array<float, 3> settings{random (0.0f, 4.0f), random (8.0f, 20000.0f), resonances[(std::size_t)random (0.0f, 4.99f)]};
                    // Often the same settings on both channels, as a mono voice has.
                    if (c == 1 && random (0.0f, 1.0f) < 0.4f)
                        settings = leftSettings;
                    leftSettings = settings;
                    for (auto* f : {&eight, &four})
                        f->update (c, settings[0], settings[1], settings[2]);
                }
            // A reset in mid-script checks that both paths start again from the same state.
            if (n % 4099 == 1000)
                for (auto* f : {&eight, &four})
                    f->reset();
            if (n % 1511 == 700)
            {
                // Sample 700 spoils the left channel, 2211 the right and 3722 both, after which
                // the cycle repeats. Recovering one channel must leave the other half of the eight
                // lanes alone.
                const auto channels = (n / 1511) % 3; // left, right, both
                for (auto* f : {&eight, &four})
                    for (int c = 0; c < 2; ++c)
                        if (channels == 2 || channels == c)
                            Access::setY1 (*f, c, n % 3, inf);
            }

            // The last 3000 of each 12000 samples are silent apart from the special inputs.
            // Settings that change then can meet a quiet filter, where seeding matters.
            const auto silent = (n / 3000) % 4 == 3;
            auto left = silent ? 0.0f : random (-1.5f, 1.5f);
            auto right = silent ? 0.0f : random (-1.5f, 1.5f);
            // The steps of 53 and 59 differ, so a special value usually hits one channel while the
            // other gets an ordinary one.
            if (n % 53 == 0)
                left = specialInputs[(std::size_t)(n / 53) % std::size (specialInputs)];
            if (n % 59 == 0)
                right = specialInputs[(std::size_t)(n / 59) % std::size (specialInputs)];

            const auto a = eight.processStereo (left, right);
            const auto b = four.processStereo (left, right);
            ASSERT_TRUE (sameBits (a.left, b.left) && sameBits (a.right, b.right)) << "sample " << n;
            // States are compared on each sample because a difference there may take some time to
            // reach the output.
            for (int c = 0; c < 2; ++c)
                for (int k = 0; k < 3; ++k)
                    ASSERT_TRUE (sameBits (Access::y1 (eight, c, k), Access::y1 (four, c, k)) && sameBits (Access::y2 (eight, c, k), Access::y2 (four, c, k)) && sameBits (Access::energy (eight, c, k), Access::energy (four, c, k)))
                        << "sample " << n << " channel " << c << " band " << k;
        }
        EXPECT_EQ (eight.getRecoveryCount(), four.getRecoveryCount());
        // Shows that the poked values did trigger recoveries, so the equal counts are not merely
        // both zero.
        EXPECT_GT (eight.getRecoveryCount(), 0u);
    }
}

// Four filters stepped side by side against four stepped alone: each with
// its own settings (supercritical ones among them) and inputs, non-finite
// inputs and a resonator poked to Inf in one filter at a time, and resets.
// Outputs, states and recovery counts match bit for bit.
TEST (SynthFormantFilter, FourStereoPairsSideBySideEqualFourAlone)
{
    if (!__builtin_cpu_supports ("avx"))
        GTEST_SKIP() << "no AVX";

    // Runs of 1 to 6 samples (1: processFourStereoPairs), the settings and
    // injected faults changed between runs, so a channel also recovers on
    // the first sample of a run and the run goes on from its primed state.
    constexpr float inf = std::numeric_limits<float>::infinity();
    const float specialInputs[] = {notANumber, inf, -inf, 7.5f, -3.0f, -0.0f, 1.0e-30f};
    const float resonances[] = {0.0f, 0.5f, 0.95f, 1.0f};
    std::array<SynthFormantFilter, 4> together, alone;
    for (auto* group : {&together, &alone})
        for (auto& f : *group)
            f.prepare (48000.0);
    // The grouped step takes pointers, so the filters remain separate objects that can still be
    // updated, spoilt or reset one by one.
    const std::array<SynthFormantFilter*, 4> filters{&together[0], &together[1], &together[2], &together[3]};
    SeededUniform random (29);

    constexpr int longestRun = 6;
    // r counts runs and n counts samples across them. The settings and faults follow r, the
    // special inputs follow n.
    for (int r = 0, n = 0; r < 12000; ++r)
    {
        for (std::size_t i = 0; i < 4; ++i)
        {
            // The offset of 31 per filter puts the changes on different runs, so at most one
            // filter gets new settings before a run.
            if ((r + 31 * (int)i) % 61 == 0)
            {
                const std::array<float, 3> settings{random (0.0f, 4.0f), random (8.0f, 20000.0f), resonances[(std::size_t)random (0.0f, 3.99f)]};
                // The right cutoff is half the left one, which would expose lanes swapped between
                // channels.
                for (int c = 0; c < 2; ++c)
                    for (auto* f : {&together[i], &alone[i]})
                        f->update (c, settings[0], c == 0 ? settings[1] : settings[1] * 0.5f, settings[2]);
            }
            // Filters 0 to 3 are spoilt at offsets 100, 180, 260 and 340 of each 431 runs, on
            // alternating channels. With one fault at a time, a recovery that leaks into a
            // neighbour's lanes shows up.
            if (r % 431 == 100 + 80 * (int)i)
                for (auto* f : {&together[i], &alone[i]})
                    Access::setY1 (*f, (r / 431) % 2, (int)i % 3, inf);
        }
        // Runs 1500, 4057, 6614 and 9171 reset filters 0 to 3 in turn.
        if (r % 2557 == 1500)
            for (auto* group : {&together, &alone})
                (*group)[(std::size_t)(r / 2557) % 4].reset();

        // Lengths cycle from 1 to 6, so the array bound is reached but not passed.
        const int length = 1 + r % longestRun;
        filterlanes::Lanes pairs[longestRun][4];
        std::array<std::array<FilterStereoSample, 4>, longestRun> expected;
        for (int j = 0; j < length; ++j, ++n)
            for (std::size_t i = 0; i < 4; ++i)
            {
                auto left = random (-1.5f, 1.5f);
                auto right = random (-1.5f, 1.5f);
                if ((n + 7 * (int)i) % 61 == 0)
                    left = specialInputs[(std::size_t)(n / 61 + (int)i) % std::size (specialInputs)];
                if ((n + 11 * (int)i) % 67 == 0)
                    right = specialInputs[(std::size_t)(n / 67 + (int)i) % std::size (specialInputs)];
                // Left goes in lane 0 and right in lane 1, with the upper two lanes zero. The
                // results come back in the same two places.
                pairs[j][i] = _mm_setr_ps (left, right, 0.0f, 0.0f);
                // The reference output is computed while the inputs are drawn, because the grouped
                // call writes its results over the inputs.
                expected[(std::size_t)j][i] = alone[i].processStereo (left, right);
            }
        // A single sample goes through the entry point for one step, longer runs through the one
        // that carries the states from sample to sample.
        if (length == 1)
            SynthFormantFilter::processFourStereoPairs (filters, pairs[0]);
        else
            SynthFormantFilter::processFourStereoPairRun (filters, pairs, length);
        for (int j = 0; j < length; ++j)
            for (std::size_t i = 0; i < 4; ++i)
            {
                const auto out = filterlanes::store (pairs[j][i]);
                const auto& e = expected[(std::size_t)j][i];
                ASSERT_TRUE (sameBits (out[0], e.left) && sameBits (out[1], e.right)) << "run " << r << " sample " << j << " filter " << i;
            }
        // Within a run only the outputs can be compared. The states are checked once it has ended,
        // when both groups have taken the same number of steps.
        for (std::size_t i = 0; i < 4; ++i)
            for (int c = 0; c < 2; ++c)
                for (int k = 0; k < 3; ++k)
                    ASSERT_TRUE (sameBits (Access::y1 (together[i], c, k), Access::y1 (alone[i], c, k))
                                 && sameBits (Access::y2 (together[i], c, k), Access::y2 (alone[i], c, k))
                                 && sameBits (Access::energy (together[i], c, k), Access::energy (alone[i], c, k)))
                        << "run " << r << " filter " << i << " channel " << c << " band " << k;
    }
    for (std::size_t i = 0; i < 4; ++i)
    {
        EXPECT_EQ (together[i].getRecoveryCount(), alone[i].getRecoveryCount());
        // Each of the four filters must have recovered at least once, so the fault path was used
        // in every position of the group.
        EXPECT_GT (together[i].getRecoveryCount(), 0u);
    }
}
