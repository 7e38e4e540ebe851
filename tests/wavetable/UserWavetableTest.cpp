/*
 * Compiles small synthetic Documents into wavetables and checks the stored samples, the failure
 * paths and the views handed to readers. Most tests build frames from a lambda, compile them and
 * look at single cycles, either directly or through a forward transform that measures each
 * harmonic. The generation counter is shared by the whole process, so tests that count draws
 * compare neighbouring values, and the one that exhausts the counter puts it back. The view tests
 * take the level choice of MipSelection and the reads of WavetableBank as their reference.
 */
#include "wavetable/UserWavetable.h"

#include "support/AllocationCounter.h"
#include "wavetable/MipSelection.h"
#include "wavetable/SpectrumRenderer.h"
#include "wavetable/WavetableBank.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <functional>

namespace marlume::wavetable
{
namespace
{
using authoring::Document;
using authoring::SourceKind;

constexpr double twoPi = 6.283185307179586476925;
constexpr const char* silent = "User wavetable has no non-silent harmonic content.";

/** A Document of frames given by a function of (frame, sample, frame size). */
Document documentOf (int frameSize, int frames, const std::function<double (int, int, int)>& sample)
{
    // Frames lie one after another, so sample n of frame f is at f * frameSize + n.
    std::vector<float> samples ((std::size_t) (frameSize * frames));

    for (int f = 0; f < frames; ++f)
        for (int n = 0; n < frameSize; ++n)
            samples[(std::size_t) (f * frameSize + n)] = (float)sample (f, n, frameSize);

    Document document;
    // EXPECT rather than ASSERT, because a fatal assertion can't return from a function that has a
    // result. A refused Document is recorded as a failure and still returned.
    EXPECT_TRUE (Document::fromFrames ("Test", frameSize, samples, SourceKind::newTable, {}, document).wasOk());
    return document;
}

double sine (int harmonic, int n, int size)
{
    return std::sin (twoPi * harmonic * n / size);
}

/** Sawtooth with every harmonic a 2048-sample frame can hold (1 .. 1023). */
double richSaw (int, int n, int size)
{
    double x = 0.0;
    // Stopping before size / 2 leaves out the Nyquist bin, where this sine would be zero at every
    // sample.
    for (int k = 1; k < size / 2; ++k)
        x += std::sin (twoPi * k * n / size) / k;
    // The sum overshoots to about 1.85 near its jump. Halving brings the peak to about 0.93,
    // within the -1 to +1 that compile accepts, and gives harmonic k the amplitude 0.5 / k.
    return 0.5 * x;
}

std::shared_ptr<const UserWavetable> compiled (const Document& document)
{
    std::shared_ptr<const UserWavetable> table;
    const auto result = UserWavetable::compile (document, table);
    // A failed compile is recorded here but the null pointer still goes back, so callers assert
    // that it isn't null before using it.
    EXPECT_TRUE (result.wasOk()) << result.getErrorMessage();
    return table;
}

const float* cycle (const UserWavetable& table, int level, int frame)
{
    const auto size = mipTableSizes[(std::size_t)level];
    // Rows include their guard samples. The result points past the leading guards at sample 0 of
    // the cycle, and it is valid only while the table lives.
    return table.levels[(std::size_t)level].data() + (std::size_t)frame * (std::size_t) (size + guardSamples) + guardSamplesBefore;
}

float peakOf (const float* samples, int count)
{
    float peak = 0.0f;
    for (int n = 0; n < count; ++n)
        peak = std::max (peak, std::abs (samples[n]));
    return peak;
}

/** 2 |X[k]| / N of one stored cycle: the amplitude of harmonic k. */
std::vector<double> harmonicAmplitudes (const float* samples, int size)
{
    std::vector<std::complex<double>> data ((std::size_t)size);
    for (int n = 0; n < size; ++n)
        data[(std::size_t)n] = samples[n];
    userWavetableDetail::fft (data, false);

    std::vector<double> amplitudes ((std::size_t)size / 2);
    // The factor 2 joins each bin with its mirror image. Bin 0 has no mirror, so entry 0 reads as
    // twice the mean; the callers look only at harmonics from 1 up.
    for (int k = 0; k < size / 2; ++k)
        amplitudes[(std::size_t)k] = 2.0 * std::abs (data[(std::size_t)k]) / size;
    return amplitudes;
}
} // namespace

TEST (UserWavetableCompile, OneFrameGivesTwoHundredFiftySixEqualGuardedFramesAtEveryLevel)
{
    const auto table = compiled (documentOf (512, 1, [] (int, int n, int size)
                                             { return 0.6 * sine (1, n, size) + 0.3 * sine (7, n, size); }));
    ASSERT_NE (table, nullptr);
    EXPECT_NE (table->generation, 0u);

    std::size_t floats = 0;

    for (int level = 0; level < numMipLevels; ++level)
    {
        const int size = mipTableSizes[(std::size_t)level];
        const auto stride = (std::size_t) (size + guardSamples);
        const auto& rows = table->levels[(std::size_t)level];
        ASSERT_EQ (rows.size(), framesPerTable * stride);
        floats += rows.size();

        for (int f = 0; f < framesPerTable; ++f)
        {
            const float* row = rows.data() + f * stride;
            // With a single source frame there is nothing to mix, so each row must match the first
            // byte for byte, guards included.
            ASSERT_EQ (std::memcmp (row, rows.data(), stride * sizeof (float)), 0) << level << " " << f;
            // Sample k of the cycle is at row[k + 2]. The two leading guards therefore repeat the
            // cycle's last two samples, and the three after it repeat its first three.
            EXPECT_EQ (row[0], row[size]);
            EXPECT_EQ (row[1], row[size + 1]);
            EXPECT_EQ (row[size + 2], row[2]);
            EXPECT_EQ (row[size + 3], row[3]);
            EXPECT_EQ (row[size + 4], row[4]);
        }
    }

    // 256 rows times 19198, the sum of all the levels' strides.
    EXPECT_EQ (floats, 4914688u);
}

TEST (UserWavetableCompile, FramesMixSpectrallySoOppositeSinesPassThroughSilence)
{
    const auto table = compiled (documentOf (2048, 2, [] (int f, int n, int size)
                                             { return (f == 0 ? 0.8 : -0.8) * sine (3, n, size); }));
    ASSERT_NE (table, nullptr);

    const float first = peakOf (cycle (*table, 0, 0), 2048);
    // The 0.8 input is scaled up to a peak of 0.94. In 16-bit steps that is 0.94 x 32767 =
    // 30800.98, rounded to 30801.
    EXPECT_NEAR (first, 30801.0f / 32767.0f, 1e-6f);
    EXPECT_NEAR (peakOf (cycle (*table, 0, 255), 2048), first, 1e-6f);
    // Frames 127 and 128 lie on either side of the crossing, each with a weight of 1/255 left
    // over: 0.94 / 255 is about 0.0037, under the bound.
    EXPECT_LT (peakOf (cycle (*table, 0, 127), 2048), 0.005f); // 0.94 x (1 - 2 x 127/255)
    EXPECT_LT (peakOf (cycle (*table, 0, 128), 2048), 0.005f);
    EXPECT_NEAR (peakOf (cycle (*table, 0, 64), 2048), 0.94f * (1.0f - 2.0f * 64.0f / 255.0f), 2e-4f);

    // The last frame is the second source frame: the opposite sign.
    EXPECT_NEAR (cycle (*table, 0, 255)[100], -cycle (*table, 0, 0)[100], 1.0f / 32767.0f);
}

TEST (UserWavetableCompile, SilentRenderingsAreRefused)
{
    // Each case is silent for its own reason: no content at all, only bin 0, or only the bin at
    // half the frame size. A rendering holds neither of those two bins, so nothing is left to
    // scale to the target peak.
    const std::pair<const char*, Document> cases[]{
        {"default", Document()},
        {"DC", documentOf (256, 2, [] (int, int, int)
                           { return 0.7; })},
        {"Nyquist", documentOf (64, 1, [] (int, int n, int)
                                { return n % 2 == 0 ? 1.0 : -1.0; })},
    };

    for (const auto& [what, document] : cases)
    {
        std::shared_ptr<const UserWavetable> out;
        EXPECT_EQ (UserWavetable::compile (document, out).getErrorMessage(), silent) << what;
        EXPECT_EQ (out, nullptr);
    }
}

TEST (UserWavetableCompile, FullScaleSinePeaksAtTheQuantisedTarget)
{
    const auto table = compiled (documentOf (2048, 1, [] (int, int n, int size)
                                             { return sine (1, n, size); }));
    ASSERT_NE (table, nullptr);
    // Exact equality holds because the stored peak is itself a whole step, 30801, divided by
    // 32767.
    EXPECT_EQ (peakOf (cycle (*table, 0, 0), 2048), 30801.0f / 32767.0f);
    EXPECT_NEAR (table->gain, 0.94, 1e-7); // the float sine peaks a little below 1

    for (int level = 0; level < numMipLevels; ++level)
        for (int n = 0; n < mipTableSizes[(std::size_t)level]; ++n)
        {
            const float v = cycle (*table, level, 0)[n];
            ASSERT_EQ (v, std::round (v * 32767.0f) / 32767.0f) << "level " << level; // whole 16-bit steps
        }
}

TEST (UserWavetableCompile, NoLevelHoldsAHarmonicAboveItsLimit)
{
    // Two different rich frames, so the check sees mixed frames as well.
    const auto table = compiled (documentOf (2048, 2, [] (int f, int n, int size)
                                             { return f == 0 ? richSaw (f, n, size) : 0.9 * sine (5, n, size); }));
    ASSERT_NE (table, nullptr);

    // Quantisation to 16-bit steps spreads noise of about 1e-5 over every bin;
    // the highest harmonic a level keeps is far above that.
    constexpr double noiseFloor = 6e-5;

    for (int level = 0; level < numMipLevels; ++level)
    {
        const int size = mipTableSizes[(std::size_t)level];
        // A cycle of size samples holds harmonics only up to size / 2 - 1, so a level whose table
        // limit is higher is checked against what its size allows.
        const int limit = std::min (mipHarmonicLimits[(std::size_t)level], size / 2 - 1);

        // Frame 0 is the pure saw, 255 the pure sine and 100 a mixture of both.
        for (const int frame : {0, 100, 255})
        {
            const auto amplitudes = harmonicAmplitudes (cycle (*table, level, frame), size);

            for (int k = limit + 1; k < size / 2; ++k)
                ASSERT_LT (amplitudes[(std::size_t)k], noiseFloor) << "level " << level << " frame " << frame << " harmonic " << k;

            // Only the saw is sure to contain the limit harmonic; the sine frame has harmonic 5
            // alone. At harmonic 921 the saw has 0.5 / 921, about 5.4e-4 before gain, against the
            // 1.8e-4 asked for. Without this check a level that dropped too much would pass.
            if (frame == 0)
            {
                EXPECT_GT (amplitudes[(std::size_t)limit], 3 * noiseFloor) << "level " << level;
            }
        }
    }

    // The last level holds the fundamental alone, scaled by the table's gain:
    // the saw's fundamental has amplitude 0.5.
    const auto lastLevel = harmonicAmplitudes (cycle (*table, numMipLevels - 1, 0), 64);
    EXPECT_NEAR (lastLevel[1], 0.5 * table->gain, 2e-4);
}

TEST (UserWavetableCompile, RecompilingGivesEqualLevelsAndANewGeneration)
{
    const auto document = documentOf (128, 3, [] (int f, int n, int size)
                                      { return 0.3 * sine (f + 1, n, size) + 0.2 * sine (9, n, size); });
    const auto a = compiled (document);
    const auto b = compiled (document);
    ASSERT_NE (a, nullptr);
    ASSERT_NE (b, nullptr);
    // The generation marks the compile, not the content: equal tables still get different numbers.
    EXPECT_NE (a->generation, b->generation);
    EXPECT_EQ (a->levels, b->levels);
    EXPECT_EQ (a->gain, b->gain);
    EXPECT_TRUE (a->document == document);
}

TEST (UserWavetableCompile, FailuresLeaveTheOutputAndDrawNoGenerationForInvalidDocuments)
{
    const auto previous = compiled (documentOf (64, 1, [] (int, int n, int size)
                                                { return sine (1, n, size); }));
    // Starting from a real table, not null, shows that a failed compile neither replaces nor
    // clears the caller's pointer.
    auto out = previous;

    auto invalid = documentOf (64, 1, [] (int, int n, int size)
                               { return sine (1, n, size); });
    // Written straight into the samples after fromFrames has accepted the frame, so that compile's
    // own check has to find it.
    invalid.samples[3] = std::nanf ("");

    // Reading the counter also draws from it. If compile draws nothing, the next read is before +
    // 1; the silent Document below takes one number in between, which makes it + 2.
    const auto before = UserWavetable::nextGeneration();
    EXPECT_EQ (UserWavetable::compile (invalid, out).getErrorMessage(), "Cycle samples must be finite and within -1 to +1.");
    EXPECT_EQ (UserWavetable::nextGeneration(), before + 1);
    EXPECT_EQ (out, previous);

    // A silent Document is valid: it draws a generation and fails later.
    const auto beforeSilent = UserWavetable::nextGeneration();
    EXPECT_EQ (UserWavetable::compile (Document(), out).getErrorMessage(), silent);
    EXPECT_EQ (UserWavetable::nextGeneration(), beforeSilent + 2);
    EXPECT_EQ (out, previous);

    const auto valid = documentOf (64, 1, [] (int, int n, int size)
                                   { return sine (2, n, size); });

    // The table itself, then the first of the large buffers.
    for (const std::size_t failFrom : {(std::size_t)512, (std::size_t)1 << 20})
    {
        // Declared outside the block so that it outlives the failure scope. Only compile runs with
        // failing allocations; the comparisons and their messages come after memory works again.
        auto result = juce::Result::ok();
        {
            marlume::test::ScopedAllocationFailure failure (failFrom);
            result = UserWavetable::compile (valid, out);
        }
        EXPECT_EQ (result.getErrorMessage(), "Not enough memory to compile user wavetable.") << failFrom;
        EXPECT_EQ (out, previous);
    }
}

TEST (UserWavetableCompile, GenerationsNeverWrapToZero)
{
    // The draw returns the current number, so one more is where the sequence would have gone on.
    const auto resume = UserWavetable::nextGeneration() + 1;
    constexpr auto last = std::numeric_limits<std::uint64_t>::max();

    UserWavetable::setNextGenerationForDebug (last - 1);
    EXPECT_EQ (UserWavetable::nextGeneration(), last - 1);
    // The largest value is never handed out: reaching it means exhausted, and every later draw
    // gives 0. Since 0 is never a valid generation, compile can take it as the sign to refuse even
    // a valid Document.
    EXPECT_EQ (UserWavetable::nextGeneration(), 0u);
    EXPECT_EQ (UserWavetable::nextGeneration(), 0u);

    std::shared_ptr<const UserWavetable> out;
    EXPECT_EQ (UserWavetable::compile (documentOf (64, 1, [] (int, int n, int size)
                                                   { return sine (1, n, size); }),
                                       out)
                   .getErrorMessage(),
               "User wavetable generation space exhausted.");
    EXPECT_EQ (out, nullptr);

    // The counter outlives this test, so without this line later compiles in the same process
    // would fail. The checks above are EXPECTs, so a failed one doesn't skip it.
    UserWavetable::setNextGenerationForDebug (resume);
}

TEST (UserWavetableView, PicksLevelsAndBandsByTheBankRule)
{
    const auto table = compiled (documentOf (2048, 1, [] (int, int n, int size)
                                             { return sine (1, n, size); }));
    ASSERT_NE (table, nullptr);
    constexpr double rate = 48000.0;
    const double limitHz = 0.45 * rate;

    for (const double frequency : {0.0, 20.0, 440.0, 1000.0, 5000.0, 12000.0, 21600.0, 24000.0, 96000.0})
    {
        // The same selection computed on its own supplies the expected level for each frequency.
        const MipSelection expected (frequency, rate);
        double low = 0.0, high = 0.0;
        const auto view = table->getMipReadViewWithBand (frequency, rate, low, high);

        EXPECT_EQ (view.samples, cycle (*table, expected.level, 0)) << frequency;
        EXPECT_EQ (view.size, mipTableSizes[(std::size_t)expected.level]);
        EXPECT_EQ (view.harmonicLimit, mipHarmonicLimits[(std::size_t)expected.level]);
        EXPECT_EQ (view.stride, view.size + 5);
        EXPECT_TRUE (view.hasWrapGuards);
        // None of these frequencies falls in a blend zone, so no second level is offered.
        EXPECT_EQ (view.nextSamples, nullptr) << frequency;
        // The band must contain the frequency it was asked for, though above half the rate it need
        // only reach 24000.
        EXPECT_LT (low, std::max (frequency, 0.0) + 1e-9);
        EXPECT_GE (high, std::min (frequency, rate / 2));
    }

    // The first level's band starts below 0 and ends at 98.5 % of its top.
    double low = 0.0, high = 0.0;
    table->getMipReadViewWithBand (10.0, rate, low, high);
    EXPECT_EQ (low, -1.0);
    // The first level keeps 921 harmonics, so its top is 21600 / 921 = 23.45 Hz and the band ends
    // at 23.10 Hz, where blending begins.
    EXPECT_DOUBLE_EQ (high, 0.985 * limitHz / 921.0);

    // Inside the blend zone the band is empty and the next level fades in.
    const double top = limitHz / 921.0;
    const auto blending = table->getMipReadViewWithBand (0.995 * top, rate, low, high);
    // With low far above high no frequency can lie inside the band.
    EXPECT_EQ (low, 1e308);
    EXPECT_EQ (high, -1e308);
    EXPECT_EQ (blending.nextSamples, cycle (*table, 1, 0));
    EXPECT_EQ (blending.nextStride, mipTableSizes[1] + 5);
    // The blend zone runs from 0.985 to 1 of the top, so 0.995 is two thirds of the way through
    // it.
    EXPECT_NEAR (blending.levelBlend, MipSelection::smoothstep ((0.995 - 0.985) / 0.015), 1e-6);

    // At the last level the band reaches 1e308, and a rate that is not
    // finite and positive counts as 44.1 kHz.
    const auto last = table->getMipReadViewWithBand (0.45 * 44100.0, std::nan (""), low, high);
    // The NaN rate makes the limit 0.45 x 44100 = 19845 Hz. The last level starts where two
    // harmonics no longer fit, at 19845 / 2 = 9922.5 Hz, and nothing follows it to end its band.
    EXPECT_EQ (last.size, 64);
    EXPECT_EQ (last.harmonicLimit, 1);
    EXPECT_EQ (high, 1e308);
    EXPECT_DOUBLE_EQ (low, 0.45 * 44100.0 / 2.0);

    // An empty table gives an empty view.
    const UserWavetable empty;
    EXPECT_EQ (empty.getMipReadViewWithBand (440.0, rate, low, high).samples, nullptr);
    // The call before left high at 1e308, so this shows that an empty table still writes the band,
    // as an empty one.
    EXPECT_EQ (high, -1e308);
}

TEST (UserWavetableView, ReadsLikeABuiltInTable)
{
    const auto table = compiled (documentOf (2048, 1, [] (int, int n, int size)
                                             { return sine (1, n, size); }));
    ASSERT_NE (table, nullptr);
    double low = 0.0, high = 0.0;

    // At 19000 Hz only the fundamental fits under 21600 Hz, so the 64-sample level is read. There,
    // phase 0.25 is sample 16 exactly, 0.6 falls at 38.4, and 0.9999 lies between the last sample
    // and the wrapped first one, which needs the guards.
    for (const double frequency : {110.0, 3000.0, 19000.0})
    {
        const auto view = table->getMipReadViewWithBand (frequency, 48000.0, low, high);
        const auto prepared = WavetableBank::prepareRead (view, 0.5f);

        // Exact on the samples of the smallest level; between them within
        // the six-point cubic's error on a 64-sample sine.
        for (const double phase : {0.0, 0.125, 0.25, 0.6, 0.9999})
            EXPECT_NEAR (WavetableBank::getSample (prepared, phase, WavetableInterpolation::hermite), 0.94 * std::sin (twoPi * phase), 2e-3)
                << frequency << " " << phase;
    }
}
} // namespace marlume::wavetable
