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
        { FilterType::lowPass12, fc, -3.01f },         { FilterType::lowPass18, fc, -3.01f },
        { FilterType::lowPass24, fc, -3.01f },         { FilterType::lowPass36, fc, -3.01f },
        { FilterType::lowPass12, 2.0f * fc, -12.3f },  { FilterType::lowPass18, 2.0f * fc, -18.1f },
        { FilterType::lowPass24, 2.0f * fc, -24.1f },  { FilterType::lowPass36, 2.0f * fc, -36.1f },
        { FilterType::highPass, 0.5f * fc, -12.3f },   { FilterType::highPass, fc, -3.01f },
    };
    for (const auto& c : cases)
        EXPECT_NEAR (db (model (c.type, c.frequency)), c.expectedDb, 0.05f) << (int) c.type << " at " << c.frequency;
}

TEST (FilterDisplayResponse, ResonancePeaksAndZeros)
{
    EXPECT_NEAR (model (FilterType::lowPass24, fc, 1.0f), 44.6f, 0.05f);
    EXPECT_NEAR (db (model (FilterType::lowPass24, fc, 1.0f)), 33.0f, 0.05f);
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

// The drawing against the sound: one second of the voice filter's impulse
// response (resonance 0, 48 kHz, 1 kHz cutoff). The drawing keeps the
// ladders' character: a flat pass band and the slope of each pole count from
// four to eight times the cutoff (within 2.5 dB per octave; the digital
// ladders measure 1.5 to 2.1 dB steeper there). Its corner is the nominal
// cutoff (−3.01 dB) where the ladders measure about −11 to −13 dB, their
// −3 dB point lying near half the cutoff: printed, not asserted.
TEST (FilterDisplayResponse, LaddersFollowTheVoiceFilter)
{
    using namespace marlume::test::filter;
    constexpr double rate = 48000.0;
    for (const auto type : { FilterType::lowPass18, FilterType::lowPass24, FilterType::lowPass36 })
    {
        VoiceFilter filter;
        startNote (filter, rate, filterParameters (type, fc, 0.0f));
        std::vector<float> h ((size_t) rate);
        for (size_t n = 0; n < h.size(); ++n)
            h[n] = step (filter, n == 0 ? 1.0f : 0.0f, n == 0 ? 1.0f : 0.0f).left;
        const auto measured = [&] (float ratio) { return (float) decibels (magnitudeAt (h, ratio * fc, rate) / magnitudeAt (h, 0.02 * fc, rate)); };

        EXPECT_NEAR (measured (0.1f), db (model (type, 0.1f * fc)), 1.0f) << (int) type;
        const auto measuredSlope = measured (4.0f) - measured (8.0f);
        const auto drawnSlope = db (model (type, 4.0f * fc)) - db (model (type, 8.0f * fc));
        EXPECT_NEAR (drawnSlope, measuredSlope, 2.5f) << (int) type;
        std::printf ("type %d: slope 4..8 x cutoff drawn %.1f, measured %.1f dB/oct; at the cutoff drawn %.2f, measured %.2f dB\n",
                     (int) type, drawnSlope, measuredSlope, db (model (type, fc)), measured (1.0f));
    }
}
