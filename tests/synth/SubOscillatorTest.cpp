/*
 * Tests the sub oscillator together with the band-limited tables it reads. A bank holds a chain of
 * levels for each shape, and the oscillator picks a level by frequency, blends into the next one
 * near its limit, and exposes the choice as a read view that points into the bank. The tests first
 * check the tables and that choice, then the rendered sound, the ramps and crossfades, bad input,
 * changes of sample rate, and allocation-free rendering. Expected ramp lengths follow from the
 * sample rate, for example 4 ms or 192 samples at 48 kHz for a shape change.
 */
#include "synth/SubOscillator.h"

#include "support/AllocationCounter.h"
#include "support/LockCounter.h"
#include "tests/synth/SignalMeasures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <numbers>

namespace marlume::synth::test
{
namespace
{
constexpr auto nan = std::numeric_limits<float>::quiet_NaN();

// Builds the bank for a rate on first use and keeps it for the whole process, so oscillators may
// hold pointers into it. An empty saw chain marks a bank that isn't built yet. Any rate other than
// 44100 and 48000 shares the third bank, so callers must use 96000 as the only other rate.
const WavetableBank& bankAt (double rate)
{
    static WavetableBank b44, b48, b96;
    auto& bank = rate == 44100.0 ? b44 : (rate == 48000.0 ? b48 : b96);
    if (bank.getLevels (WavetableShape::saw).empty())
        bank.prepare (rate);
    return bank;
}

SubParameters sub (std::int32_t shape, float level = 1.0f, float phaseDegrees = 0.0f, bool enabled = true)
{
    SubParameters p;
    p.enabled = enabled;
    p.shape = shape;
    p.level = level;
    p.phaseDegrees = phaseDegrees;
    return p;
}

// Parameters go in before prepare, so level and phase offset start at their values and don't ramp.
// The bank is in place before the note starts, so the first sample already reads a table.
SubOscillator playing (double rate, const SubParameters& p, double frequencyHz)
{
    SubOscillator s;
    s.setParameters (p);
    s.setBank (&bankAt (rate));
    s.prepare (rate);
    s.startNote (frequencyHz);
    return s;
}

/** Magnitude of harmonic k of one table cycle, relative to the table's peak. */
double harmonicMagnitude (const std::vector<float>& table, int k)
{
    std::complex<double> sum;
    // Sums over the 2048 samples of one cycle; the extra last entry repeats the first and would
    // count it twice.
    for (int i = 0; i < WavetableBank::tableSize; ++i)
        sum += (double)table[(std::size_t)i] * std::polar (1.0, -2.0 * std::numbers::pi * k * i / WavetableBank::tableSize);
    return 2.0 * std::abs (sum) / WavetableBank::tableSize;
}
} // namespace

TEST (SubOscillatorTables, ChainsHaveTheirLevelsPeaksAndBandLimits)
{
    const auto& bank = bankAt (48000.0);

    ASSERT_EQ (bank.getLevels (WavetableShape::sine).size(), 1u);
    EXPECT_EQ (bank.getLevels (WavetableShape::sine)[0].harmonics, 1);
    EXPECT_EQ (bank.getLevels (WavetableShape::sine)[0].maxFrequencyHz, 24000.0);

    for (const auto shape : {WavetableShape::triangle, WavetableShape::saw, WavetableShape::square})
    {
        const auto& chain = bank.getLevels (shape);
        ASSERT_EQ (chain.size(), 11u);

        for (std::size_t l = 0; l < chain.size(); ++l)
        {
            const auto& level = chain[l];
            // Each level halves the one before: 1024, 512 and so on down to 1. At 48 kHz the
            // limits therefore run from 23.4 Hz to 24000 Hz.
            EXPECT_EQ (level.harmonics, 1024 >> l);
            EXPECT_EQ (level.maxFrequencyHz, 24000.0 / (double)level.harmonics);
            ASSERT_EQ (level.samples.size(), 2049u);
            // The repeated sample lets interpolation read past the last entry without wrapping the
            // index.
            EXPECT_EQ (level.samples[2048], level.samples[0]);

            float peak = 0.0f;
            for (int i = 0; i < 2048; ++i)
                peak = std::max (peak, std::abs (level.samples[(std::size_t)i]));
            EXPECT_EQ (peak, 1.0f) << "shape " << (int)shape << " level " << l;
        }
    }

    // The saw's Gibbs overshoot, not its ramp, is what reaches 1: the ideal
    // ramp (sum of sin (k x) / k = (pi - x) / 2) peaks lower.
    const auto& saw = bank.getLevels (WavetableShape::saw)[0].samples;
    // At three quarters of the cycle the ideal ramp is π / 4, or 0.785, while the overshoot
    // reaches about 1.852; after scaling to a peak of 1 that leaves about 0.42.
    EXPECT_LT (std::abs (saw[1024 + 512]), 0.6f);

    // Partials: harmonic H is there, nothing above it (a level of 16 harmonics).
    const auto& saw16 = bank.getLevels (WavetableShape::saw)[6];
    ASSERT_EQ (saw16.harmonics, 16);
    const auto fundamental = harmonicMagnitude (saw16.samples, 1);
    // The partials keep the ideal ratios up to the cut: 1 / k for the saw, 1 / k for the square's
    // odd ones, and 1 / k² for the triangle's odd ones.
    EXPECT_NEAR (harmonicMagnitude (saw16.samples, 16) / fundamental, 1.0 / 16.0, 1e-5);
    for (int k = 17; k < 200; ++k)
        EXPECT_LT (harmonicMagnitude (saw16.samples, k) / fundamental, 1e-5) << k;

    const auto& square16 = bank.getLevels (WavetableShape::square)[6];
    const auto& triangle16 = bank.getLevels (WavetableShape::triangle)[6];
    EXPECT_LT (harmonicMagnitude (square16.samples, 2) / harmonicMagnitude (square16.samples, 1), 1e-5);
    EXPECT_NEAR (harmonicMagnitude (square16.samples, 3) / harmonicMagnitude (square16.samples, 1), 1.0 / 3.0, 1e-5);
    EXPECT_NEAR (harmonicMagnitude (triangle16.samples, 3) / harmonicMagnitude (triangle16.samples, 1), 1.0 / 9.0, 1e-5);
}

TEST (SubOscillatorTables, NoPartialPassesNyquistAtAnyFrequency)
{
    for (const double rate : {44100.0, 48000.0, 96000.0})
    {
        const auto nyquist = rate / 2.0;

        for (std::int32_t shape = 0; shape < 4; ++shape)
        {
            auto s = playing (rate, sub (shape), 20.0);

            // Moves up by 1/64 at a time, about 45 steps per octave, so each level is met both
            // near its start and near its limit.
            for (double f = 10.0; f <= nyquist; f *= 1.0 + 1.0 / 64.0)
            {
                s.setFrequency (f);
                const auto& view = s.getPlayedView();
                ASSERT_NE (view.samples, nullptr);
                // The highest partial sits at harmonics × frequency. At 48 kHz a 1000 Hz saw gets
                // 16 harmonics, ending at 16 kHz, since 32 would reach 32 kHz. The factor only
                // absorbs rounding where the product meets Nyquist exactly.
                EXPECT_LE (view.harmonics * s.getFrequency(), nyquist * (1.0 + 1e-12)) << rate << " " << shape << " " << f;

                // The level being blended in has to obey the same limit, because it is audible as
                // soon as the blend leaves 0.
                if (view.nextSamples != nullptr)
                {
                    EXPECT_LE (view.nextHarmonics * s.getFrequency(), nyquist * (1.0 + 1e-12));
                }

                // A sine has a single level, so there is nothing to blend into.
                if (shape == 0)
                {
                    EXPECT_EQ (view.nextSamples, nullptr);
                }
            }
        }
    }
}

TEST (SubOscillatorTables, LevelBlendStartsAtThreeQuartersOfTheBand)
{
    auto s = playing (48000.0, sub (3), 100.0);
    // This is 375 Hz. The blend runs from 281.25 Hz to 375 Hz, which puts 328.125 Hz halfway.
    const auto m = 24000.0 / 64.0; // the 64-harmonic level

    s.setFrequency (0.75 * m);
    EXPECT_EQ (s.getPlayedView().harmonics, 64);
    EXPECT_EQ (s.getPlayedView().nextSamples, nullptr);
    EXPECT_EQ (s.getPlayedView().blend, 0.0f);

    s.setFrequency (0.875 * m);
    EXPECT_EQ (s.getPlayedView().nextHarmonics, 32);
    EXPECT_FLOAT_EQ (s.getPlayedView().blend, 0.5f);

    s.setFrequency (m);
    EXPECT_EQ (s.getPlayedView().harmonics, 64);
    EXPECT_EQ (s.getPlayedView().blend, 1.0f);

    // With blend 1 the read is the next level's alone.
    const auto& view = s.getPlayedView();
    // A view holding only the next level, with no level after it. Equal reads mean that moving on
    // to that level above 375 Hz causes no step in the sound.
    WavetableMipReadView nextOnly{view.nextSamples, view.nextSize, view.nextHarmonics, view.nextMaxFrequencyHz};
    for (double phase : {0.0, 0.1, 0.37, 0.93})
        EXPECT_EQ (WavetableBank::getSample (view, phase, WavetableInterpolation::cubic),
                   WavetableBank::getSample (nextOnly, phase, WavetableInterpolation::cubic));
}

TEST (SubOscillator, ShapesMapOntoTheTableOrder)
{
    EXPECT_EQ (SubOscillator::tableShapeFor (0), WavetableShape::sine);
    EXPECT_EQ (SubOscillator::tableShapeFor (1), WavetableShape::triangle);
    EXPECT_EQ (SubOscillator::tableShapeFor (2), WavetableShape::square);
    EXPECT_EQ (SubOscillator::tableShapeFor (3), WavetableShape::saw);
    // An unknown number falls back to the sine here, whereas setParameters limits the shape first,
    // so 99 becomes 3 there.
    EXPECT_EQ (SubOscillator::tableShapeFor (7), WavetableShape::sine);

    const auto& bank = bankAt (48000.0);
    auto square = playing (48000.0, sub (2), 100.0);
    auto saw = playing (48000.0, sub (3), 100.0);
    // Level 3 has 128 harmonics and reaches 187.5 Hz. Level 2, with 256, ends at 93.75 Hz and is
    // too low for 100 Hz. The pointers are compared, so the oscillator must read the bank's own
    // memory.
    EXPECT_EQ (square.getPlayedView().samples, bank.getLevels (WavetableShape::square)[3].samples.data());
    EXPECT_EQ (saw.getPlayedView().samples, bank.getLevels (WavetableShape::saw)[3].samples.data());
}

TEST (SubOscillator, PlaysItsFrequencyAtItsLevel)
{
    for (const double rate : {44100.0, 48000.0, 96000.0})
    {
        auto s = playing (rate, sub (0, 0.5f), 110.0);
        std::vector<float> out (16384);
        for (auto& v : out)
            v = s.getNextSample();

        // 110 Hz doesn't fall on a whole number of cycles in 16384 samples; the Hann window inside
        // toneAmplitude keeps that from leaking into the reading at 220 Hz.
        EXPECT_NEAR (toneAmplitude (out, 110.0 / rate, 0, out.size()), 0.5, 0.002) << rate;
        EXPECT_LT (toneAmplitude (out, 220.0 / rate, 0, out.size()), 1e-4);
    }
}

TEST (SubOscillator, RenderedSawHasNoAliasing)
{
    for (const double rate : {44100.0, 48000.0, 96000.0})
    {
        // A fundamental on an FFT bin, high enough that the top level's few
        // harmonics nearly reach Nyquist.
        const std::size_t n = 8192;
        // At 48 kHz this is about 2326 Hz, which gives the level with 8 harmonics, the highest at
        // about 18.6 kHz.
        const auto f = rate * 397.0 / (double)n;
        auto s = playing (rate, sub (3), f);
        std::vector<float> out (n * 8);
        for (auto& v : out)
            v = s.getNextSample();

        const auto spectrum = welchSpectrum (out, n);
        const auto fundamental = spectrum[397];
        double worstInharmonic = 0.0;
        // A partial beyond Nyquist would fold back to bin 8192 - 397 k. Since 8192 is 20 × 397 +
        // 252, folded partials land far from the true harmonics and can't hide in the bins skipped
        // here. The first bins are left out to ignore any offset near DC.
        for (std::size_t k = 8; k < spectrum.size(); ++k)
        {
            // Adding 3 before the remainder makes the window symmetric: bins 394 to 400 give 0 to
            // 6, and 401 gives 7.
            const auto harmonic = (k + 3) % 397 <= 6; // within 3 bins of a multiple of the fundamental
            if (!harmonic)
                worstInharmonic = std::max (worstInharmonic, spectrum[k]);
        }

        EXPECT_LT (10.0 * std::log10 (worstInharmonic / fundamental), -90.0) << rate;
    }
}

TEST (SubOscillator, ShapeChangeCrossfadesAndPromotesPastHalf)
{
    auto s = playing (48000.0, sub (0), 200.0);
    ASSERT_EQ (s.getCrossfadeLength(), 192);

    s.setParameters (sub (3));
    EXPECT_TRUE (s.isCrossfading());
    EXPECT_EQ (s.getPlayedShape(), 0);
    EXPECT_EQ (s.getIncomingShape(), 3);

    // One sample short of the 192, the fade must still be running; the next sample ends it and the
    // incoming shape takes over.
    for (int i = 0; i < 191; ++i)
        s.getNextSample();
    EXPECT_TRUE (s.isCrossfading());
    s.getNextSample();
    EXPECT_FALSE (s.isCrossfading());
    EXPECT_EQ (s.getPlayedShape(), 3);

    // A second change past half the fade starts from the incoming shape ...
    s.setParameters (sub (0));
    // 100 samples are past the midpoint of 96, so the sine is already the louder of the two and
    // becomes the played shape.
    for (int i = 0; i < 100; ++i)
        s.getNextSample();
    s.setParameters (sub (1));
    EXPECT_EQ (s.getPlayedShape(), 0);
    EXPECT_EQ (s.getIncomingShape(), 1);

    // ... and one before half keeps the shape that was playing.
    for (int i = 0; i < 20; ++i)
        s.getNextSample();
    // Only 20 samples in, the triangle is still faint, so it is dropped in favour of the square.
    s.setParameters (sub (2));
    EXPECT_EQ (s.getPlayedShape(), 0);
    EXPECT_EQ (s.getIncomingShape(), 2);

    // The fade is a straight line from the played to the incoming shape.
    auto a = playing (48000.0, sub (0), 200.0);
    // Three oscillators start the same note and stay in phase, so the two steady ones supply both
    // ends of the fade at each sample.
    auto from = playing (48000.0, sub (0), 200.0);
    auto to = playing (48000.0, sub (3), 200.0);
    a.setParameters (sub (3));
    for (int i = 1; i <= 192; ++i)
    {
        const auto x = from.getNextSample(), y = to.getNextSample();
        // The weight is i / 192 with i from 1, so the first faded sample already contains a little
        // of the saw and the last is saw alone.
        const auto w = std::min (1.0f, (float)i / 192.0f);
        EXPECT_NEAR (a.getNextSample(), x + (y - x) * w, 3e-5f) << i;
    }
}

TEST (SubOscillator, PhaseOffsetTakesTheShortWayRound)
{
    auto s = playing (48000.0, sub (0, 1.0f, 350.0f), 100.0);
    EXPECT_NEAR (s.getPhaseOffset(), 350.0 / 360.0, 1e-12);

    // From 350 to 10 degrees the short way is 20 degrees forward and not 340 back.
    s.setParameters (sub (0, 1.0f, 10.0f));
    for (int i = 0; i < 144; ++i) // 3 ms
        s.getNextSample();

    EXPECT_FALSE (s.isPhaseOffsetRamping());
    // The offset ends at 370 / 360 and isn't wrapped to 10 / 360, so code that reads it must
    // expect values above 1.
    EXPECT_NEAR (s.getPhaseOffset(), 370.0 / 360.0, 1e-12);

    // The sound follows: a 90 degree offset reads a quarter cycle ahead.
    auto a = playing (48000.0, sub (0, 1.0f, 90.0f), 100.0);
    // The sample is read before the phase advances, so the first one is the sine at exactly 90
    // degrees.
    EXPECT_NEAR (a.getNextSample(), 1.0f, 1e-6f);
}

TEST (SubOscillator, DisabledLevelReachesExactZeroAfterFiveMilliseconds)
{
    auto s = playing (48000.0, sub (3), 100.0);
    auto off = sub (3);
    off.enabled = false;
    s.setParameters (off);

    float last = 1.0f;
    // The 5 ms ramp has 240 samples at 48 kHz. After 239 it is still running, and the 240th, the
    // first one read in the next loop, has to be exactly 0.
    for (int i = 0; i < 239; ++i)
        last = s.getNextSample();
    EXPECT_TRUE (s.isLevelRamping());
    EXPECT_NE (last, 0.0f);

    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ (s.getNextSample(), 0.0f) << i;
    EXPECT_EQ (s.getLevel(), 0.0f);
}

TEST (SubOscillator, PreparedPathsMatchTheFullPath)
{
    // Phase-only: the phase offset ramps while the level holds.
    auto full = playing (48000.0, sub (1, 0.7f, 30.0f), 333.0);
    auto fast = playing (48000.0, sub (1, 0.7f, 30.0f), 333.0);
    full.setParameters (sub (1, 0.7f, 200.0f));
    fast.setParameters (sub (1, 0.7f, 200.0f));
    ASSERT_FALSE (fast.isLevelRamping());
    // Freezes the level for the reads that follow, so it may be called only while the level isn't
    // ramping, which the assertion above ensures.
    fast.holdLevelForPhaseOnlyReads();
    // The 3 ms ramp ends after 144 samples, so the loop compares ramping and settled reads.
    // Equality is exact: switching between the paths during a note must not be audible.
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ (fast.getNextPreparedPhaseOnlySample(), full.getNextSample()) << i;

    // Level-only: the level ramps while the phase offset holds.
    auto full2 = playing (44100.0, sub (2, 0.2f, 45.0f), 97.0);
    auto fast2 = playing (44100.0, sub (2, 0.2f, 45.0f), 97.0);
    full2.setParameters (sub (2, 0.9f, 45.0f));
    fast2.setParameters (sub (2, 0.9f, 45.0f));
    ASSERT_FALSE (fast2.isPhaseOffsetRamping());
    // The mirror case: the offset is frozen and has to be at rest, while the level still ramps for
    // about 220 samples at 44.1 kHz.
    fast2.holdPhaseOffsetForLevelOnlyReads();
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ (fast2.getNextPreparedLevelOnlySample(), full2.getNextSample()) << i;
}

TEST (SubOscillator, BadInputStaysFiniteAndRateFallsBack)
{
    SubOscillator s;
    s.setBank (&bankAt (44100.0));
    s.prepare (std::numeric_limits<double>::quiet_NaN());
    // 4 ms at 44.1 kHz is 176.4 samples, of which whole ones are used.
    EXPECT_EQ (s.getCrossfadeLength(), 176); // 4 ms at 44.1 kHz

    SubParameters p;
    p.enabled = true;
    p.shape = 99;
    p.octave = 5;
    p.phaseDegrees = nan;
    p.level = nan;
    p.semitoneOffset = std::numeric_limits<float>::infinity();
    p.centOffset = -1e9f;
    s.setParameters (p);
    // Finite values are limited to their range, such as 99 to shape 3 and -1e9 to -100 cents. NaN
    // and infinity take the default, because there is no nearest valid value for NaN.
    EXPECT_EQ (s.getParameters().shape, 3);
    EXPECT_EQ (s.getParameters().octave, 0);
    EXPECT_EQ (s.getParameters().phaseDegrees, 0.0f);
    EXPECT_EQ (s.getParameters().level, 1.0f);
    EXPECT_EQ (s.getParameters().semitoneOffset, 0.0f);
    EXPECT_EQ (s.getParameters().centOffset, -100.0f);

    // Whatever frequency comes in, the one in use has to lie between 0 and Nyquist, here 22050 Hz.
    for (const double f : {std::numeric_limits<double>::quiet_NaN(), -50.0, 1e12, std::numeric_limits<double>::infinity()})
    {
        s.startNote (f);
        EXPECT_GE (s.getFrequency(), 0.0);
        EXPECT_LE (s.getFrequency(), 22050.0);
        for (int i = 0; i < 256; ++i)
        {
            const auto v = s.getNextSample();
            ASSERT_TRUE (std::isfinite (v));
            // The tables peak at 1; the small margin leaves room for cubic interpolation to
            // overshoot between samples.
            ASSERT_LE (std::abs (v), 1.0001f);
        }
    }

    // Without a bank the sub is silent.
    SubOscillator unbanked;
    unbanked.setParameters (sub (3));
    unbanked.prepare (48000.0);
    unbanked.startNote (100.0);
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ (unbanked.getNextSample(), 0.0f);
}

TEST (SubOscillator, ReprepareRebuildsChainsAndViewsFollow)
{
    // Declared before the oscillator, so it is destroyed after it and the read views never outlive
    // the tables.
    WavetableBank bank;
    bank.prepare (44100.0);
    auto s = playing (44100.0, sub (3), 1000.0);
    s.setBank (&bank);
    // 1000 Hz needs the level with 16 harmonics, which reaches 1378 Hz at this rate; the one with
    // 32 ends at 689 Hz.
    EXPECT_EQ (s.getPlayedView().maxFrequencyHz, 22050.0 / 16.0);

    // Preparing again rebuilds the tables the views point into, so the views must be refreshed
    // before the next sample is read. At 96 kHz the limits are higher, and 1000 Hz moves to level
    // 5, with 32 harmonics up to 1500 Hz.
    bank.prepare (96000.0);
    s.prepare (96000.0);
    s.refreshReadViews();
    EXPECT_EQ (s.getPlayedView().samples, bank.getLevels (WavetableShape::saw)[5].samples.data());
    EXPECT_EQ (s.getPlayedView().maxFrequencyHz, 48000.0 / 32.0);
    for (int i = 0; i < 128; ++i)
        ASSERT_TRUE (std::isfinite (s.getNextSample()));
}

TEST (SubOscillator, RenderingAllocatesAndLocksNothing)
{
    auto s = playing (48000.0, sub (3), 100.0);

    // Counting starts once the bank exists and the note is playing, so building tables isn't
    // included.
    const marlume::test::ScopedAllocationCounter allocations;
    const marlume::test::ScopedLockCounter locks;
    float sum = 0.0f;

    for (int block = 0; block < 64; ++block)
    {
        // The different periods (4 for the shape, 5 for switching off, 9 for a restarted note)
        // combine many states. The level changes with each block, and a block reads at most 192
        // samples against the 240 of a level ramp, so changes can arrive while a ramp is running.
        s.setParameters (sub (block % 4, 0.1f + 0.01f * (float)block, 7.0f * (float)block, block % 5 != 0));
        s.setFrequency (30.0 + 97.0 * block);
        if (block % 9 == 0)
            s.startNote (55.0 * (1 + block % 4));
        for (int i = 0; i < 128; ++i)
            sum += s.getNextSample();
        // Both holds are called here even while values may be moving. That is enough for this
        // test, which looks at allocations, locks and finite output and not at sample values.
        s.holdLevelForPhaseOnlyReads();
        s.holdPhaseOffsetForLevelOnlyReads();
        for (int i = 0; i < 32; ++i)
            sum += s.getNextPreparedLevelOnlySample() + s.getNextPreparedPhaseOnlySample();
    }

    EXPECT_EQ (allocations.getCount(), 0u);
    EXPECT_EQ (locks.getCount(), 0u);
    // Using the sum keeps the rendered samples from being discarded and catches a NaN or infinity
    // from any of them.
    EXPECT_TRUE (std::isfinite (sum));
}
} // namespace marlume::synth::test
