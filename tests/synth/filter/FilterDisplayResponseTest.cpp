// The drawn response of the voice filters: the closed-form figures of each
// type, drive, bad input, and the drawn slopes against the voice filter's
// measured impulse responses.

#include "common/VowelFormantTable.h"
#include "synth/filter/FilterDisplayResponse.h"
#include "tests/synth/filter/FilterTestSupport.h"
#include "tests/synth/filter/VoiceFilterTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace marlume::synth;

namespace
{
constexpr float fc = 1000.0f;

float db (float magnitude)
{
    return 20.0f * std::log10 (magnitude);
}

float model (FilterType type, float f, float r = 0.0f, float drive = 0.0f, float vowel = 0.0f, float rate = 48000.0f)
{
    return synthFilterDisplayMagnitude (type, f, fc, r, drive, vowel, rate);
}
} // namespace

TEST (FilterDisplayResponse, SlopesAndCornersOfEachPole)
{
    struct Case
    {
        FilterType type;
        float frequency;
        float expectedDb;
    };
    const Case cases[] = {
        // LP 12 and HP run at 0.43496 x and / 0.43496 of the cutoff without
        // resonance: a two-pole Butterworth there.
        { FilterType::lowPass12, 0.43496f * fc, -3.01f }, { FilterType::highPass, fc / 0.43496f, -3.01f },
        // The ladders' stages sit at the cutoff (LP 24), 1/1.1719 of it
        // (LP 18) or 1/0.8046 of it (LP 36): n poles give -10 n log10(1 + x²).
        { FilterType::lowPass18, fc, -11.26f },        { FilterType::lowPass24, fc, -12.04f },
        { FilterType::lowPass36, fc, -13.01f },
    };
    for (const auto& c : cases)
        EXPECT_NEAR (db (model (c.type, c.frequency)), c.expectedDb, 0.05f) << (int) c.type << " at " << c.frequency;
}

TEST (FilterDisplayResponse, ResonancePeaksAndZeros)
{
    EXPECT_NEAR (model (FilterType::lowPass12, fc, 1.0f), 44.6f, 0.05f);
    EXPECT_NEAR (db (model (FilterType::lowPass12, fc, 1.0f)), 33.0f, 0.05f);
    // On a ladder the same 36 dB stand on its own level at the cutoff.
    EXPECT_NEAR (db (model (FilterType::lowPass24, fc, 1.0f)) - db (model (FilterType::lowPass24, fc, 0.0f)), 36.0f, 0.05f);
    // Away from the cutoff the bump has gone: two octaves up is the plain slope.
    EXPECT_NEAR (db (model (FilterType::lowPass24, 4.0f * fc, 1.0f)), db (model (FilterType::lowPass24, 4.0f * fc, 0.0f)), 0.01f);

    // BP is 1 at the cutoff whatever Q, before the peak; notch is 0 there.
    EXPECT_NEAR (model (FilterType::bandPass, fc, 0.0f), 1.0f, 1.0e-5f);
    for (const auto r : { 0.0f, 0.3f, 0.7f, 1.0f })
    {
        EXPECT_NEAR (model (FilterType::bandPass, fc, r), std::pow (10.0f, 36.0f * std::pow (r, 1.35f) / 20.0f), 1.0e-3f * model (FilterType::bandPass, fc, r));
        EXPECT_EQ (model (FilterType::notch, fc, r), 0.0f);
    }
    // Resonance narrows the notch: half an octave away it is deeper at resonance 0.
    EXPECT_LT (model (FilterType::notch, 1.41f * fc, 0.0f), model (FilterType::notch, 1.41f * fc, 1.0f));
}

TEST (FilterDisplayResponse, CombFeedbackFromResonance)
{
    for (const auto f : { 137.0f, 1000.0f, 1500.0f, 9000.0f })
        EXPECT_NEAR (model (FilterType::comb, f, 0.0f), 1.0f, 1.0e-5f);

    for (const auto k : { 1.0f, 2.0f, 5.0f })
        EXPECT_NEAR (model (FilterType::comb, k * fc, 1.0f), 56.72f, 0.05f);
    EXPECT_NEAR (model (FilterType::comb, 1.5f * fc, 1.0f), 0.142f, 0.001f);
    EXPECT_NEAR (model (FilterType::comb, 2.5f * fc, 1.0f), 0.142f, 0.001f);
    // The feedback reaches its ceiling near resonance 0.926.
    EXPECT_NEAR (model (FilterType::comb, fc, 0.95f), model (FilterType::comb, fc, 1.0f), 1.0e-4f);
}

TEST (FilterDisplayResponse, DriveLiftsEveryTypeAndThePeak)
{
    for (int t = 0; t < numFilterTypes; ++t)
    {
        const auto type = toFilterType (t);
        const auto f = t == 4 ? 1.7f * fc : 1.3f * fc; // off the notch's zero
        EXPECT_NEAR (model (type, f, 0.0f, 24.0f) / model (type, f, 0.0f, 0.0f), 1.3f, 1.0e-4f) << t;
    }
    for (const auto type : { FilterType::lowPass12, FilterType::lowPass24, FilterType::highPass, FilterType::bandPass })
        for (const auto r : { 0.25f, 1.0f })
            EXPECT_NEAR (db (model (type, fc, r, 24.0f)) - db (model (type, fc, r, 0.0f)), 2.28f + 2.88f * r, 0.01f);
}

