/*
 * Checks the wavetable bank against known numbers, from the sizes of its packed assets up to whole
 * sample reads. Most tests follow the path a voice would take: a frequency and sample rate pick a
 * mip view, a frame position turns that view into a prepared read, and a phase yields the sample.
 * The expected values fix the edges of that path, where levels blend, indices wrap or inputs are
 * out of range or not finite. A last test runs the whole chain, with the coefficient cache and the
 * lane readers, under allocation and lock counters.
 */
#include "tests/support/AllocationCounter.h"
#include "tests/support/LockCounter.h"
#include "tests/wavetable/WavetableTestSupport.h"

#include "wavetable/SixPointCubic.h"
#include "wavetable/WavetableCoefficientCache.h"
#include "wavetable/WavetableLaneReaders.h"

#include <gtest/gtest.h>

#include <limits>

namespace marlume::wavetable::test
{
namespace
{
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double infinity = std::numeric_limits<double>::infinity();

TEST (WavetableBank, BuiltPackLoadsEveryTableAndBank)
{
    const auto& bank = fullBank();

    // The continuous tables and the discrete banks report readiness separately, each with its own
    // error text, which is printed only when the check fails.
    EXPECT_TRUE (bank.isReady()) << bank.getLoadError();
    EXPECT_TRUE (bank.isDiscreteReady()) << bank.getDiscreteLoadError();
    EXPECT_EQ (bank.getDecodedByteSize(), 495042680u);

    for (const auto& row : discreteAsset::metadata)
        EXPECT_EQ (bank.getDiscreteSelectionCount (row.id), row.selectionCount);

    // Ids -1 and 9 still answer with a usable count, 4 and 7, instead of zero or an error.
    EXPECT_EQ (bank.getDiscreteSelectionCount (-1), 4);
    EXPECT_EQ (bank.getDiscreteSelectionCount (9), 7);
}

TEST (WavetableBank, BuiltAssetsHaveTheirFormatSizes)
{
    // The pack's index tells each entry's size without decrypting it.
    const resources::ProtectedResources pack (bundlePackFile(), bundleIdentity());
    // Must hold before any lookup: the size checks below would say nothing useful about a pack
    // that failed to open.
    ASSERT_EQ (pack.error(), "");
    const auto sizeOf = [&] (std::string_view name)
    {
        const auto* entry = pack.find (juce::String (fileNameOf (name)));
        // A missing entry gives -1, which matches no expected size, so it fails the comparison
        // instead of dereferencing null.
        return entry != nullptr ? entry->plainBytes : -1;
    };

    for (const auto& row : metadata)
        EXPECT_EQ (sizeOf (row.assetName), 9732724) << row.assetName;

    EXPECT_EQ (sizeOf ("dds_core"), 152704);
    EXPECT_EQ (sizeOf ("dds_alt_a"), 608896);
    EXPECT_EQ (sizeOf ("dds_alt_b"), 608896);
    EXPECT_EQ (sizeOf ("vco_921"), 152704);
    EXPECT_EQ (sizeOf ("poly_3340"), 266752);
}

// --- Mip selection ----------------------------------------------------------------

TEST (WavetableMipSelection, LevelsAt48kHz)
{
    const auto& bank = fullBank();
    // The usable range is 0.45 of the sample rate, 21600 Hz here, and a level fits while its
    // harmonic limit times the frequency stays within it. At 100 Hz that allows 216 harmonics, so
    // level 8 with 230 is too rich and level 9 with 194 is chosen. Above 21600 Hz nothing fits and
    // the last level, 37, still serves.
    const std::vector<std::pair<double, int>> cases{ { 20.0, 0 }, { 100.0, 9 }, { 440.0, 17 }, { 1000.0, 22 }, { 21601.0, 37 }, { 24000.0, 37 } };

    for (const auto& [frequency, level] : cases)
    {
        const auto view = bank.getMipReadView (0, frequency, 48000.0);
        EXPECT_EQ (view.harmonicLimit, mipHarmonicLimits[(std::size_t) level]) << frequency;
        EXPECT_EQ (view.size, mipTableSizes[(std::size_t) level]) << frequency;
        // The five extra samples are wrap guards: a six-point read covers index - 2 to index + 3,
        // so the first sample needs two before it and the last needs three after it.
        EXPECT_EQ (view.stride, view.size + 5);
        EXPECT_TRUE (view.hasWrapGuards);
        // None of these frequencies lies in the top 1.5 % of its level's range, where blending
        // starts, so there is no second level to read.
        EXPECT_EQ (view.nextSamples, nullptr) << frequency;
        EXPECT_EQ (view.levelBlend, 0.0f);
    }
}

TEST (WavetableMipSelection, BlendsIntoTheNextLevelNearTheLimit)
{
    const auto& bank = fullBank();
    // Level 0 reaches up to 21600 / 921 = 23.4528 Hz and starts blending at 98.5 % of that, 23.10
    // Hz. 23.2 Hz is 0.2815 of the way through this zone, and the smooth curve t * t * (3 - 2t)
    // turns that into 0.193.
    const auto view = bank.getMipReadView (3, 23.2, 48000.0);

    EXPECT_EQ (view.harmonicLimit, 921);
    EXPECT_EQ (view.nextHarmonicLimit, 774);
    EXPECT_NEAR (view.levelBlend, 0.193, 0.002);

    // At maxHz the weight reaches 1, matching the level chosen just above.
    const double maxHz = 21600.0 / 921.0;
    EXPECT_NEAR (bank.getMipReadView (3, maxHz, 48000.0).levelBlend, 1.0f, 1e-5f);
    EXPECT_EQ (bank.getMipReadView (3, maxHz * 1.0001, 48000.0).harmonicLimit, 774);

    double lower = 0.0, upper = 0.0;
    // Inside a blend zone the weight changes with every small move in frequency, so the band comes
    // back inverted. No frequency can satisfy it, and a caller that keeps a view while inside the
    // band has to select again.
    bank.getMipReadViewWithBand (3, 23.2, 48000.0, lower, upper);
    EXPECT_EQ (lower, 1e308);
    EXPECT_EQ (upper, -1e308);
}

TEST (WavetableMipSelection, BandsTellHowFarAViewStaysValid)
{
    const auto& bank = fullBank();
    double lower = 0.0, upper = 0.0;

    bank.getMipReadViewWithBand (0, 100.0, 48000.0, lower, upper);
    // The band starts where the richer level below stops fitting, 21600 / 230 = 93.9 Hz, and ends
    // where this level begins to blend, 0.985 * 21600 / 194 = 109.7 Hz.
    EXPECT_DOUBLE_EQ (lower, 21600.0 / 230.0);
    EXPECT_DOUBLE_EQ (upper, 0.985 * 21600.0 / 194.0);

    bank.getMipReadViewWithBand (0, 10.0, 48000.0, lower, upper);
    // Level 0 has no richer level before it, so its lower edge lies below every frequency
    // magnitude.
    EXPECT_EQ (lower, -1.0);

    bank.getMipReadViewWithBand (0, 23000.0, 48000.0, lower, upper);
    // The last level takes over where the one with two harmonics ends, at 10800 Hz, and has no
    // upper edge.
    EXPECT_DOUBLE_EQ (lower, 21600.0 / 2.0);
    EXPECT_EQ (upper, 1e308);

    // A frequency inside the band selects the same view.
    bank.getMipReadViewWithBand (0, 300.0, 48000.0, lower, upper);
    // Compares sample addresses, so it proves that the same level is chosen. 300 Hz must stay
    // outside a blend zone: the inverted band would average to 0 Hz and select level 0.
    EXPECT_EQ (bank.getMipReadView (0, 0.5 * (lower + upper), 48000.0).samples, bank.getMipReadView (0, 300.0, 48000.0).samples);
}

TEST (WavetableMipSelection, BadSampleRatesActAs44100AndBadFrequenciesAsZero)
{
    const auto& bank = fullBank();
    const auto reference = bank.getMipReadView (0, 1000.0, 44100.0);

    // The blend is compared exactly as well, since a replaced rate has to go through the same
    // arithmetic as a real 44100.
    for (const double rate : { 0.0, -1.0, nan, infinity })
    {
        const auto view = bank.getMipReadView (0, 1000.0, rate);
        EXPECT_EQ (view.samples, reference.samples) << rate;
        EXPECT_EQ (view.levelBlend, reference.levelBlend) << rate;
    }

    // Infinity counts as a bad value and lands on the richest level, whereas a huge but finite
    // frequency such as 1e9 goes to the last one. A negative frequency is read by its magnitude.
    EXPECT_EQ (bank.getMipReadView (0, infinity, 48000.0).harmonicLimit, 921);
    EXPECT_EQ (bank.getMipReadView (0, nan, 48000.0).harmonicLimit, 921);
    EXPECT_EQ (bank.getMipReadView (0, -440.0, 48000.0).samples, bank.getMipReadView (0, 440.0, 48000.0).samples);
    EXPECT_EQ (bank.getMipReadView (0, 1e9, 48000.0).harmonicLimit, 1);
}

TEST (WavetableMipSelection, DiscreteTopLevelTurnsIntoItsSineAndFadesAtNyquist)
{
    const auto& bank = fullBank();

    // 440 Hz allows 49.09 harmonics, so the level with 48 serves. 48 * 440 = 21120 is 97.8 % of
    // the range, still short of the blend zone.
    const auto low = bank.getDiscreteMipReadView (0, 2, 440.0, 48000.0);
    EXPECT_EQ (low.harmonicLimit, 48);
    EXPECT_EQ (low.sineMix, 0.0f);
    EXPECT_EQ (low.gain, 1.0f);

    // Level 37 serves from 10.8 kHz; from 98.5 % of 21.6 kHz the sine takes over.
    const auto top = bank.getDiscreteMipReadView (0, 2, 21500.0, 48000.0);
    EXPECT_EQ (top.harmonicLimit, 1);
    EXPECT_GT (top.sineMix, 0.5f);
    EXPECT_EQ (top.gain, 1.0f);

    // 22800 Hz is halfway between 21600 and the 24000 Hz Nyquist limit: the sine has fully
    // replaced the table and only the gain is still falling. At Nyquist the output is exactly
    // zero.
    const auto fading = bank.getDiscreteMipReadView (0, 2, 22800.0, 48000.0);
    EXPECT_EQ (fading.sineMix, 1.0f);
    EXPECT_GT (fading.gain, 0.0f);
    EXPECT_LT (fading.gain, 1.0f);
    EXPECT_EQ (WavetableBank::getDiscreteSample (bank.getDiscreteMipReadView (0, 2, 24000.0, 48000.0), 0.3,
                                                 WavetableInterpolation::hermite),
               0.0f);

    // Selections outside the bank read its ends.
    EXPECT_EQ (bank.getDiscreteMipReadView (1, -3, 100.0, 48000.0).samples, bank.getDiscreteMipReadView (1, 0, 100.0, 48000.0).samples);
    EXPECT_EQ (bank.getDiscreteMipReadView (1, 99, 100.0, 48000.0).samples, bank.getDiscreteMipReadView (1, 15, 100.0, 48000.0).samples);
}

// --- Sample reads -----------------------------------------------------------------

TEST (WavetableReads, SixPointCubicOfAnImpulse)
{
    std::vector<float> frame (64, 0.0f);
    frame[11] = 1.0f;

    // The impulse sits one point after the read index. Halfway towards it the cubic gives more
    // than the 0.5 of a linear read; at fraction 0 the curve passes through the stored sample, and
    // near 1 it meets the next one, so neighbouring segments join without a step.
    EXPECT_EQ (WavetableBank::readHermite (frame.data(), 64, 10, 0.5f), 0.61634755f);
    EXPECT_NEAR (WavetableBank::readHermite (frame.data(), 64, 10, 0.0f), 0.0f, 1e-6f);
    EXPECT_NEAR (WavetableBank::readHermite (frame.data(), 64, 10, 0.99999f), 1.0f, 1e-4f);
    EXPECT_NEAR (WavetableBank::readHermite (frame.data(), 64, 11, 0.0f), 1.0f, 1e-6f);
}

TEST (WavetableReads, UnguardedReadsWrapAtBothEnds)
{
    // Sample i holds 2^i, so that every point's index shows in the result.
    const std::vector<float> frame{ 1.0f, 2.0f, 4.0f, 8.0f, 16.0f, 32.0f, 64.0f, 128.0f };
    // Takes the six indices in read order: the read index is third, and u runs from the third
    // point to the fourth.
    const auto expected = [&] (std::array<int, 6> at, float u)
    {
        return interpolation::evaluate (interpolation::sixPointCoefficients (frame[(std::size_t) at[0]], frame[(std::size_t) at[1]],
                                                                             frame[(std::size_t) at[2]], frame[(std::size_t) at[3]],
                                                                             frame[(std::size_t) at[4]], frame[(std::size_t) at[5]]),
                                        u);
    };

    EXPECT_EQ (WavetableBank::readHermite (frame.data(), 8, 0, 0.3f), expected ({ 6, 7, 0, 1, 2, 3 }, 0.3f));
    EXPECT_EQ (WavetableBank::readHermite (frame.data(), 8, 7, 0.3f), expected ({ 5, 6, 7, 0, 1, 2 }, 0.3f));
    // The last sample blends towards the first: a quarter of the way from 128 to 1 is 96.25.
    EXPECT_EQ (WavetableBank::readLinear (frame.data(), 8, 7, 0.25f), 128.0f + 0.25f * (1.0f - 128.0f));
    EXPECT_EQ (WavetableBank::wrapIndex (-1, 8), 7);
    EXPECT_EQ (WavetableBank::wrapIndex (8, 8), 0);
    EXPECT_EQ (WavetableBank::wrapIndex (5, 8), 5);
}

TEST (WavetableReads, FramePositionsPickFramesAndBlends)
{
    const auto view = fullBank().getMipReadView (0, 100.0, 48000.0);

    // Position 1 falls exactly on frame 255, which has no successor. Frame B repeats A with a zero
    // blend, so nothing past the last frame is addressed.
    const auto last = WavetableBank::prepareRead (view, 1.0f);
    EXPECT_EQ (last.level.frameA, view.samples + 255 * view.stride);
    EXPECT_EQ (last.level.frameB, last.level.frameA);
    EXPECT_EQ (last.frameBlend, 0.0f);

    // Positions scale by 255, the index of the last frame, so 0.5 becomes 127.5: frames 127 and
    // 128 in equal parts.
    const auto middle = WavetableBank::prepareRead (view, 0.5f);
    EXPECT_EQ (middle.level.frameA, view.samples + 127 * view.stride);
    EXPECT_EQ (middle.level.frameB, view.samples + 128 * view.stride);
    EXPECT_FLOAT_EQ (middle.frameBlend, 0.5f);

    // A null frame A marks a read with nothing behind it, for a NaN position or an empty view.
    // Finite positions beyond the end are clamped instead.
    EXPECT_EQ (WavetableBank::prepareRead (view, std::numeric_limits<float>::quiet_NaN()).level.frameA, nullptr);
    EXPECT_EQ (WavetableBank::prepareRead ({}, 0.5f).level.frameA, nullptr);
    EXPECT_EQ (WavetableBank::prepareRead (view, 7.0f).level.frameA, last.level.frameA);
}

TEST (WavetableReads, ReadsWrapPhaseAndAgreeAcrossEntryPoints)
{
    const auto& bank = fullBank();
    const auto view = bank.getMipReadView (5, 700.0, 48000.0);
    const auto prepared = WavetableBank::prepareRead (view, 0.37f);
    const auto hermite = WavetableInterpolation::hermite;

    for (const double phase : { 0.0, 0.25, 0.7, 0.999 })
    {
        const float a = WavetableBank::getSample (prepared, phase, hermite);
        // Shifting by whole cycles rounds off low bits of the phase, so these two allow a small
        // error. The entry points below get the identical phase and must match bit for bit.
        EXPECT_NEAR (WavetableBank::getSample (prepared, phase + 1.0, hermite), a, 1e-6f);
        EXPECT_NEAR (WavetableBank::getSample (prepared, phase - 3.0, hermite), a, 1e-6f);
        EXPECT_EQ (WavetableBank::getSampleAtUnitPhase (prepared, phase, hermite), a);
        EXPECT_EQ (WavetableBank::getHermiteSampleAtUnitPhase (prepared, phase), a);
        EXPECT_EQ (WavetableBank::getSample (view, 0.37f, phase, hermite), a);
    }

    // A phase that is not finite gives silence, so it can't turn into a table index.
    EXPECT_EQ (WavetableBank::getSample (prepared, nan, hermite), 0.0f);
    EXPECT_EQ (WavetableBank::getSample (view, 0.3f, infinity, hermite), 0.0f);

    // A whole frame read twice: the frame read and the prepared read of the
    // same frame agree, for linear and cubic reads.
    const WavetableLevelReadView level{ view.samples, view.size, view.harmonicLimit, view.stride, view.hasWrapGuards };
    // Filled in by hand so that it points at exactly frame 40, without relying on how a position
    // such as 40 / 255 rounds.
    WavetablePreparedLevelReadView frame40;
    frame40.frameA = frame40.frameB = view.samples + 40 * view.stride;
    frame40.size = view.size;
    frame40.hasWrapGuards = true;

    for (const auto interpolation : { WavetableInterpolation::linear, hermite })
        for (const double phase : { 0.0, 0.1, 0.55, 1.25 })
            EXPECT_EQ (WavetableBank::readFrameSample (level, 40, phase, interpolation),
                       WavetableBank::readPreparedLevelSample (frame40, 0.0f, phase, interpolation));

    // A wrapping read of phase 1.25 equals one of 0.25.
    EXPECT_EQ (WavetableBank::readFrameSample (level, 40, 1.25, hermite), WavetableBank::readFrameSample (level, 40, 0.25, hermite));
}

TEST (WavetableReads, DisplaysReadLevelZero)
{
    const auto& bank = fullBank();
    // 10 Hz is far below the 23.1 Hz where level 0 starts to blend, so this view is level 0 alone
    // and the display value can be compared exactly.
    const auto top = bank.getMipReadView (0, 10.0, 48000.0);

    EXPECT_EQ (bank.getDisplaySample (0, 0.5909f, 0.3), WavetableBank::getSample (top, 0.5909f, 0.3, WavetableInterpolation::hermite));
    // A table index past the end reads the last table, 24.
    EXPECT_EQ (bank.getDisplaySample (99, 0.0f, 0.3), bank.getDisplaySample (24, 0.0f, 0.3));

    // Discrete displays carry the 1.69678 read scale; the DDS sine peaks near 0.55 stored.
    float peak = 0.0f;

    // With 512 even steps the scan misses the crest of a sine by at most about 0.002 %, far less
    // than the tolerance below.
    for (int i = 0; i < 512; ++i)
        peak = std::max (peak, std::abs (bank.getDiscreteDisplaySample (0, 0, i / 512.0)));

    EXPECT_NEAR (peak, 0.55f * 1.69678f, 0.01f);
    EXPECT_EQ (bank.getDiscreteDisplaySample (0, -5, 0.2), bank.getDiscreteDisplaySample (0, 0, 0.2));
}

TEST (WavetableReads, ReadsAndCacheUseAllocateNothingAndTakeNoLock)
{
    const auto& bank = fullBank();
    // The NaN in the last lane sends a bad phase through the counted lane reads too. Only lane 0
    // is added to the sum, so it can't spoil the final check.
    const double phases[8]{ 0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, nan };
    const auto widest = juce::SystemStats::hasAVX() ? WavetableLaneBackend::avx : WavetableLaneBackend::sse;
    float out[8]{};
    float sum = 0.0f;

    WavetableCoefficientCache cache;
    ASSERT_TRUE (cache.prepareStorage()); // the engine's prepare, before the audio thread runs

    // Counting starts here, after the bank has been obtained and the cache has its storage, so
    // neither is charged to the reads.
    const marlume::test::ScopedAllocationCounter allocations;
    const marlume::test::ScopedLockCounter locks;

    for (int i = 0; i < 200; ++i)
    {
        // Sweeps from 30 Hz to 19333 Hz, which runs from the rich levels into the last one. The
        // differing cycle lengths for table and frame position vary the combinations, and position
        // 1.0 is among them.
        const double f = 30.0 + 97.0 * i;
        double lower = 0.0, upper = 0.0;
        const auto view = bank.getMipReadViewWithBand (i % 25, f, 48000.0, lower, upper);
        auto prepared = WavetableBank::prepareRead (view, (float) (i % 17) / 16.0f);
        sum += WavetableBank::getSample (prepared, i * 0.013, WavetableInterpolation::hermite);
        sum += WavetableBank::getSample (prepared, i * 0.013, WavetableInterpolation::linear);

        // The order matters: acquire a slot, prepare its coefficients, then put the published slot
        // into the view before the lane reads use it. The handle is released only after the last
        // of those reads, and the view is rebuilt on the next pass, so the borrowed pointer is not
        // carried over.
        auto handle = cache.acquire (prepared.level, prepared.frameBlend, 0);
        cache.prepareThrough (handle, prepared.level, prepared.frameBlend, 4096, 0);
        prepared.level.coefficients = cache.publishedSlot (handle);

        detail::readPreparedViewLanes<8> (prepared, phases, out, false, widest);
        WavetableBank::getHermiteSampleLanes4 (prepared, phases, out, false, WavetableLaneBackend::sse);
        WavetableBank::getHermiteSampleLanes2 (prepared, phases, out, false, WavetableLaneBackend::scalar);
        cache.release (handle);

        // The selection grows to 199 and the phase to 13.93, so clamping and wrapping are counted
        // as well.
        const auto discrete = bank.getDiscreteMipReadView (i % 5, i, f, 48000.0);
        sum += WavetableBank::getDiscreteSample (discrete, i * 0.07, WavetableInterpolation::hermite);
        WavetableBank::getDiscreteHermiteSampleLanes<8> (discrete, phases, out, false, widest);
        sum += out[0] + bank.getDisplaySample (i % 25, 0.5f, 0.25);
    }

    EXPECT_EQ (allocations.getCount(), 0u);
    EXPECT_EQ (locks.getCount(), 0u);
    // A NaN or infinity stays in a running sum, so this one check covers the values added in all
    // 200 passes.
    EXPECT_TRUE (std::isfinite (sum));
}
} // namespace
} // namespace marlume::wavetable::test
