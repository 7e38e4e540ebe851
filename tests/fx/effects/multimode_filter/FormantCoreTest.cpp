// The vowel table and the formant core: table rows and interpolation, the
// formant positions measured per vowel, the knob's formant shift and the
// limits on bandwidth and Q.

#include "common/VowelFormantTable.h"
#include "fx/effects/multimode_filter/FormantFilterCore.h"
#include "fx/effects/multimode_filter/MultimodeFilterConfig.h"
#include "tests/fx/effects/multimode_filter/MultimodeFilterTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

using namespace marlume;
using namespace marlume::test::mmf;

namespace
{
constexpr double rate = 48000.0;

// Compares with exact float inequality, so an interpolated set passes only if it returns the
// stored numbers themselves, not values within rounding. A NaN in any field also makes it false.
// The row indexes the table unchecked, so callers keep it within 0 to 4.
bool sameRow (const fx::VowelFormantSet& a, int row)
{
    const auto& b = fx::VowelFormantTable::profiles[(size_t)row].set;
    for (size_t k = 0; k < 3; ++k)
        if (a.formants[k].frequencyHz != b.formants[k].frequencyHz || a.formants[k].bandwidthHz != b.formants[k].bandwidthHz || a.formants[k].gainDb != b.formants[k].gainDb)
            return false;
    return true;
}
} // namespace

TEST (MultimodeFilterFormant, TableRowsAndInterpolation)
{
    // Each row holds three groups of frequency, bandwidth and gain, which is why the loop below
    // reads columns 3k, 3k + 1 and 3k + 2. For vowel A and k = 1 these are 1150 Hz, 90 Hz and -6
    // dB. The row order must match the labels.
    const float expected[5][9]{
        {800, 80, 0, 1150, 90, -6, 2900, 120, -18},
        {400, 70, 0, 1600, 80, -12, 2700, 100, -10},
        {300, 55, 0, 2250, 100, -9, 3000, 120, -10},
        {500, 70, 0, 850, 80, -7, 2550, 110, -18},
        {325, 55, 0, 700, 65, -9, 2400, 130, -22},
    };
    const char* labels[]{"A", "E", "I", "O", "U"};
    for (int row = 0; row < 5; ++row)
    {
        const auto& p = fx::VowelFormantTable::profiles[(size_t)row];
        EXPECT_STREQ (p.label, labels[row]);
        for (size_t k = 0; k < 3; ++k)
        {
            EXPECT_EQ (p.set.formants[k].frequencyHz, expected[row][3 * k]);
            EXPECT_EQ (p.set.formants[k].bandwidthHz, expected[row][3 * k + 1]);
            EXPECT_EQ (p.set.formants[k].gainDb, expected[row][3 * k + 2]);
        }
        EXPECT_TRUE (sameRow (fx::VowelFormantTable::interpolate ((float)row), row)) << "whole positions give the rows exactly";
    }

    // A position beyond the last row is held at row 4, not extrapolated. NaN and negative
    // positions both land on row 0, so a bad position still yields a usable vowel.
    EXPECT_TRUE (sameRow (fx::VowelFormantTable::interpolate (4.7f), 4));
    EXPECT_TRUE (sameRow (fx::VowelFormantTable::interpolate (std::numeric_limits<float>::quiet_NaN()), 0));
    EXPECT_TRUE (sameRow (fx::VowelFormantTable::interpolate (-3.0f), 0));

    const auto half = fx::VowelFormantTable::interpolate (0.5f);
    // Frequency is interpolated on a logarithmic scale: halfway from A to E gives sqrt(800 · 400)
    // = 565.685 Hz, where a linear blend would give 600. Gain is linear in dB: (-6 - 12) / 2 = -9.
    EXPECT_NEAR (half.formants[0].frequencyHz, 565.685f, 0.01f);
    EXPECT_NEAR (half.formants[1].gainDb, -9.0f, 1.0e-5f);
}

