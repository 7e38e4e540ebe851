/*
 * Checks how a recording of one note is turned into wavetable frames of 2048 samples. Signals of
 * known pitch are rendered from functions of time and passed to extract, which fills the frames
 * and a report; both are then compared with values worked out from the signal. The pitch detector
 * and the interpolation are also called directly, where their precision matters by itself. Refused
 * recordings must leave the caller's frames and report as they were.
 */
#include "wavetable/authoring/PitchedImport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace marlume::wavetable::authoring::pitched_import
{
namespace
{
constexpr double twoPi = 6.283185307179586476925;

/** count samples of a signal given as a function of time in seconds. */
std::vector<float> render (double rate, int count, const std::function<double (double)>& signal, int silentMargin = 0)
{
    // The margin is added at both ends, and time zero stays at the signal's first sample, so
    // padding does not alter the phase.
    std::vector<float> x ((std::size_t) (count + 2 * silentMargin), 0.0f);
    for (int i = 0; i < count; ++i)
        x[(std::size_t) (i + silentMargin)] = (float)signal (i / rate);
    return x;
}

std::function<double (double)> sineAt (double frequency, double amplitude = 0.5)
{
    // Captures by value, because the returned function outlives the two parameters.
    return [=] (double t)
    { return amplitude * std::sin (twoPi * frequency * t); };
}
} // namespace

TEST (UserWavetablePitchedImport, SteadySineGivesOneRisingCyclePerFrame)
{
    const auto x = render (48000.0, 48000, sineAt (440.0, 0.6));
    std::vector<float> frames;
    PitchImportReport report;
    ASSERT_TRUE (extract (x, 48000.0, frames, report).wasOk());

    const double period = 48000.0 / 440.0;
    EXPECT_NEAR (report.frequencyHz, 440.0, 0.02);
    EXPECT_GT (report.confidence, 0.99);
    // The recording holds 440 periods, and one frame is expected for every four of them.
    EXPECT_EQ (report.frameCount, (int)std::floor (48000.0 / period * 0.25)); // 110
    ASSERT_EQ (frames.size(), (std::size_t)report.frameCount * 2048);

    for (int j = 0; j < report.frameCount; ++j)
    {
        const float* frame = frames.data() + (std::size_t)j * 2048;
        // Each frame must start at the rising zero crossing and keep the recorded level: 0 at n =
        // 0 and 0.6 at n = 512. The tolerance is 1 % of the amplitude.
        for (int n = 0; n < 2048; n += 64)
            ASSERT_NEAR (frame[n], 0.6 * std::sin (twoPi * n / 2048), 0.006) << "frame " << j << " sample " << n;
    }
}

TEST (UserWavetablePitchedImport, ShortPeriodsUseTheSubSampleSearch)
{
    // 5 kHz at 48 kHz: 9.6 samples. The integer search with its parabola
    // lands within a few hundredths; the sub-sample search much closer.
    const auto x = render (48000.0, 24000, sineAt (5000.0));
    Detector detector (3000);
    const auto estimate = detector.analyse (x.data(), 3000.0, 3);
    // An error of 0.003 samples in 9.6 moves the pitch by about 1.6 Hz, close to the 1.5 Hz
    // allowed for the report below.
    EXPECT_NEAR (estimate.period, 9.6, 0.003);
    EXPECT_GT (estimate.confidence, 0.99);

    std::vector<float> frames;
    PitchImportReport report;
    ASSERT_TRUE (extract (x, 48000.0, frames, report).wasOk());
    EXPECT_NEAR (report.frequencyHz, 5000.0, 1.5);
}

TEST (UserWavetablePitchedImport, SilentMarginsStayOutsideTheActiveRegion)
{
    PitchImportReport plain, padded;
    std::vector<float> frames;
    ASSERT_TRUE (extract (render (48000.0, 48000, sineAt (440.0)), 48000.0, frames, plain).wasOk());
    ASSERT_TRUE (extract (render (48000.0, 48000, sineAt (440.0), 9600), 48000.0, frames, padded).wasOk());
    // The margins add 0.4 s to a 1 s note. If they counted as sound, the frame count would rise
    // from 110 to 154.
    EXPECT_EQ (padded.frameCount, plain.frameCount);
    EXPECT_NEAR (padded.frequencyHz, 440.0, 0.02);
}

TEST (UserWavetablePitchedImport, OctaveChecksFindTheFundamental)
{
    // The second harmonic four times as strong as the fundamental.
    const auto x = render (48000.0, 48000, [] (double t)
                           { return 0.15 * std::sin (twoPi * 220.0 * t) + 0.6 * std::sin (twoPi * 440.0 * t + 0.3); });
    std::vector<float> frames;
    PitchImportReport report;
    ASSERT_TRUE (extract (x, 48000.0, frames, report).wasOk());
    // Despite the strong 440 Hz part, the waveform repeats only after 1/220 s, so the right period
    // is 218.18 samples and not 109.09.
    EXPECT_NEAR (report.frequencyHz, 220.0, 0.05);
}

TEST (UserWavetablePitchedImport, RefusalsKeepOutputAndReport)
{
    // A glide over two octaves in 3 s leaves too few estimates near the median.
    const auto glide = render (48000.0, 144000, [] (double t)
                               { return 0.5 * std::sin (twoPi * 110.0 * 3.0 * (std::pow (4.0, t / 3.0) - 1.0) / std::log (4.0)); });

    // Sound in the last 10 samples only: an active region of 10 samples.
    auto burst = std::vector<float> (240, 0.0f);
    // The alternating sign keeps the burst from being taken for silence or DC.
    for (int i = 0; i < 10; ++i)
        burst.push_back (i % 2 == 0 ? 0.5f : -0.5f);

    struct Case
    {
        const char* what;
        std::vector<float> samples;
        double rate;
        const char* message;
    };

    // The two rates lie 1 Hz outside the accepted range, with 8000 samples so that length is not
    // the problem. The ramp never repeats, so it has no period to find. At 120 Hz a period is 400
    // samples, so 1200 samples hold three, one short of the four required.
    const Case cases[]{
        {"63 samples", render (48000.0, 63, sineAt (5000.0)), 48000.0, "Auto needs a longer single-note recording (8-384 kHz WAV)."},
        {"7,999 Hz", render (7999.0, 8000, sineAt (440.0)), 7999.0, "Auto needs a longer single-note recording (8-384 kHz WAV)."},
        {"384,001 Hz", render (384001.0, 8000, sineAt (440.0)), 384001.0, "Auto needs a longer single-note recording (8-384 kHz WAV)."},
        {"NaN rate", render (48000.0, 8000, sineAt (440.0)), std::nan (""), "Auto needs a longer single-note recording (8-384 kHz WAV)."},
        {"silence", std::vector<float> (48000, 0.0f), 48000.0, "No pitched audio found. The selected WAV channel is silent or DC only."},
        {"DC", std::vector<float> (48000, 0.3f), 48000.0, "No pitched audio found. The selected WAV channel is silent or DC only."},
        {"a short burst", burst, 48000.0, "Auto needs at least two complete periods of a single note."},
        {"noise-free ramp", render (48000.0, 48000, [] (double t)
                                    { return t - 0.5; }),
         48000.0, "No stable single-note pitch found. Use an isolated note, or select a frame size for a prepared wavetable."},
        {"glide", glide, 48000.0, "Pitch is not stable enough to extract cycles. Use a sustained single note without chords or heavy effects."},
        {"three periods", render (48000.0, 1200, sineAt (120.0)), 48000.0, "Auto needs at least four complete periods. Use a longer note or an exact cycle size."},
    };

    for (const auto& c : cases)
    {
        std::vector<float> frames{1.0f, 2.0f};
        // Marker values, set anew for each case; the frame count of 7 must still be there after
        // the refusal.
        PitchImportReport report{1.0, 0.5, 7};
        EXPECT_EQ (extract (c.samples, c.rate, frames, report).getErrorMessage(), c.message) << c.what;
        EXPECT_EQ (frames, (std::vector<float>{1.0f, 2.0f})) << c.what;
        EXPECT_EQ (report.frameCount, 7) << c.what;
    }

    // The edges of the rate range are accepted.
    for (const double rate : {8000.0, 384000.0})
    {
        std::vector<float> frames;
        PitchImportReport report;
        // Half a second at either rate, which gives 110 periods of 220 Hz.
        ASSERT_TRUE (extract (render (rate, (int)rate / 2, sineAt (220.0)), rate, frames, report).wasOk()) << rate;
        EXPECT_NEAR (report.frequencyHz, 220.0, 0.05) << rate;
    }
}

TEST (UserWavetablePitchedImport, LowNoteAtAHighRateIsSqueezedIntoOneCycle)
{
    // 30 Hz at 384 kHz: 12,800 samples per period, squeezed into 2048 points.
    const auto tone = [] (double phase)
    {
        double x = 0.0;
        // The highest partial is 40, far below the 1024 that 2048 points could carry, so the
        // squeeze should lose none of them.
        for (int k = 1; k <= 40; ++k)
            x += 0.4 / k * std::sin (k * phase);
        return x;
    };
    // The function takes a phase instead of a time, so the same code supplies the expected samples
    // of the extracted cycle.
    const auto x = render (384000.0, 384000, [&] (double t)
                           { return tone (twoPi * 30.0 * t); });
    std::vector<float> frames;
    PitchImportReport report;
    ASSERT_TRUE (extract (x, 384000.0, frames, report).wasOk());
    EXPECT_NEAR (report.frequencyHz, 30.0, 0.005);
    // One second holds 30 periods; a quarter of that is 7.5, rounded down.
    EXPECT_EQ (report.frameCount, 7);

    for (int n = 0; n < 2048; n += 16)
        ASSERT_NEAR (frames[(std::size_t)n], tone (twoPi * n / 2048), 0.01) << n;
}

TEST (UserWavetablePitchedImport, InterpolationIsExactOnSamplesAndSmoothBetween)
{
    const auto x = render (48000.0, 400, sineAt (1000.0));
    // The first and last samples are included because interpolation there has neighbours on one
    // side only.
    for (const int i : {0, 17, 200, 399})
        EXPECT_NEAR (interpolate (x, i, 1.0), x[(std::size_t)i], 1e-9);

    EXPECT_NEAR (interpolate (x, 100.5, 1.0), 0.5 * std::sin (twoPi * 1000.0 * 100.5 / 48000.0), 2e-4);
    // A scale below 1 low-passes: the alternation at the Nyquist frequency
    // vanishes when read at a quarter of the rate.
    std::vector<float> nyquist (400);
    for (std::size_t i = 0; i < nyquist.size(); ++i)
        nyquist[i] = i % 2 == 0 ? 1.0f : -1.0f;
    // At full scale the alternation passes unchanged, so the zeros below come from the reduced
    // scale, both on a sample and between samples.
    EXPECT_NEAR (interpolate (nyquist, 200.0, 1.0), 1.0, 1e-9);
    EXPECT_NEAR (interpolate (nyquist, 200.0, 0.25), 0.0, 0.02);
    EXPECT_NEAR (interpolate (nyquist, 201.3, 0.25), 0.0, 0.02);

    // Outside the recording the end samples repeat.
    EXPECT_NEAR (interpolate (x, -50.0, 1.0), x[0], 1e-9);
    EXPECT_NEAR (interpolate (x, 500.0, 1.0), x[399], 1e-9);
}
} // namespace marlume::wavetable::authoring::pitched_import
