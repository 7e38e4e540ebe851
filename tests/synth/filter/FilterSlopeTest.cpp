// Slopes of the clean cores at resonance 0, measured on impulse responses
// three and four octaves away from a 200 Hz cutoff.

#include "tests/synth/filter/FilterTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace marlume::synth;
using namespace marlume::test::filter;

namespace
{
// Low enough that the upper measuring points, 1,600 and 3,200 Hz, stay far below half of the
// lowest test rate. The lower points are 25 and 12.5 Hz.
constexpr float cutoff = 200.0f;
constexpr float butterworthQ = 0.70710677f;

/** An impulse response of one second, channel 0, resonance 0. */
std::vector<float> impulseResponse (const std::string& kind, double rate)
{
    // One second holds as many samples as the rate, enough for over twelve periods of the lowest
    // slope frequency, 12.5 Hz.
    std::vector<float> h ((std::size_t)rate);
    std::function<float (float)> process;

    // All four filters live at function scope because the lambdas capture them by reference and
    // run after the branches have closed.
    FourPoleLadder ladder;
    StateVariableStage stage;
    SynthLowPass18 lp18;
    SynthLowPass36 lp36;

    if (kind == "LP 24")
    {
        ladder.update (0, rate, cutoff, 0.0f);
        process = [&] (float x)
        { return ladder.processSample (0, x); };
    }
    else if (kind == "LP 18")
    {
        lp18.prepare (rate);
        lp18.update (0, cutoff, 0.0f);
        // The three-pole filter is stepped through its inner ladder, so the response is that of
        // the ladder alone, with the coefficients lp18.update gave it.
        process = [&] (float x)
        { return lp18.getLadder().processSample (0, x); };
    }
    else if (kind == "LP 36")
    {
        lp36.prepare (rate);
        lp36.update (0, cutoff, 0.0f);
        // The right input is fed silence and only the left output is kept.
        process = [&] (float x)
        { return lp36.processStereo (x, 0.0f).left; };
    }
    else
    {
        stage.update (0, rate, cutoff, butterworthQ, 0.0f);
        // Any name not matched so far ends up as a notch, so a misspelt kind is measured as one
        // and does not raise an error.
        const auto type = kind == "LP 12"   ? FilterType::lowPass12
                          : kind == "HP 12" ? FilterType::highPass
                          : kind == "BP"    ? FilterType::bandPass
                                            : FilterType::notch;
        // The type is captured by value since it belongs to this branch and would be gone when
        // process runs.
        process = [&, type] (float x)
        { return stage.processSample (0, x, type); };
    }

    for (std::size_t n = 0; n < h.size(); ++n)
        h[n] = process (n == 0 ? 1.0f : 0.0f);
    return h;
}

/** dB per octave between three and four octaves above (or below) the cutoff. */
double slopeAbove (const std::vector<float>& h, double rate)
{
    // The nearer frequency is divided by the farther one, so a falling response gives a positive
    // slope: a two-pole low-pass drops to about a quarter per octave, and 20 * log10 (4) = 12.04
    // dB.
    return decibels (magnitudeAt (h, cutoff * 8.0, rate) / magnitudeAt (h, cutoff * 16.0, rate));
}

double slopeBelow (const std::vector<float>& h, double rate)
{
    return decibels (magnitudeAt (h, cutoff / 8.0, rate) / magnitudeAt (h, cutoff / 16.0, rate));
}
} // namespace

class FilterSlope : public ::testing::TestWithParam<double>
{
};

TEST_P (FilterSlope, LowPassesFallAtTheirOrder)
{
    const auto rate = GetParam();
    for (const auto& [kind, expected] : {std::pair{"LP 12", 12.0}, std::pair{"LP 18", 18.0},
                                         std::pair{"LP 24", 24.0}, std::pair{"LP 36", 36.0}})
    {
        const auto h = impulseResponse (kind, rate);
        EXPECT_NEAR (slopeAbove (h, rate), expected, 1.0) << kind << " at " << rate;
        // The slope is a ratio and ignores overall gain, so the level at 10 Hz is checked
        // separately.
        EXPECT_NEAR (decibels (magnitudeAt (h, 10.0, rate)), 0.0, 0.1) << kind << " passband";
    }
}

TEST_P (FilterSlope, HighPassBandPassAndNotch)
{
    const auto rate = GetParam();

    const auto hp = impulseResponse ("HP 12", rate);
    EXPECT_NEAR (slopeBelow (hp, rate), 12.0, 1.0);
    EXPECT_NEAR (decibels (magnitudeAt (hp, 5000.0, rate)), 0.0, 0.1);

    const auto bp = impulseResponse ("BP", rate);
    // A two-pole band-pass shares its order between both sides, which is why 6 dB is expected each
    // way and not 12.
    EXPECT_NEAR (slopeBelow (bp, rate), 6.0, 1.0);
    EXPECT_NEAR (slopeAbove (bp, rate), 6.0, 1.0);
    EXPECT_NEAR (decibels (magnitudeAt (bp, cutoff, rate)), 0.0, 0.1); // band gain 1/q at q 0.707

    const auto notch = impulseResponse ("Notch", rate);
    EXPECT_LT (decibels (magnitudeAt (notch, cutoff, rate)), -80.0);
    // A decade from the centre, an ideal notch of this Q is still down by about 0.09 dB, just
    // within the tolerance of 0.1. Measuring closer to the cutoff would fail.
    EXPECT_NEAR (decibels (magnitudeAt (notch, 20.0, rate)), 0.0, 0.1);
    EXPECT_NEAR (decibels (magnitudeAt (notch, 2000.0, rate)), 0.0, 0.1);
}

INSTANTIATE_TEST_SUITE_P (Rates, FilterSlope, ::testing::Values (44100.0, 48000.0, 96000.0));