TEST (MultimodeFilterFormant, MeasuredFormantsSitOnEachVowelsTable)
{
    // At the default cutoff 8 kHz the shift is 1: the response peaks at the
    // table's formants, and the first formant is the loudest.
    for (int vowel = 0; vowel < 5; ++vowel)
    {
        fx::FormantFilterCore core;
        core.prepare (rate, (float)vowel, 8000.0f, 0.18f);
        const auto h = impulseResponse (core, 32768);
        const auto& formants = fx::VowelFormantTable::profiles[(size_t)vowel].set.formants;
        for (size_t k = 0; k < 3; ++k)
        {
            const auto f = formants[k].frequencyHz;
            // The window of 7 % either side keeps neighbouring formants out but is wider than the
            // 1.5 % tolerance, so a response that merely slopes puts its maximum at a window edge
            // and fails.
            const auto peak = peakFrequency (h, f * 0.93, f * 1.07, rate);
            EXPECT_NEAR (peak, f, f * 0.015) << "vowel " << vowel << " formant " << k;
            // The response must stand 3 dB above its level at 80 % of the formant, which shows a
            // real resonance and not just a local ripple.
            EXPECT_GT (dbAt (h, f, rate), dbAt (h, f * 0.8, rate) + 3.0) << "vowel " << vowel << " formant " << k;
        }
        EXPECT_GT (dbAt (h, formants[0].frequencyHz, rate), dbAt (h, formants[2].frequencyHz, rate)) << vowel;
    }
}

TEST (MultimodeFilterFormant, CutoffShiftsTheFormants)
{
    const fx::GlobalPitchTrackingState pitch;
    struct Case
    {
        float cutoff, semitones, shift;
    };
    // The ends of the knob's travel move the formants two octaves down and two up. The top, 21600
    // Hz, is 0.45 of the 48 kHz rate.
    for (const auto& c : {Case{20.0f, 0.0f, 0.25f}, Case{8000.0f, 0.0f, 1.0f}, Case{21600.0f, 0.0f, 4.0f}})
    {
        fx::FormantFilterCore core;
        core.prepare (rate, 0.0f, 8000.0f, 0.18f);
        // No sample is processed between this call and the checks, so the shift and the band
        // targets must follow the control at once.
        core.setCutoffControl (c.cutoff, c.semitones, pitch, 0.0f);
        EXPECT_NEAR (core.getFormantShift(), c.shift, 1.0e-4f) << c.cutoff;
        EXPECT_NEAR (core.getBandTarget (0).frequencyHz, 800.0f * c.shift, 0.1f) << c.cutoff;
    }

    // +12 semitones doubles the stored cutoff and multiplies the shift of the doubled cutoff by 2.
    fx::FormantFilterCore core;
    // Prepared at the same 1000 Hz that is set next, so the change in shift comes from the
    // semitones alone.
    core.prepare (rate, 0.0f, 1000.0f, 0.18f);
    core.setCutoffControl (1000.0f, 12.0f, pitch, 0.0f);
    EXPECT_NEAR (core.getCutoffHz(), 2000.0f, 0.01f);
    EXPECT_NEAR (core.getFormantShift(), fx::FormantFilterCore::knobShift (2000.0f, rate) * 2.0f, 1.0e-5f);

    // The shift moves the measured formant too.
    fx::FormantFilterCore low;
    // At cutoff 20 Hz the shift is 0.25, which takes vowel A's first formant from 800 to 200 Hz.
    // Its second lands at 287.5 Hz, outside the search window, so the two cannot be confused.
    low.prepare (rate, 0.0f, 20.0f, 0.18f);
    const auto h = impulseResponse (low, 65536);
    EXPECT_NEAR (peakFrequency (h, 150.0, 250.0, rate), 200.0, 4.0);
}

TEST (MultimodeFilterFormant, QAndBandwidthStayBounded)
{
    // Q at the default resonance is f / bw (vowel A's first band: 10); the
    // damping never falls below 1/30 (Q 30), even at resonance 1 with the
    // formants pushed up, nor does any bandwidth fall below 10 Hz.
    fx::FormantFilterCore core;
    core.prepare (rate, 0.0f, 8000.0f, 0.18f);
    EXPECT_NEAR (1.0f / core.getBandTarget (0).damping, 10.0f, 1.0e-4f);

    for (const auto cutoff : {20.0f, 8000.0f, 21600.0f})
        for (const auto vowel : {0.0f, 2.0f, 4.0f})
        {
            core.prepare (rate, vowel, cutoff, 1.0f);
            for (int b = 0; b < 3; ++b)
            {
                EXPECT_GE (core.getBandTarget (b).damping, 1.0f / 30.0f - 1.0e-7f);
                // Damping is 1/Q, so this upper limit keeps Q from falling below 0.7. The small
                // margins on both limits allow for float rounding of the quotients.
                EXPECT_LE (core.getBandTarget (b).damping, 1.0f / 0.7f + 1.0e-6f);
            }
            const auto h = impulseResponse (core, 8192);
            for (const auto v : h)
                ASSERT_TRUE (std::isfinite (v));
        }

    // An unprepared core is silent.
    fx::FormantFilterCore unprepared;
    // The bare core drops its input when unprepared, unlike the whole filter, which passes the
    // sanitised input in that state.
    EXPECT_EQ (unprepared.processStereo (1.0f, 1.0f), std::make_pair (0.0f, 0.0f));
}

