// The analog path's DC blocker: the saturating analog cores leave an offset
// under drive; the blocker after them removes it and leaves the harmonics.

#include "synth/filter/AnalogDcBlocker.h"
#include "tests/synth/filter/VoiceFilterTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <tuple>
#include <vector>

using namespace marlume::test::filter;
using marlume::synth::analog::AnalogDcBlocker;

namespace
{
constexpr double rate = 48000.0;
constexpr double a3 = 220.0;

/** Two seconds of a held A3 (a saw of 20 harmonics, peak about 0.5) through
    the filter; the last second, 220 whole periods, is returned. */
std::vector<float> renderHeldA3 (VoiceFilter& filter, const FilterParameters& p, bool stereoDiffers)
{
    startNote (filter, rate, p);
    std::vector<float> out;
    const auto total = (int) (2 * rate);
    for (int n = 0; n < total; ++n)
    {
        double x = 0.0;
        for (int k = 1; k <= 20; ++k)
            x += std::sin (2.0 * std::numbers::pi * a3 * k * n / rate) / k;
        const auto left = (float) (0.3 * x);
        filter.advanceControlState();
        const auto y = filter.processStereoWithCurrentControl (left, stereoDiffers ? 0.9f * left : left);
        if (n >= total / 2)
            out.push_back (y.left);
    }
    return out;
}

double levelDb (double v) { return 20.0 * std::log10 (std::max (std::abs (v), 1.0e-12)); }

/** The offset: a Hann-weighted mean, so that a tone whose periods do not
    fit the window whole adds next to nothing. */
double mean (const std::vector<float>& x)
{
    double sum = 0.0, weights = 0.0;
    for (size_t n = 0; n < x.size(); ++n)
    {
        const auto w = 0.5 - 0.5 * std::cos (2.0 * std::numbers::pi * (double) n / (double) x.size());
        sum += w * x[n];
        weights += w;
    }
    return sum / weights;
}

/** Level of harmonic k in dBFS (amplitude of the sine component). */
double harmonic (const std::vector<float>& x, int k)
{
    std::complex<double> sum;
    for (size_t n = 0; n < x.size(); ++n)
        sum += (double) x[n] * std::polar (1.0, -2.0 * std::numbers::pi * a3 * k * (double) n / rate);
    return levelDb (2.0 * std::abs (sum) / (double) x.size());
}
} // namespace

TEST (AnalogDcBlocker, IsTheFiveHertzOnePole)
{
    AnalogDcBlocker blocker;
    blocker.reset (rate);
    EXPECT_FLOAT_EQ (blocker.getPole(), (float) std::exp (-2.0 * std::numbers::pi * 5.0 / rate));

    // A step settles to zero with the 5 Hz time constant; a 5 Hz sine comes
    // out 3 dB down, 220 Hz within 0.01 dB.
    float y = 0.0f;
    for (int n = 0; n < (int) rate; ++n)
        y = blocker.processSample (0, 1.0f);
    EXPECT_LT (std::abs (y), 1.0e-6f);

    for (const auto& [hz, expectedDb, tolerance] : { std::tuple { 5.0, -3.01, 0.1 }, std::tuple { 220.0, 0.0, 0.01 } })
    {
        blocker.reset (rate);
        std::vector<float> out;
        for (int n = 0; n < 4 * (int) rate; ++n)
        {
            const auto v = blocker.processSample (1, (float) std::sin (2.0 * std::numbers::pi * hz * n / rate));
            if (n >= 2 * (int) rate)
                out.push_back (v);
        }
        double peak = 0.0;
        for (auto v : out)
            peak = std::max (peak, (double) std::abs (v));
        EXPECT_NEAR (levelDb (peak), expectedDb, tolerance) << hz;
    }
}

// Analog LP 12, 24 dB of drive, resonance 0, a held A3: the offset the core
// leaves is removed, the harmonics stay within 0.5 dB; on the mono and the
// stereo path alike, and for the other analog types.
TEST (AnalogDcBlocker, TheAnalogPathCarriesNoDcAndKeepsItsHarmonics)
{
    for (const auto type : { FilterType::lowPass12, FilterType::lowPass24, FilterType::bandPass, FilterType::lowPass36 })
        for (const auto stereo : { false, true })
        {
            auto p = filterParameters (type, 2000.0f, 0.0f, true);
            p.driveDb = 24.0f;

            VoiceFilter::Diagnostics without;
            without.analogDcBlocker = false;
            VoiceFilter reference (without), product;

            const auto before = renderHeldA3 (reference, p, stereo);
            const auto after = renderHeldA3 (product, p, stereo);
            const auto trace = ::testing::Message() << "type " << (int) type << (stereo ? " stereo" : " mono");

            if (type == FilterType::lowPass12)
            {
                EXPECT_GT (levelDb (mean (before)), -40.0) << trace << ": the case shows the core's offset";
            }
            EXPECT_LT (levelDb (mean (after)), -60.0) << trace;

            for (int k = 1; k <= 8; ++k)
            {
                const auto reference_dB = harmonic (before, k);
                if (reference_dB > -80.0)
                {
                    EXPECT_NEAR (harmonic (after, k), reference_dB, 0.5) << trace << " harmonic " << k;
                }
            }
        }
}
