// The built-in wavetables as the build generated them: technically sound
// (band-limited, within range, deterministic) and shaped like their names.

#include "tests/wavetable/WavetableTestSupport.h"

#include "tools/wavetable-generator/FactoryAssets.h"
#include "wavetable/SpectrumRenderer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>

namespace marlume::wavetable::test
{
namespace
{
using Complex = std::complex<double>;
constexpr double lsb = 1.0 / 32767.0;

/** Frame f of table id at level L (no next level). */
const float* frameOf (int id, int level, int frame)
{
    const auto view = fullBank().getMipReadView (id, frequencyForLevel (level), 48000.0);
    return view.samples + (std::ptrdiff_t) frame * view.stride;
}

/** Harmonic amplitudes 0 .. n / 2 of two real cycles at once (one complex
    transform: a in the real part, b in the imaginary part). */
void amplitudesOfPair (const float* a, const float* b, int n, std::vector<double>& outA, std::vector<double>& outB,
                       std::vector<Complex>& scratch)
{
    scratch.resize ((std::size_t) n);

    for (int i = 0; i < n; ++i)
        scratch[(std::size_t) i] = Complex (a[i], b[i]);

    SpectrumRenderer::transform (scratch.data(), n, false);
    outA.assign ((std::size_t) n / 2 + 1, 0.0);
    outB.assign ((std::size_t) n / 2 + 1, 0.0);

    for (int k = 0; k <= n / 2; ++k)
    {
        const auto x = scratch[(std::size_t) k];
        const auto y = std::conj (scratch[(std::size_t) ((n - k) % n)]);
        const double scale = (k == 0 || k == n / 2) ? 1.0 / n : 2.0 / n;
        outA[(std::size_t) k] = std::abs (0.5 * (x + y)) * scale;
        outB[(std::size_t) k] = std::abs ((x - y) / Complex (0.0, 2.0)) * scale;
    }
}

std::vector<double> amplitudes (const float* cycle, int n)
{
    std::vector<double> a, b;
    std::vector<Complex> scratch;
    amplitudesOfPair (cycle, cycle, n, a, b, scratch);
    return a;
}

/** Harmonic amplitudes of a table's frame at level 0. */
std::vector<double> harmonics (int id, int frame)
{
    return amplitudes (frameOf (id, 0, frame), 2048);
}

double rms (const float* x, int n)
{
    double sum = 0.0;

    for (int i = 0; i < n; ++i)
        sum += (double) x[i] * x[i];

    return std::sqrt (sum / n);
}

double decibels (double ratio)
{
    return 20.0 * std::log10 (ratio);
}

/** Checks every cycle of a level: nothing above the harmonic limit but
    rounding (under one LSB), no DC, and no sample beyond 0.98. */
void expectBandLimited (const float* first, int cycles, int size, int stride, int limit, const char* what, int level)
{
    std::vector<double> a, b;
    std::vector<Complex> scratch;

    for (int c = 0; c < cycles; c += 2)
    {
        const float* x = first + (std::ptrdiff_t) c * stride;
        const float* y = first + (std::ptrdiff_t) std::min (c + 1, cycles - 1) * stride;
        amplitudesOfPair (x, y, size, a, b, scratch);

        for (const auto* spectrum : { &a, &b })
        {
            ASSERT_LT ((*spectrum)[0], 0.5 * lsb) << what << " level " << level << " cycle " << c;

            for (int k = limit + 1; k <= size / 2; ++k)
                ASSERT_LT ((*spectrum)[(std::size_t) k], lsb) << what << " level " << level << " cycle " << c << " harmonic " << k;
        }

        for (int i = 0; i < size; ++i)
            ASSERT_LE (std::max (std::abs (x[i]), std::abs (y[i])), 0.98f) << what << " level " << level;
    }
}

TEST (FactoryWavetables, EveryFrameOfEveryLevelIsBandLimitedAndWithinRange)
{
    const auto& bank = fullBank();
    ASSERT_TRUE (bank.isReady());
    ASSERT_TRUE (bank.isDiscreteReady());

    for (int level = 0; level < numMipLevels; ++level)
    {
        const double f = frequencyForLevel (level);

        for (const auto& row : metadata)
        {
            const auto view = bank.getMipReadView (row.id, f, 48000.0);
            ASSERT_EQ (view.harmonicLimit, mipHarmonicLimits[(std::size_t) level]);
            expectBandLimited (view.samples, framesPerTable, view.size, view.stride, view.harmonicLimit, row.assetName.data(), level);
        }

        for (const auto& row : discreteAsset::metadata)
        {
            const auto view = bank.getDiscreteMipReadView (row.id, 0, f, 48000.0);
            expectBandLimited (view.samples, row.selectionCount, view.size, view.size, view.harmonicLimit, row.assetName.data(), level);
        }
    }
}

TEST (FactoryWavetables, GenerationIsDeterministicAndIsWhatThePackHolds)
{
    const auto& folder = bundleFolder();

    for (const std::size_t index : { 0u, 17u, 29u })
    {
        const auto name = tools::wavetables::FactoryAssets::fileName (index);
        SCOPED_TRACE (name);
        tools::wavetables::AssetEncoder encoder;
        const auto first = tools::wavetables::FactoryAssets::generate (index, encoder);
        const auto second = tools::wavetables::FactoryAssets::generate (index, encoder);
        EXPECT_TRUE (first == second);

        juce::MemoryBlock packed;
        const auto stream = folder.open (folder.root().getChildFile (juce::String (name)));
        ASSERT_NE (stream, nullptr);
        stream->readIntoMemoryBlock (packed);
        ASSERT_EQ (packed.getSize(), first.size());
        EXPECT_EQ (std::memcmp (packed.getData(), first.data(), first.size()), 0);
    }
}

TEST (FactoryWavetables, FramesMorphSmoothlyAtEvenLoudness)
{
    // Level 9 (512 samples, 194 harmonics) is what a note near G2 plays.
    for (const auto& row : metadata)
    {
        SCOPED_TRACE (row.assetName);
        std::vector<double> levels;

        for (int frame = 0; frame < framesPerTable; ++frame)
        {
            const float* a = frameOf (row.id, 9, frame);
            levels.push_back (rms (a, 512));

            if (frame == 0)
                continue;

            // Neighbours are close, and their crossfade never cancels.
            const float* previous = frameOf (row.id, 9, frame - 1);
            std::vector<float> difference (512), middle (512);

            for (int i = 0; i < 512; ++i)
            {
                difference[(std::size_t) i] = a[i] - previous[i];
                middle[(std::size_t) i] = 0.5f * (a[i] + previous[i]);
            }

            ASSERT_LT (rms (difference.data(), 512), 0.12 * levels.back()) << "frame " << frame;
            ASSERT_GT (rms (middle.data(), 512), 0.97 * std::min (levels.back(), levels[levels.size() - 2])) << "frame " << frame;
        }

        std::vector<double> sorted = levels;
        std::sort (sorted.begin(), sorted.end());
        const double median = sorted[sorted.size() / 2];
        EXPECT_GT (decibels (sorted.front() / median), -2.5);
        EXPECT_LT (decibels (sorted.back() / median), 2.5);
        EXPECT_GT (decibels (median), -20.0); // no table is buried
    }
}

TEST (FactoryWavetables, LevelZeroPeaksAtTheTablePeak)
{
    for (const auto& row : metadata)
    {
        float peak = 0.0f;

        for (int frame = 0; frame < framesPerTable; ++frame)
        {
            const float* x = frameOf (row.id, 0, frame);

            for (int i = 0; i < 2048; ++i)
                peak = std::max (peak, std::abs (x[i]));
        }

        EXPECT_GT (peak, 0.6f) << row.assetName;
        EXPECT_LE (peak, 0.94f + 0.5f * (float) lsb) << row.assetName;
    }
}

/** Amplitude of harmonic k relative to the fundamental, in dB. */
double relative (const std::vector<double>& h, int k)
{
    return decibels (std::max (h[(std::size_t) k], 1e-12) / h[1]);
}

double energy (const std::vector<double>& h, int from, int to)
{
    double sum = 0.0;

    for (int k = from; k <= to && k < (int) h.size(); ++k)
        sum += h[(std::size_t) k] * h[(std::size_t) k];

    return sum;
}

int strongest (const std::vector<double>& h, int from, int to, double tilt)
{
    int best = from;

    for (int k = from; k <= to; ++k)
        if (h[(std::size_t) k] * std::pow (k, tilt) > h[(std::size_t) best] * std::pow (best, tilt))
            best = k;

    return best;
}

int countAbove (const std::vector<double>& h, double decibelsBelowTop)
{
    const double top = *std::max_element (h.begin() + 1, h.end());
    return (int) std::count_if (h.begin() + 1, h.end(), [&] (double a)
                                { return a > top * std::pow (10.0, -decibelsBelowTop / 20.0); });
}

bool noEvenHarmonics (const std::vector<double>& h)
{
    for (std::size_t k = 2; k < h.size(); k += 2)
        if (h[k] > 2.0 * lsb)
            return false;

    return true;
}

TEST (FactoryWavetables, TablesSoundLikeTheirNames)
{
    // Analog Basic 1: a sine that grows into the classic saw at its default
    // position (frame 151), where harmonic k stands at 1 / k.
    EXPECT_LT (relative (harmonics (0, 0), 2), -80.0);
    const auto saw = harmonics (0, 151);

    for (int k = 3; k <= 16; ++k)
        EXPECT_NEAR (relative (saw, k), decibels (1.0 / k), 1.0) << "harmonic " << k;

    // Wide to Thin: a square (no even harmonics) narrowing to a pulse whose
    // first spectral zero moves up to harmonic 10.
    EXPECT_TRUE (noEvenHarmonics (harmonics (4, 0)));
    const auto thin = harmonics (4, 255);
    EXPECT_GT (relative (thin, 2), -1.0);
    EXPECT_LT (relative (thin, 10), -40.0);

    // Offset Square: a square that gains octave squares.
    EXPECT_TRUE (noEvenHarmonics (harmonics (6, 0)));
    EXPECT_GT (relative (harmonics (6, 255), 2), -10.0);

    // Odd Rise and Even Rise: only odd, or only even, harmonics join the fundamental.
    EXPECT_LT (relative (harmonics (8, 0), 3), -80.0);
    EXPECT_NEAR (relative (harmonics (8, 255), 15), decibels (1.0 / 15.0), 0.5);

    for (const int frame : { 0, 60, 128, 200, 255 })
    {
        EXPECT_TRUE (noEvenHarmonics (harmonics (8, frame))) << frame;
        const auto even = harmonics (9, frame);

        for (int k = 3; k < 200; k += 2)
            ASSERT_LT (even[(std::size_t) k], 2.0 * lsb) << "frame " << frame << " harmonic " << k;
    }

    EXPECT_GT (relative (harmonics (9, 255), 8), -30.0);

    // Hollow Stack: the notch halfway through sits near harmonic 19.
    const auto hollow = harmonics (10, 128);
    EXPECT_LT (relative (hollow, 19), relative (hollow, 9) - 20.0);

    // Organ Stack: the full registration sounds harmonics 1-6 and 8, never 7.
    const auto organ = harmonics (11, 255);

    for (const int k : { 1, 2, 3, 4, 5, 6, 8 })
        EXPECT_GT (relative (organ, k), -1.0) << k;

    EXPECT_LT (relative (organ, 7), -80.0);
    EXPECT_EQ (countAbove (harmonics (11, 0), 80.0), 1);

    // Vowels: the first formant (source tilt undone) where each vowel has it
    // at 110 Hz: AH near 730 Hz, OH near 450 Hz, EE near 270 Hz, OO near 300 Hz.
    EXPECT_GE (strongest (harmonics (12, 0), 2, 9, 1.0), 6);
    EXPECT_LE (strongest (harmonics (12, 0), 2, 9, 1.0), 7);
    EXPECT_EQ (strongest (harmonics (12, 255), 2, 6, 1.0), 4);
    EXPECT_LE (strongest (harmonics (13, 0), 1, 5, 1.0), 3);
    // A front vowel's second formant is high (EE near 2290 Hz), a back vowel's low (AH near 1090 Hz).
    EXPECT_GT (energy (harmonics (13, 0), 18, 23), 3.0 * energy (harmonics (13, 0), 8, 12));
    EXPECT_GT (energy (harmonics (12, 0), 8, 12), 3.0 * energy (harmonics (12, 0), 18, 23));

    // Breath Tone: the breath band takes over from the tone.
    const auto breathStart = harmonics (15, 0), breathEnd = harmonics (15, 255);
    EXPECT_LT (energy (breathStart, 10, 921), 0.05 * energy (breathStart, 1, 921));
    EXPECT_GT (energy (breathEnd, 10, 921), 0.5 * energy (breathEnd, 1, 921));

    // Fold Sweep: almost a sine, folding into a dense spectrum.
    EXPECT_LT (relative (harmonics (16, 0), 3), -20.0);
    EXPECT_GE (countAbove (harmonics (16, 255), 30.0), 15);

    // Phase Teeth: the last anchor resonates at harmonic 16.
    EXPECT_EQ (strongest (harmonics (17, 255), 1, 40, 0.0), 16);

    // Glass Ring: a few pure partials in every frame.
    for (const int frame : { 0, 77, 153, 255 })
        EXPECT_LE (countAbove (harmonics (18, frame), 70.0), 7) << frame;

    // Metal Cut: the first comb is odd harmonics only.
    EXPECT_TRUE (noEvenHarmonics (harmonics (19, 0)));

    // Split Spectrum: a gap between the low body and the high band.
    const auto split = harmonics (20, 255);
    EXPECT_LT (energy (split, 12, 40), 0.01 * energy (split, 1, 3));
    EXPECT_GT (energy (split, 100, 260), 0.05 * energy (split, 1, 3));

    // Air Layer: the body holds while sheen grows above it.
    const auto airStart = harmonics (21, 0), airEnd = harmonics (21, 255);
    const double sheenStart = energy (airStart, 24, 921) / energy (airStart, 1, 921);
    const double sheenEnd = energy (airEnd, 24, 921) / energy (airEnd, 1, 921);
    EXPECT_GT (sheenEnd, 0.02);
    EXPECT_GT (sheenEnd, 20.0 * sheenStart);
    EXPECT_NEAR (decibels (airEnd[1] / airStart[1]), 0.0, 3.0);

    // Noise Harmonics: neighbouring harmonics differ like noise, a saw's do not.
    const auto roughness = [] (const std::vector<double>& h)
    {
        double sum = 0.0;

        for (int k = 10; k <= 200; ++k)
            sum += std::abs (decibels (h[(std::size_t) k] / h[(std::size_t) k - 1]));

        return sum / 191.0;
    };

    EXPECT_GT (roughness (harmonics (22, 128)), 3.0);
    EXPECT_LT (roughness (harmonics (0, 151)), 0.5);

    // Discrete Six: a sine at the start, a square in the middle.
    EXPECT_LT (relative (harmonics (24, 0), 2), -25.0);
    EXPECT_TRUE (noEvenHarmonics (harmonics (24, 153)));
}

TEST (FactoryWavetables, DiscreteBanksHoldFortySevenDistinctWaveformsAtTheirPeak)
{
    const auto& bank = fullBank();
    std::vector<std::vector<float>> waveforms;

    for (const auto& row : discreteAsset::metadata)
        for (int s = 0; s < row.selectionCount; ++s)
        {
            const auto view = bank.getDiscreteMipReadView (row.id, s, 10.0, 48000.0);
            ASSERT_EQ (view.size, 2048);
            waveforms.emplace_back (view.samples, view.samples + 2048);

            float peak = 0.0f;

            for (auto v : waveforms.back())
                peak = std::max (peak, std::abs (v));

            EXPECT_NEAR (peak, 0.55f, 0.5f * (float) lsb) << row.assetName << " " << s;
        }

    ASSERT_EQ (waveforms.size(), 47u);

    for (std::size_t i = 0; i < waveforms.size(); ++i)
        for (std::size_t j = i + 1; j < waveforms.size(); ++j)
        {
            std::vector<float> difference (2048);

            for (std::size_t n = 0; n < 2048; ++n)
                difference[n] = waveforms[i][n] - waveforms[j][n];

            // At least -40 dB against a 0.55 sine: no duplicates, nor near ones.
            EXPECT_GT (rms (difference.data(), 2048), 0.004) << "waveforms " << i << " and " << j;
        }

    // DDS CORE: sine, triangle, saw, square.
    const auto core = [&] (int s)
    { return amplitudes (waveforms[(std::size_t) s].data(), 2048); };
    EXPECT_EQ (countAbove (core (0), 80.0), 1);
    EXPECT_NEAR (relative (core (1), 3), decibels (1.0 / 9.0), 0.3);
    EXPECT_NEAR (relative (core (2), 4), decibels (1.0 / 4.0), 0.3);
    EXPECT_TRUE (noEvenHarmonics (core (3)));
    EXPECT_NEAR (bank.getDiscreteMipReadView (0, 0, 10.0, 48000.0).sineSin, 0.55f, 0.001f);
}
} // namespace
} // namespace marlume::wavetable::test