TEST (FilterDisplayResponse, FormantsSitWhereTheTableSaysAtEightKilohertz)
{
    for (const auto rate : { 44100.0f, 48000.0f })
        for (const auto vowel : { 0.0f, 2.0f, 4.0f })
        {
            const auto set = marlume::fx::VowelFormantTable::interpolate (vowel);
            const auto at = [&] (float f) { return synthFilterDisplayMagnitude (FilterType::formant, f, 8000.0f, 0.18f, 0.0f, vowel, rate); };
            const auto f1 = set.formants[0].frequencyHz;
            EXPECT_GT (at (f1), at (f1 * 0.95f)) << rate << " " << vowel;
            EXPECT_GT (at (f1), at (f1 * 1.05f)) << rate << " " << vowel;
            EXPECT_NEAR (db (at (f1)), 0.0f, 0.5f); // the first formant is the loudest, at 0 dB
        }

    // Two octaves down at the lowest cutoff: the first formant moves to a quarter.
    const auto low = [&] (float f) { return synthFilterDisplayMagnitude (FilterType::formant, f, 8.0f, 0.18f, 0.0f, 0.0f, 48000.0f); };
    EXPECT_GT (low (200.0f), low (190.0f));
    EXPECT_GT (low (200.0f), low (210.0f));
}

TEST (FilterDisplayResponse, BadInputStaysFinite)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    for (int t = -3; t < 12; ++t)
        for (const auto f : { 0.0f, 8.0f, 1000.0f, 20000.0f, nan, inf })
            for (const auto r : { 0.0f, 1.0f, 2.0f, nan })
                for (const auto vowel : { -1.0f, 9.0f, nan })
                    for (const auto rate : { 0.0f, 1000.0f, 44100.0f, nan })
                    {
                        const auto m = synthFilterDisplayMagnitude (static_cast<FilterType> (t), f, r == 2.0f ? 0.0f : fc, r, nan, vowel, rate);
                        EXPECT_TRUE (std::isfinite (m)) << t << " " << f << " " << r << " " << vowel << " " << rate;
                        EXPECT_GE (m, 0.0f);
                    }
}

// The drawing against the sound: the voice filter's impulse response at
// resonance 0 and 48 kHz. The drawn corner, 3.01 dB below the pass band, lies
// where the filter's own lies (LP 12 and HP at the cutoff, the three ladders
// some 1.2 octaves below it) within 1/20 octave at low, middle and high
// cutoffs; and from four to eight times the cutoff the drawing falls as
// steeply as the filter.
TEST (FilterDisplayResponse, CornersAndSlopesFollowTheVoiceFilter)
{
    using namespace marlume::test::filter;
    constexpr double rate = 48000.0;

    // The frequency (Hz) where levelDb crosses -3.01 dB, by bisection in octaves.
    const auto cornerOf = [] (auto&& levelDb, double low, double high) {
        auto lo = std::log2 (low), hi = std::log2 (high);
        const auto fallsAbove = levelDb (high) < levelDb (low);
        for (int i = 0; i < 40; ++i)
        {
            const auto mid = 0.5 * (lo + hi);
            if ((levelDb (std::exp2 (mid)) > -3.0103) == fallsAbove)
                lo = mid;
            else
                hi = mid;
        }
        return std::exp2 (0.5 * (lo + hi));
    };

    struct Case
    {
        FilterType type;
        float cutoff;
    };
    const Case cases[] = {
        { FilterType::lowPass12, 250.0f }, { FilterType::lowPass12, 1000.0f }, { FilterType::lowPass12, 4000.0f },
        { FilterType::lowPass18, 250.0f }, { FilterType::lowPass18, 1000.0f }, { FilterType::lowPass18, 4000.0f },
        { FilterType::lowPass24, 250.0f }, { FilterType::lowPass24, 1000.0f }, { FilterType::lowPass24, 4000.0f },
        { FilterType::lowPass36, 250.0f }, { FilterType::lowPass36, 1000.0f }, { FilterType::lowPass36, 4000.0f },
        { FilterType::highPass, 250.0f },  { FilterType::highPass, 1000.0f },
    };
    for (const auto& c : cases)
    {
        VoiceFilter filter;
        startNote (filter, rate, filterParameters (c.type, c.cutoff, 0.0f));
        std::vector<float> h ((size_t) rate / 4);
        for (size_t n = 0; n < h.size(); ++n)
            h[n] = step (filter, n == 0 ? 1.0f : 0.0f, n == 0 ? 1.0f : 0.0f).left;

        const auto highPass = c.type == FilterType::highPass;
        const auto passBand = highPass ? 16.0 * c.cutoff : 0.02 * c.cutoff;
        const auto heard = [&] (double f) { return decibels (magnitudeAt (h, f, rate) / magnitudeAt (h, passBand, rate)); };
        const auto drawn = [&] (double f) {
            const auto at = [&] (double x) {
                return synthFilterDisplayMagnitude (c.type, (float) x, c.cutoff, 0.0f, 0.0f, 0.0f, (float) rate);
            };
            return decibels (at (f) / at (passBand));
        };

        const auto low = c.cutoff / (highPass ? 2.0 : 16.0), high = c.cutoff * (highPass ? 8.0 : 2.0);
        const auto heardCorner = cornerOf (heard, low, high), drawnCorner = cornerOf (drawn, low, high);
        EXPECT_NEAR (std::log2 (drawnCorner / heardCorner), 0.0, 0.05)
            << (int) c.type << " at " << c.cutoff << ": drawn " << drawnCorner << " Hz, heard " << heardCorner << " Hz";

        if (! highPass && c.cutoff == 1000.0f)
        {
            EXPECT_NEAR (drawn (4000.0) - drawn (8000.0), heard (4000.0) - heard (8000.0), 1.0) << (int) c.type;
        }
    }
}