TEST (MultimodeFilterFormant, TheBandLanesFollowTheStageArithmetic)
{
    // The core's three bands per channel against the stages run one scalar
    // sample at a time from the same band targets, over random vowels,
    // cutoffs, resonances and rates, blocks of 1 to 4,096 samples and hostile
    // samples: within float rounding of the input's level.
    std::mt19937 random (17);
    std::uniform_real_distribution<float> unit (0.0f, 1.0f);
    const double rates[]{22050.0, 48000.0, 96000.0, 384000.0};
    for (int trial = 0; trial < 24; ++trial)
    {
        const auto sampleRate = rates[(size_t)trial % 4];
        fx::FormantFilterCore core;
        // The cutoff is spread evenly in octaves: 20 · 1000^u runs from 20 Hz to 20 kHz, with u =
        // 0.5 giving about 632 Hz. The first two trials pin resonance to its ends, 0 and 1, which
        // random draws would hardly reach.
        core.prepare (sampleRate, 4.0f * unit (random), 20.0f * std::pow (1000.0f, unit (random)), trial < 2 ? (float)trial : unit (random));

        std::array<fx::SecondOrderCoefficients, 3> c;
        std::array<float, 3> k{}, gain{};
        for (int b = 0; b < 3; ++b)
        {
            const auto target = core.getBandTarget (b);
            k[(size_t)b] = std::max (target.damping, 1.0f / 30.0f);
            gain[(size_t)b] = target.gain;
            // The rate is read back from the core, so the reference uses the rate the core really
            // works with.
            c[(size_t)b] = fx::SecondOrderCoefficients::make (fx::MultimodeFilterConfig::warpedCoefficient (target.frequencyHz, core.getSampleRate()), k[(size_t)b]);
        }
        // One stage per channel and band. Their state carries over from block to block within a
        // trial, as the core's must, so a state lost at a block boundary shows up as a difference.
        std::array<std::array<fx::StateVariableStage, 3>, 2> stages{};
        const auto reference = [&] (int channel, float in)
        {
            const auto x = fx::MultimodeFilterConfig::sanitiseInput (in);
            float sum = 0.0f;
            for (size_t b = 0; b < 3; ++b)
            {
                fx::StateVariableStage::Outputs o;
                // A stage that reports failure adds nothing for that sample, while the other bands
                // still count. The band output is scaled by its own damping before the gain.
                if (stages[(size_t)channel][b].process (c[b], k[b], x, o))
                    sum += k[b] * o.band * gain[b];
            }
            // The finite test has to come first: std::clamp would let a NaN through and would turn
            // infinity into 32, whereas here both become 0.
            return std::isfinite (sum) ? std::clamp (fx::MultimodeFilterConfig::flushTiny (sum), -32.0f, 32.0f) : 0.0f;
        };

        std::vector<float> left (4096), right (4096);
        double worst = 0.0;
        int position = 0;
        // Lengths of 1 and 7 and a long run cover blocks that do not fill whole vectors. The
        // position runs on across them, so the test signal has no seam at a boundary.
        for (const auto n : {1, 4096, 7, 1, 3000})
        {
            std::vector<float> expectedLeft ((size_t)n), expectedRight ((size_t)n);
            for (int i = 0; i < n; ++i, ++position)
            {
                auto l = 2.0f * unit (random) - 1.0f, r = 0.8f * (float)std::sin (0.01 * position * (1 + trial % 7));
                // Hostile values go in before either path takes its samples, so both see the same
                // input.
                hostileFrameAt (position, l, r);
                left[(size_t)i] = l, right[(size_t)i] = r;
                // The reference runs before the block call because processBlock overwrites left
                // and right with its output.
                expectedLeft[(size_t)i] = reference (0, l);
                expectedRight[(size_t)i] = reference (1, r);
            }
            core.processBlock (left.data(), right.data(), n);
            for (int i = 0; i < n; ++i)
                worst = std::max ({worst, (double)std::abs (left[(size_t)i] - expectedLeft[(size_t)i]), (double)std::abs (right[(size_t)i] - expectedRight[(size_t)i])});
        }
        EXPECT_LE (worst, 1.0e-5) << "trial " << trial << " at " << sampleRate;
    }
}
