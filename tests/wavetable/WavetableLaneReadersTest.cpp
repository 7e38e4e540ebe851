#include "tests/wavetable/WavetableTestSupport.h"

#include "wavetable/WavetableCoefficientCache.h"
#include "wavetable/SixPointCubic.h"
#include "wavetable/WavetableLaneReaders.h"
#include "wavetable/PreblendedFrames.h"
#include "wavetable/WavetableOscillator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>
#include <vector>

namespace marlume::wavetable::test
{
namespace
{
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

std::vector<WavetableLaneBackend> backends()
{
    std::vector<WavetableLaneBackend> out{ WavetableLaneBackend::scalar, WavetableLaneBackend::sse };

    if (juce::SystemStats::hasAVX())
        out.push_back (WavetableLaneBackend::avx);

    return out;
}

template <int N>
void readLanes (const WavetablePreparedReadView& view, const double* phases, float* out, bool unit, WavetableLaneBackend backend)
{
    if constexpr (N == 4)
        WavetableBank::getHermiteSampleLanes4 (view, phases, out, unit, backend);
    else if constexpr (N == 2)
        WavetableBank::getHermiteSampleLanes2 (view, phases, out, unit, backend);
    else
        detail::readPreparedViewLanes<8> (view, phases, out, unit, backend);
}

/** Random phases: wrapping ones anywhere (some not finite), unit ones in [0, 1). */
std::array<double, 8> randomPhases (juce::Random& random, bool unit)
{
    std::array<double, 8> phases{};

    for (auto& p : phases)
        p = unit ? random.nextDouble() : (random.nextDouble() - 0.5) * 8.0;

    if (! unit && random.nextInt (3) == 0)
        phases[(std::size_t) random.nextInt (8)] = random.nextBool() ? nan : std::numeric_limits<double>::infinity();

    return phases;
}

/** Every backend reads what the scalar reader reads, and the scalar reader
    reads what the bank's single-sample read gives, lane by lane. */
template <int N>
void expectBackendsAgree (const WavetablePreparedReadView& view, const std::array<double, 8>& phases, bool unit)
{
    float reference[8]{};
    readLanes<N> (view, phases.data(), reference, unit, WavetableLaneBackend::scalar);

    for (int lane = 0; lane < N; ++lane)
    {
        const double phase = phases[(std::size_t) lane];
        const float single = std::isfinite (phase) ? WavetableBank::getSample (view, phase, WavetableInterpolation::hermite) : 0.0f;
        ASSERT_NEAR (reference[lane], single, 2e-6f) << "lane " << lane << " of " << N;
    }

    for (const auto backend : backends())
    {
        float out[8]{};
        readLanes<N> (view, phases.data(), out, unit, backend);

        for (int lane = 0; lane < N; ++lane)
            ASSERT_NEAR (out[lane], reference[lane], 2e-6f) << "backend " << (int) backend << " lane " << lane << " of " << N;
    }
}

TEST (WavetableLaneReaders, BackendsAgreeOverRandomViewsPhasesAndBlends)
{
    const auto& bank = fullBank();
    juce::Random random (2024);

    for (int trial = 0; trial < 400; ++trial)
    {
        SCOPED_TRACE (trial);
        const double frequency = 20.0 * std::pow (1100.0, random.nextDouble());
        const auto view = bank.getMipReadView (random.nextInt (25), frequency, 48000.0);
        // Every fourth position sits on a frame, so half the reads blend no frames.
        const float position = trial % 4 == 0 ? (float) random.nextInt (256) / 255.0f : random.nextFloat();
        auto prepared = WavetableBank::prepareRead (view, position);

        if (trial % 5 == 0 && prepared.nextLevel.frameA == nullptr)
            prepared.nextLevel = WavetableBank::prepareRead (bank.getMipReadView (0, 23000.0, 48000.0), position).level;

        if (trial % 5 == 0)
            prepared.levelBlend = 1.7f;

        const bool unit = trial % 3 == 0;
        const auto phases = randomPhases (random, unit);
        expectBackendsAgree<8> (prepared, phases, unit);
        expectBackendsAgree<4> (prepared, phases, unit);
        expectBackendsAgree<2> (prepared, phases, unit);
    }
}

// The run read takes eight phases at a time through the backend's reader:
// it must give the single-sample read's values exactly, the last few phases
// of a run and non-finite phases included, since the voices' chunked VCO
// samples are held to the sample-by-sample ones bit for bit.
TEST (WavetableLaneReaders, HermiteRunsEqualSingleReadsExactly)
{
    const auto& bank = fullBank();
    juce::Random random (77);

    for (int trial = 0; trial < 300; ++trial)
    {
        SCOPED_TRACE (trial);
        const double frequency = 20.0 * std::pow (1100.0, random.nextDouble());
        const auto view = bank.getMipReadView (random.nextInt (25), frequency, 48000.0);
        const float position = trial % 4 == 0 ? (float) random.nextInt (256) / 255.0f : random.nextFloat();
        auto prepared = WavetableBank::prepareRead (view, position);
        if (trial % 5 == 0)
            prepared.levelBlend = 1.7f;

        std::array<double, 21> phases{};
        for (auto& p : phases)
            p = (random.nextDouble() - 0.5) * 8.0;
        if (trial % 3 == 0)
            phases[(std::size_t) random.nextInt (21)] = random.nextBool() ? nan : -std::numeric_limits<double>::infinity();

        for (const auto backend : backends())
        {
            std::array<float, 21> run{};
            WavetableBank::getHermiteSamples (prepared, phases.data(), run.data(), (int) run.size(), backend);
            for (std::size_t k = 0; k < run.size(); ++k)
            {
                const float single = std::isfinite (phases[k]) ? WavetableBank::getSample (prepared, phases[k], WavetableInterpolation::hermite) : 0.0f;
                ASSERT_EQ (std::memcmp (&run[k], &single, sizeof (float)), 0)
                    << "backend " << (int) backend << " phase " << k << ": " << run[k] << " vs " << single;
            }
        }
    }
}

/** Rows for a level from the cache, when it can hold them; the handle to release. */
WavetableCoefficientCache::Handle attachRows (WavetableCoefficientCache& cache, WavetablePreparedLevelReadView& level, float frameBlend)
{
    const auto handle = cache.acquire (level, frameBlend, 0);
    if (cache.isValid (handle) && cache.prepareThrough (handle, level, frameBlend, level.size, 0))
        level.coefficients = cache.publishedSlot (handle);
    return handle;
}

// A unison run keeps eight lanes in registers for many samples: it must give
// what reading the eight lanes sample by sample, summing the listed lanes in
// their order and stepping the phases gives, bit for bit. Views with and
// without coefficient rows, a level blend, frames read with wrapping
// neighbours; unit phases and phase offsets; lists that skip and reorder
// lanes, or list them in order; lanes that hold still, or step backwards;
// runs of at most four lanes (two samples per read); runs that end inside a
// group of eight; channels of their own or one interleaved buffer. The
// one-lane run likewise, with offsets that are not finite and 4,096 samples.
TEST (WavetableLaneReaders, LaneRunsEqualEightLaneReadsAndMixesExactly)
{
    if (! juce::SystemStats::hasAVX())
        GTEST_SKIP() << "no AVX";

    const auto& bank = fullBank();
    WavetableCoefficientCache cache;
    ASSERT_TRUE (cache.prepareStorage());
    juce::Random random (4242), fadeSearch (77);
    int rowRuns = 0, blendedRowRuns = 0, blendedRowPairRuns = 0;

    for (int trial = 0; trial < 240; ++trial)
    {
        SCOPED_TRACE (trial);
        const double frequency = 20.0 * std::pow (1100.0, random.nextDouble());
        const float position = trial % 4 == 0 ? (float) random.nextInt (256) / 255.0f : random.nextFloat();
        const int table = random.nextInt (25);
        auto view = WavetableBank::prepareRead (bank.getMipReadView (table, frequency, 48000.0), position);

        // Every fifth trial moves and hears only lanes 0-3 (two samples a
        // read), at a frequency inside a level fade.
        const bool pairs = trial % 5 == 1;
        for (int tries = 0; pairs && view.levelBlend <= 0.0f && tries < 1000; ++tries)
            view = WavetableBank::prepareRead (bank.getMipReadView (table, 20.0 * std::pow (1100.0, fadeSearch.nextDouble()), 48000.0),
                                               position);
        auto levelHandle = WavetableCoefficientCache::invalidHandle(), nextHandle = levelHandle;

        switch (trial % 4)
        {
            case 0: break; // frames read directly
            case 1:
            case 2:
                levelHandle = attachRows (cache, view.level, view.frameBlend);
                nextHandle = attachRows (cache, view.nextLevel, view.frameBlend);
                rowRuns += view.level.coefficients != nullptr ? 1 : 0;
                blendedRowRuns += view.level.coefficients != nullptr && view.nextLevel.coefficients != nullptr && view.levelBlend > 0.0f ? 1 : 0;
                break;
            default:
                view.level.hasWrapGuards = view.nextLevel.hasWrapGuards = false;
                break;
        }

        if (trial % 7 == 0)
            view.levelBlend = 1.7f;

        std::array<double, 8> phases{}, increments{};
        for (std::size_t k = 0; k < 8; ++k)
        {
            phases[k] = random.nextDouble();
            increments[k] = random.nextDouble() * (k == 0 ? 0.45 : 0.02);
        }

        // Now and then a lane steps backwards, so that unit phases leave
        // [0, 1) and the reads must limit their rows to the frame.
        if (trial % 8 == 5)
            increments[1] = -0.3;

        std::array<std::int32_t, 8> lanes{ 0, 1, 2, 3, 4, 5, 6, 7 };
        for (std::size_t k = 7; k > 0; --k)
            std::swap (lanes[k], lanes[(std::size_t) random.nextInt ((int) k + 1)]);

        // A VCO lists its audible lanes in order, which the run sums without
        // looking each lane up: a third of the trials list them so.
        if (trial % 6 < 2)
            std::iota (lanes.begin(), lanes.end(), 0);
        std::array<float, 8> gainLeft{}, gainRight{};
        for (std::size_t j = 0; j < 8; ++j)
        {
            gainLeft[j] = random.nextFloat() * 2.0f - 1.0f;
            gainRight[j] = random.nextFloat();
        }

        WavetableLaneRun run;
        run.increments = increments.data();
        run.advancedLanes = 1 + random.nextInt (8);
        run.phaseOffset = trial % 3 == 0 ? 0.0 : (random.nextDouble() - 0.5) * 6.0;
        run.mixLanes = lanes.data();
        run.gainLeft = gainLeft.data();
        run.gainRight = gainRight.data();
        run.mixCount = random.nextInt (9);
        run.panLeft = random.nextFloat() * 1.5f;
        run.panRight = random.nextFloat() * 1.5f;

        if (pairs)
        {
            run.advancedLanes = std::min (run.advancedLanes, 4);
            for (auto& lane : lanes)
                lane &= 3;
            blendedRowPairRuns += view.level.coefficients != nullptr && view.nextLevel.coefficients != nullptr && view.levelBlend > 0.0f ? 1 : 0;
        }

        const bool unit = run.phaseOffset == 0.0;

        const int samples = 1 + random.nextInt (40);
        std::array<float, 40> left{}, right{};
        auto runPhases = phases;

        // Every other trial writes one interleaved buffer, as a VCO's stereo samples.
        if (trial % 2 == 1)
        {
            std::array<float, 80> stereo{};
            run.outputStride = 2;
            detail::renderPreparedViewLanes8RunAvx (view, run, runPhases.data(), stereo.data(), stereo.data() + 1, samples);
            for (std::size_t s = 0; s < 40; ++s)
            {
                left[s] = stereo[2 * s];
                right[s] = stereo[2 * s + 1];
            }
        }
        else
        {
            detail::renderPreparedViewLanes8RunAvx (view, run, runPhases.data(), left.data(), right.data(), samples);
        }

        for (int s = 0; s < samples; ++s)
        {
            std::array<double, 8> read{};
            for (std::size_t k = 0; k < 8; ++k)
                read[k] = unit ? phases[k] : phases[k] + run.phaseOffset;
            float values[8];
            detail::readPreparedViewLanes<8> (view, read.data(), values, unit, WavetableLaneBackend::avx);

            float l = 0.0f, r = 0.0f;
            for (int j = 0; j < run.mixCount; ++j)
            {
                l = l + gainLeft[(std::size_t) j] * values[lanes[(std::size_t) j]];
                r = r + gainRight[(std::size_t) j] * values[lanes[(std::size_t) j]];
            }
            l *= run.panLeft;
            r *= run.panRight;
            ASSERT_EQ (std::memcmp (&l, &left[(std::size_t) s], sizeof (float)), 0) << "left, sample " << s << ": " << left[(std::size_t) s] << " vs " << l;
            ASSERT_EQ (std::memcmp (&r, &right[(std::size_t) s], sizeof (float)), 0) << "right, sample " << s;

            for (std::size_t k = 0; k < (std::size_t) run.advancedLanes; ++k)
            {
                const double p = phases[k] + increments[k];
                phases[k] = p >= 1.0 ? p - 1.0 : p;
            }
        }

        for (std::size_t k = 0; k < 8; ++k)
            ASSERT_EQ (runPhases[k], phases[k]) << "lane " << k;

        // One lane over a run (a settled oscillator): eight samples ride in
        // the eight lanes; each equals the single read at its phase.
        {
            const double offsets[]{ 0.0, run.phaseOffset, std::numeric_limits<double>::quiet_NaN(),
                                    -std::numeric_limits<double>::infinity() };
            const double offset = offsets[(trial / 4) % 4];
            const int length = trial % 10 == 0 ? 4096 : samples;
            std::vector<float> out ((std::size_t) length);
            double runPhase = phases[0], phase = phases[0];
            detail::renderPreparedViewPhaseRunAvx (view, runPhase, increments[0], offset, out.data(), length);

            for (int s = 0; s < length; ++s)
            {
                const float single = WavetableBank::getSample (view, offset == 0.0 ? phase : phase + offset, WavetableInterpolation::hermite);
                ASSERT_EQ (std::memcmp (&single, &out[(std::size_t) s], sizeof (float)), 0)
                    << "phase run, offset " << offset << ", sample " << s << ": " << out[(std::size_t) s] << " vs " << single;
                const double p = phase + increments[0];
                phase = p >= 1.0 ? p - 1.0 : p;
            }
            ASSERT_EQ (runPhase, phase);
        }

        cache.release (levelHandle);
        cache.release (nextHandle);
    }

    // The trials reached the row reader with and without a level blend.
    EXPECT_GT (rowRuns, 40);
    EXPECT_GT (blendedRowRuns, 3);
    EXPECT_GT (blendedRowPairRuns, 10);
}

// A run on published rows may step the lanes' positions in the frame
// instead of their phases, which is exact only for sizes that are powers of
// two: the built-in and user tables have no others, but a frame of any size
// must still run as it reads sample by sample. One level, and the same rows
// at two levels, over many samples of every lane.
TEST (WavetableLaneReaders, LaneRunsOnFramesOfAnySizeEqualEightLaneReads)
{
    if (! juce::SystemStats::hasAVX())
        GTEST_SKIP() << "no AVX";

    WavetableCoefficientCache cache;
    ASSERT_TRUE (cache.prepareStorage());
    juce::Random random (31);

    for (const int size : { 1000, 1024, 1536 })
    {
        // A guarded frame: its last two samples before it, its first three after.
        std::vector<float> frame ((std::size_t) size + 5);
        for (int i = 0; i < size; ++i)
            frame[(std::size_t) i + 2] = (float) std::sin (0.37 * i) + 0.25f * random.nextFloat();
        for (int g = 0; g < 2; ++g)
            frame[(std::size_t) g] = frame[(std::size_t) (size + g)];
        for (int g = 0; g < 3; ++g)
            frame[(std::size_t) (size + 2 + g)] = frame[(std::size_t) (g + 2)];

        for (const bool twoLevels : { false, true })
        {
            SCOPED_TRACE (testing::Message() << "size " << size << (twoLevels ? ", two levels" : ""));
            WavetablePreparedReadView view;
            view.level = { frame.data() + 2, frame.data() + 2, size, true, nullptr };
            auto handle = attachRows (cache, view.level, 0.0f);
            ASSERT_NE (view.level.coefficients, nullptr);
            if (twoLevels)
            {
                view.nextLevel = view.level;
                view.levelBlend = 0.4f;
            }

            std::array<double, 8> phases{}, increments{};
            for (std::size_t k = 0; k < 8; ++k)
            {
                phases[k] = random.nextDouble();
                increments[k] = random.nextDouble() * 0.013;
            }

            const std::array<std::int32_t, 8> lanes{ 0, 1, 2, 3, 4, 5, 6, 7 };
            std::array<float, 8> gains{};
            for (auto& g : gains)
                g = random.nextFloat();

            WavetableLaneRun run;
            run.increments = increments.data();
            run.mixLanes = lanes.data();
            run.gainLeft = run.gainRight = gains.data();
            run.mixCount = 8;

            constexpr int samples = 300;
            std::array<float, samples> left{}, right{};
            auto runPhases = phases;
            detail::renderPreparedViewLanes8RunAvx (view, run, runPhases.data(), left.data(), right.data(), samples);

            for (int s = 0; s < samples; ++s)
            {
                float values[8];
                detail::readPreparedViewLanes<8> (view, phases.data(), values, true, WavetableLaneBackend::avx);
                float sum = 0.0f;
                for (std::size_t j = 0; j < 8; ++j)
                    sum = sum + gains[j] * values[j];
                ASSERT_EQ (std::memcmp (&sum, &left[(std::size_t) s], sizeof (float)), 0) << "sample " << s;

                for (auto k = 0u; k < 8; ++k)
                {
                    const double p = phases[k] + increments[k];
                    phases[k] = p >= 1.0 ? p - 1.0 : p;
                }
            }

            for (std::size_t k = 0; k < 8; ++k)
                ASSERT_EQ (runPhases[k], phases[k]) << "lane " << k;

            cache.release (handle);
        }
    }
}

// With AVX, four lanes that read a level and the level it blends into share
// one register. The VCO's samples depend on these values, so they must be
// the SSE reader's bit for bit: frequencies inside the level blend, frame
// blends and frames, both phase modes, phases that are not finite.
TEST (WavetableLaneReaders, FourLanesAtTwoLevelsReadTheSseValuesExactly)
{
    if (! juce::SystemStats::hasAVX())
        GTEST_SKIP() << "no AVX";

    const auto& bank = fullBank();
    constexpr double limits[]{ 921, 774, 651, 548, 460, 387, 326, 274, 230, 194, 163, 137, 115, 97, 81, 68, 57, 48, 40,
                               34,  29,  24,  20,  17,  14,  13,  12,  11,  10,  9,   8,   7,   6,  5,  4,  3,  2 };
    juce::Random random (68);
    int pairedReads = 0;

    for (int trial = 0; trial < 600; ++trial)
    {
        SCOPED_TRACE (trial);
        const double rate = trial % 3 == 0 ? 44100.0 : (trial % 3 == 1 ? 48000.0 : 96000.0);
        const double top = 0.45 * rate / limits[random.nextInt (37)];
        const double frequency = top * (0.985 + 0.015 * random.nextDouble());
        const float position = trial % 4 == 0 ? (float) random.nextInt (256) / 255.0f : random.nextFloat();
        auto prepared = WavetableBank::prepareRead (bank.getMipReadView (random.nextInt (25), frequency, rate), position);

        if (trial % 7 == 0)
            prepared.levelBlend = 1.7f;

        const bool unit = trial % 2 == 0;
        const auto phases = randomPhases (random, unit);
        float avx[4], sse[4];
        detail::readPreparedViewLanes<4> (prepared, phases.data(), avx, unit, WavetableLaneBackend::avx);
        detail::readPreparedViewLanes<4> (prepared, phases.data(), sse, unit, WavetableLaneBackend::sse);
        EXPECT_EQ (std::memcmp (avx, sse, sizeof (avx)), 0)
            << avx[0] << " " << sse[0] << " " << avx[1] << " " << sse[1] << " " << avx[2] << " " << sse[2] << " " << avx[3] << " " << sse[3];

        float scratch[4];
        pairedReads += detail::readPreparedViewLanes4LevelsAvx (prepared, phases.data(), scratch, unit) ? 1 : 0;
    }

    EXPECT_GT (pairedReads, 400); // the paired read took most of them
}

// A single read that blends two levels reads both in one SSE vector: the
// values of two scalar six-point reads, bit for bit, frame blend or none.
TEST (WavetableLaneReaders, OnePhaseAtTwoLevelsReadsTheScalarValuesExactly)
{
    const auto& bank = fullBank();
    constexpr double limits[]{ 921, 774, 651, 548, 460, 387, 326, 274, 230, 194, 163, 137, 115, 97, 81, 68, 57, 48, 40,
                               34,  29,  24,  20,  17,  14,  13,  12,  11,  10,  9,   8,   7,   6,  5,  4,  3,  2 };
    const auto scalarRead = [] (const WavetablePreparedLevelReadView& level, float frameBlend, double phase)
    {
        const double x = (phase - std::floor (phase)) * level.size;
        const int i = std::clamp ((int) x, 0, level.size - 1);
        const auto f = (float) (x - i);
        return frameBlend <= 0.0f ? interpolation::sixPointGuarded (level.frameA + i, f)
                                  : interpolation::sixPointGuardedBlended (level.frameA + i, level.frameB + i, frameBlend, f);
    };
    juce::Random random (115);
    int pairs = 0;

    for (int trial = 0; trial < 2000; ++trial)
    {
        SCOPED_TRACE (trial);
        const double rate = trial % 2 == 0 ? 48000.0 : 44100.0;
        const double frequency = 0.45 * rate / limits[random.nextInt (37)] * (0.984 + 0.016 * random.nextDouble());
        const float position = trial % 4 == 0 ? (float) random.nextInt (256) / 255.0f : random.nextFloat();
        auto prepared = WavetableBank::prepareRead (bank.getMipReadView (random.nextInt (25), frequency, rate), position);
        if (trial % 9 == 0)
            prepared.levelBlend = 1.7f;

        const double phase = (random.nextDouble() - 0.5) * 6.0;
        const float a = scalarRead (prepared.level, prepared.frameBlend, phase);
        float expected = a;
        if (prepared.nextLevel.frameA != nullptr && prepared.levelBlend > 0.0f)
        {
            const float b = scalarRead (prepared.nextLevel, prepared.frameBlend, phase);
            expected = a + (b - a) * std::min (prepared.levelBlend, 1.0f);
            ++pairs;
        }

        const float read = WavetableBank::getSample (prepared, phase, WavetableInterpolation::hermite);
        EXPECT_EQ (std::memcmp (&read, &expected, sizeof (float)), 0) << read << " " << expected;
    }

    EXPECT_GT (pairs, 1000);
}

TEST (WavetableLaneReaders, NonFinitePhasesSilenceOnlyTheirLanes)
{
    const auto prepared = WavetableBank::prepareRead (fullBank().getMipReadView (7, 200.0, 48000.0), 0.4f);
    const double phases[8]{ 0.1, nan, 0.3, -std::numeric_limits<double>::infinity(), 0.5, 0.6, nan, 0.8 };

    for (const auto backend : backends())
    {
        float out[8]{};
        detail::readPreparedViewLanes<8> (prepared, phases, out, false, backend);

        for (int lane = 0; lane < 8; ++lane)
            if (std::isfinite (phases[lane]))
                EXPECT_EQ (out[lane], WavetableBank::getSample (prepared, phases[lane], WavetableInterpolation::hermite)) << lane;
            else
                EXPECT_EQ (out[lane], 0.0f) << lane;

        // The two-lane reader silences such a lane in unit mode too.
        float pair[2]{ 7.0f, 7.0f };
        WavetableBank::getHermiteSampleLanes2 (prepared, phases, pair, true, backend);
        EXPECT_EQ (pair[1], 0.0f);
        EXPECT_NE (pair[0], 7.0f);
    }
}

TEST (WavetableLaneReaders, LevelBlendAboveOneReadsTheNextLevelAlone)
{
    const auto& bank = fullBank();
    auto prepared = WavetableBank::prepareRead (bank.getMipReadView (2, 23.2, 48000.0), 0.3f);
    ASSERT_NE (prepared.nextLevel.frameA, nullptr);
    prepared.levelBlend = 1.7f;

    WavetablePreparedReadView nextAlone;
    nextAlone.level = prepared.nextLevel;
    nextAlone.frameBlend = prepared.frameBlend;

    const double phases[8]{ 0.0, 0.125, 0.25, 0.375, 0.5, 0.625, 0.75, 0.875 };

    for (const auto backend : backends())
    {
        float blended[8], alone[8];
        detail::readPreparedViewLanes<8> (prepared, phases, blended, true, backend);
        detail::readPreparedViewLanes<8> (nextAlone, phases, alone, true, backend);

        for (int lane = 0; lane < 8; ++lane)
            EXPECT_NEAR (blended[lane], alone[lane], 1e-6f);
    }

    float out[8]{ 1, 1, 1, 1, 1, 1, 1, 1 };
    detail::readPreparedViewLanes<8> ({}, phases, out, true, WavetableLaneBackend::scalar);
    EXPECT_EQ (out[3], 0.0f);
}

TEST (WavetableLaneReaders, DiscreteAdapterAddsSineMixAndGain)
{
    const auto& bank = fullBank();
    juce::Random random (99);

    for (int trial = 0; trial < 200; ++trial)
    {
        const double frequency = 20.0 * std::pow (1200.0, random.nextDouble());
        auto view = bank.getDiscreteMipReadView (random.nextInt (5), random.nextInt (16), frequency, 48000.0);
        const bool unit = trial % 2 == 0;
        const auto phases = randomPhases (random, unit);

        float reference[8];
        WavetableBank::getDiscreteHermiteSampleLanes<8> (view, phases.data(), reference, unit, WavetableLaneBackend::scalar);

        for (int lane = 0; lane < 8; ++lane)
        {
            const double phase = phases[(std::size_t) lane];
            const float single = std::isfinite (phase) ? WavetableBank::getDiscreteSample (view, phase, WavetableInterpolation::hermite) : 0.0f;
            ASSERT_NEAR (reference[lane], single, 4e-6f) << trial << " lane " << lane;
        }

        for (const auto backend : backends())
        {
            float eight[8], four[4], two[2];
            WavetableBank::getDiscreteHermiteSampleLanes<8> (view, phases.data(), eight, unit, backend);
            WavetableBank::getDiscreteHermiteSampleLanes<4> (view, phases.data(), four, unit, backend);
            WavetableBank::getDiscreteHermiteSampleLanes<2> (view, phases.data(), two, unit, backend);

            for (int lane = 0; lane < 8; ++lane)
                ASSERT_NEAR (eight[lane], reference[lane], 2e-6f);

            for (int lane = 0; lane < 4; ++lane)
                ASSERT_NEAR (four[lane], reference[lane], 2e-6f);

            for (int lane = 0; lane < 2; ++lane)
                ASSERT_NEAR (two[lane], reference[lane], 2e-6f);
        }
    }

    // A pure sine mix at full gain is the selection's own fundamental, scaled.
    auto view = bank.getDiscreteMipReadView (0, 0, 100.0, 48000.0);
    view.sineMix = 1.0f;
    const double phases[2]{ 0.125, 0.6 };
    float out[2];
    WavetableBank::getDiscreteHermiteSampleLanes<2> (view, phases, out, true, WavetableLaneBackend::sse);

    for (int lane = 0; lane < 2; ++lane)
    {
        const double angle = 2.0 * juce::MathConstants<double>::pi * phases[lane];
        EXPECT_NEAR (out[lane], 1.69678 * (std::cos (angle) * view.sineCos + std::sin (angle) * view.sineSin), 1e-6);
    }

    view.gain = 0.0f;
    WavetableBank::getDiscreteHermiteSampleLanes<2> (view, phases, out, true, WavetableLaneBackend::scalar);
    EXPECT_EQ (out[0], 0.0f);
    EXPECT_EQ (out[1], 0.0f);
}

// --- Coefficient cache ---------------------------------------------------------

/** Prepared level views of distinct frame pairs of the built bank. */
WavetablePreparedLevelReadView frameView (int table, int frame, int nextFrame = -1)
{
    const auto view = fullBank().getMipReadView (table, 100.0, 48000.0);
    WavetablePreparedLevelReadView level;
    level.frameA = view.samples + frame * view.stride;
    level.frameB = view.samples + (nextFrame < 0 ? frame : nextFrame) * view.stride;
    level.size = view.size;
    level.hasWrapGuards = true;
    return level;
}

TEST (WavetableCoefficientCache, RefusesWhatItCannotHold)
{
    WavetableCoefficientCache cache;
    EXPECT_FALSE (cache.isValid (cache.acquire (frameView (0, 0), 0.0f, 0))); // not prepared yet

    ASSERT_TRUE (cache.prepareStorage());
    EXPECT_EQ (cache.getCapacity(), 144u);

    auto tooLong = frameView (0, 0);
    tooLong.size = 2049;
    EXPECT_EQ (cache.acquire (tooLong, 0.0f, 0).index, 0xFFFF);

    auto unguarded = frameView (0, 0);
    unguarded.hasWrapGuards = false;
    EXPECT_EQ (cache.acquire (unguarded, 0.0f, 0).index, 0xFFFF);

    EXPECT_EQ (cache.acquire ({}, 0.0f, 0).index, 0xFFFF);
    EXPECT_EQ (cache.getActiveReferences(), 0u);
}

TEST (WavetableCoefficientCache, MatchesFramesBlendAndKey)
{
    WavetableCoefficientCache cache;
    ASSERT_TRUE (cache.prepareStorage());

    const auto pair = frameView (3, 10, 11);
    auto plain = cache.acquire (pair, 0.0f, 0);
    auto blended = cache.acquire (pair, 0.25f, 0);
    auto user = cache.acquire (pair, 0.0f, 7);
    EXPECT_NE (plain.index, blended.index);
    EXPECT_NE (plain.index, user.index);

    // One frame with a blend is no blend at all.
    auto same = cache.acquire (frameView (3, 10), 0.25f, 0);
    EXPECT_EQ (same.index, plain.index);
    EXPECT_EQ (cache.getActiveReferences(), 4u);

    EXPECT_FALSE (cache.prepareThrough (plain, pair, 0.0f, 64, 7)); // another user key
    EXPECT_FALSE (cache.prepareThrough (plain, pair, 0.25f, 64, 0));
    EXPECT_TRUE (cache.prepareThrough (plain, pair, 0.0f, 64, 0));

    for (auto* h : { &plain, &blended, &user, &same })
        cache.release (*h);

    EXPECT_EQ (cache.getActiveReferences(), 0u);
    EXPECT_EQ (plain.index, 0xFFFF);
}

TEST (WavetableCoefficientCache, ReassignsTheLeastRecentlyUsedAndInvalidatesItsHandles)
{
    WavetableCoefficientCache cache;
    ASSERT_TRUE (cache.prepareStorage());

    std::vector<WavetableCoefficientCache::Handle> held;

    for (int i = 0; i < 144; ++i)
        held.push_back (cache.acquire (frameView (i / 100, i % 100), 0.0f, 0));

    EXPECT_EQ (cache.acquire (frameView (5, 0), 0.0f, 0).index, 0xFFFF); // all held

    const auto stale = held[40];

    for (auto& h : held)
        cache.release (h);

    // Touch every entry but 40 and 90 again; 40 was used before 90.
    for (int i = 0; i < 144; ++i)
        if (i != 40 && i != 90)
        {
            auto h = cache.acquire (frameView (i / 100, i % 100), 0.0f, 0);
            cache.release (h);
        }

    auto fresh = cache.acquire (frameView (6, 0), 0.0f, 0);
    EXPECT_EQ (fresh.index, stale.index);
    EXPECT_NE (fresh.generation, stale.generation);

    EXPECT_FALSE (cache.prepareThrough (stale, frameView (6, 0), 0.0f, 10, 0));
    EXPECT_EQ (cache.publishedSlot (stale), nullptr);

    auto staleCopy = stale;
    cache.release (staleCopy); // ignored: the fresh holder keeps its reference
    EXPECT_EQ (cache.getActiveReferences(), 1u);

    // Storage is not replaced while a handle is out.
    EXPECT_TRUE (cache.prepareStorage());
    EXPECT_TRUE (cache.isValid (fresh));
    cache.release (fresh);
}

// The cache against a plain walk of every slot (the first matching slot, else
// the first never-used one, else the least recently acquired idle one), over a
// long random run of acquires and releases with more requests than slots, so
// that slots are found again, taken over and held to the last.
TEST (WavetableCoefficientCache, PicksTheSlotsAWalkOfEverySlotPicks)
{
    struct ModelSlot
    {
        int request = -1;
        int references = 0;
        std::uint64_t lastUse = 0;
    };

    WavetableCoefficientCache cache;
    ASSERT_TRUE (cache.prepareStorage());

    std::vector<ModelSlot> model (WavetableCoefficientCache::entryCapacity);
    std::uint64_t clock = 0;
    std::vector<std::pair<WavetableCoefficientCache::Handle, int>> held;
    juce::Random random (11);

    const auto requestView = [] (int request)
    {
        const int frame = (request / 3) % 60;
        return frameView (request % 3, frame, request >= 180 ? frame + 1 : frame);
    };
    const auto requestBlend = [] (int request) { return request >= 180 ? 0.25f : 0.0f; };

    for (int step = 0; step < 20000; ++step)
    {
        // Phases of mostly acquiring and mostly releasing fill the cache to
        // the last slot and empty it again.
        const bool filling = (step / 1500) % 2 == 0;
        const bool acquire = held.empty() || random.nextInt (100) < (filling ? 75 : 25);

        if (!acquire)
        {
            const auto pick = (std::size_t) random.nextInt ((int) held.size());
            auto [handle, index] = held[pick];
            held.erase (held.begin() + (std::ptrdiff_t) pick);
            cache.release (handle);
            --model[(std::size_t) index].references;
            continue;
        }

        const int request = random.nextInt (360);
        int expected = -1;

        for (std::size_t i = 0; i < model.size() && expected < 0; ++i)
            if (model[i].request == request)
                expected = (int) i;

        if (expected < 0)
            for (std::size_t i = 0; i < model.size(); ++i)
            {
                if (model[i].references != 0)
                    continue;

                if (model[i].request < 0)
                {
                    expected = (int) i;
                    break;
                }

                if (expected < 0 || model[i].lastUse < model[(std::size_t) expected].lastUse)
                    expected = (int) i;
            }

        const auto handle = cache.acquire (requestView (request), requestBlend (request), 0);

        if (expected < 0)
        {
            ASSERT_EQ (handle.index, 0xFFFF) << "step " << step;
            continue;
        }

        ASSERT_EQ ((int) handle.index, expected) << "step " << step;
        auto& slot = model[(std::size_t) expected];
        slot.request = request;
        ++slot.references;
        slot.lastUse = ++clock;
        held.push_back ({ handle, expected });
    }

    for (auto& [handle, index] : held)
        cache.release (handle);

    EXPECT_EQ (cache.getActiveReferences(), 0u);
}

TEST (WavetableCoefficientCache, RowsPublishWhenCompleteAndEqualDirectReads)
{
    WavetableCoefficientCache cache;
    ASSERT_TRUE (cache.prepareStorage());

    for (const float blend : { 0.0f, 0.3f })
    {
        auto level = frameView (12, 100, 101);
        auto handle = cache.acquire (level, blend, 0);
        const auto* slot = cache.publishedSlot (handle);
        ASSERT_NE (slot, nullptr);

        EXPECT_TRUE (cache.prepareThrough (handle, level, blend, 0, 0));
        EXPECT_TRUE (cache.prepareThrough (handle, level, blend, -5, 0));
        EXPECT_TRUE (cache.prepareThrough (handle, level, blend, 100, 0));
        EXPECT_EQ (*slot, nullptr); // 100 of 2048 rows
        EXPECT_TRUE (cache.prepareThrough (handle, level, blend, 5000, 0));
        ASSERT_NE (*slot, nullptr);

        WavetablePreparedReadView direct;
        direct.level = level;
        direct.frameBlend = blend;
        auto cached = direct;
        cached.level.coefficients = slot;

        juce::Random random (5);

        for (int i = 0; i < 500; ++i)
        {
            const double phase = random.nextDouble();
            const float expected = WavetableBank::getSample (direct, phase, WavetableInterpolation::hermite);
            ASSERT_NEAR (WavetableBank::getSample (cached, phase, WavetableInterpolation::hermite), expected, 2e-6f);
        }

        // The lane readers read the rows on every backend.
        std::array<double, 8> phases{};

        for (auto& p : phases)
            p = random.nextDouble();

        for (const auto backend : backends())
        {
            float out[8];
            detail::readPreparedViewLanes<8> (cached, phases.data(), out, true, backend);

            for (int lane = 0; lane < 8; ++lane)
                ASSERT_NEAR (out[lane], WavetableBank::getSample (direct, phases[(std::size_t) lane], WavetableInterpolation::hermite), 2e-6f);
        }

        // Rows built a few at a time, as a playing oscillator builds them,
        // equal rows built in one pass, bit for bit.
        WavetableCoefficientCache chunked;
        ASSERT_TRUE (chunked.prepareStorage());
        auto chunkHandle = chunked.acquire (level, blend, 0);
        for (int end = 3; end < level.size + 3; end += 3)
            ASSERT_TRUE (chunked.prepareThrough (chunkHandle, level, blend, end, 0));
        const auto* chunkSlot = chunked.publishedSlot (chunkHandle);
        ASSERT_NE (*chunkSlot, nullptr);
        EXPECT_EQ (std::memcmp (*chunkSlot, *slot, sizeof (CoefficientRow) * (std::size_t) level.size), 0);
        chunked.release (chunkHandle);

        cache.release (handle);
    }
}
// --- Frames blended ahead ---------------------------------------------------------

/** Two frames of size samples, guarded (two samples before, three after,
    as the bank lays them out) or not, with sample 0 of each at frameA / frameB. */
struct FramePair
{
    FramePair (int size, bool guarded, juce::Random& random)
        : a ((std::size_t) size + 5), b ((std::size_t) size + 5), level{}
    {
        for (auto* frame : { &a, &b })
        {
            for (int i = 0; i < size; ++i)
                (*frame)[(std::size_t) i + 2] = (float) std::sin (0.29 * i) + 0.5f * (random.nextFloat() - 0.5f);
            for (int g = 0; g < 2; ++g)
                (*frame)[(std::size_t) g] = (*frame)[(std::size_t) (size + g)];
            for (int g = 0; g < 3; ++g)
                (*frame)[(std::size_t) (size + 2 + g)] = (*frame)[(std::size_t) (g + 2)];
        }
        level = { a.data() + 2, b.data() + 2, size, guarded, nullptr };
    }

    std::vector<float> a, b;
    WavetablePreparedLevelReadView level;
};

/** Every backend's 8-, 4- and 2-lane reads and the single read of blended
    give the bits of direct, over phases that reach both ends of the frames. */
void expectSameReads (const WavetableOscillator::PreparedRead& direct, const WavetableOscillator::PreparedRead& blended, juce::Random& random)
{
    for (int trial = 0; trial < 40; ++trial)
    {
        const bool unit = trial % 2 == 0;
        auto phases = randomPhases (random, unit);
        if (trial % 4 == 1)
            phases[0] = 1.0 - 1e-9, phases[1] = 0.0, phases[2] = 0.999;

        for (const auto backend : backends())
        {
            std::array<float, 8> expected{}, actual{};
            WavetableOscillator::readPreparedLanes8Hermite (direct, phases.data(), expected.data(), unit, backend);
            WavetableOscillator::readPreparedLanes8Hermite (blended, phases.data(), actual.data(), unit, backend);
            ASSERT_EQ (std::memcmp (expected.data(), actual.data(), sizeof (expected)), 0) << "8 lanes, backend " << (int) backend;
            WavetableOscillator::readPreparedLanes4Hermite (direct, phases.data(), expected.data(), unit, backend);
            WavetableOscillator::readPreparedLanes4Hermite (blended, phases.data(), actual.data(), unit, backend);
            ASSERT_EQ (std::memcmp (expected.data(), actual.data(), 4 * sizeof (float)), 0) << "4 lanes, backend " << (int) backend;
            WavetableOscillator::readPreparedLanes2Hermite (direct, phases.data(), expected.data(), unit, backend);
            WavetableOscillator::readPreparedLanes2Hermite (blended, phases.data(), actual.data(), unit, backend);
            ASSERT_EQ (std::memcmp (expected.data(), actual.data(), 2 * sizeof (float)), 0) << "2 lanes, backend " << (int) backend;
        }

        if (std::isfinite (phases[3]))
        {
            const float expected = WavetableOscillator::readPrepared (direct, phases[3], WavetableInterpolation::hermite);
            const float actual = WavetableOscillator::readPrepared (blended, phases[3], WavetableInterpolation::hermite);
            ASSERT_EQ (std::memcmp (&expected, &actual, sizeof (float)), 0) << "single read";
        }
    }
}

/** A unison run of eight lanes under a pitch ramp on blended and on direct
    (the VCO's static-table run): the same samples and the same phases,
    bit for bit, from phases that start at both ends of the frames. */
void expectSameRampRuns (const WavetableOscillator::PreparedRead& direct, const WavetableOscillator::PreparedRead& blended,
                         juce::Random& random)
{
    if (! juce::SystemStats::hasAVX())
        return;

    constexpr int samples = 37;
    const std::int32_t mixLanes[8]{ 0, 1, 2, 3, 4, 5, 6, 7 };
    const float gainLeft[8]{ 0.3f, 0.2f, 0.1f, 0.4f, 0.25f, 0.15f, 0.35f, 0.05f };
    const float gainRight[8]{ 0.1f, 0.3f, 0.2f, 0.05f, 0.4f, 0.25f, 0.15f, 0.35f };

    for (int trial = 0; trial < 6; ++trial)
    {
        std::array<double, 8> startPhases{}, frequencies{}, frequencySteps{}, incrementSteps{};
        for (int k = 0; k < 8; ++k)
        {
            startPhases[(std::size_t) k] = k < 2 ? (k == 0 ? 1.0 - 1e-9 : 0.0) : random.nextDouble();
            frequencies[(std::size_t) k] = 200.0 + 3000.0 * random.nextDouble();
            frequencySteps[(std::size_t) k] = (random.nextDouble() - 0.5) * 4.0;
            incrementSteps[(std::size_t) k] = frequencySteps[(std::size_t) k] / 48000.0;
        }

        const auto render = [&] (const WavetableOscillator::PreparedRead& read, std::array<double, 8>& phases,
                                 std::array<float, 2 * samples>& out)
        {
            phases = startPhases;
            auto freq = frequencies;
            std::array<double, 8> increments{}, readIncrements{};
            for (int k = 0; k < 8; ++k)
                increments[(std::size_t) k] = readIncrements[(std::size_t) k] = freq[(std::size_t) k] / 48000.0;

            WavetableLaneRun run;
            run.increments = readIncrements.data();
            run.mixLanes = mixLanes;
            run.gainLeft = gainLeft;
            run.gainRight = gainRight;
            run.mixCount = 8;
            run.outputStride = 2;
            WavetableLanePitchRamp ramp{ increments.data(), incrementSteps.data(), freq.data(), frequencySteps.data(),
                                         readIncrements.data(), 48000.0, trial * 5 };
            ASSERT_TRUE (WavetableOscillator::renderPreparedLanesRampRunHermite (read, run, ramp, phases.data(), out.data(),
                                                                                 out.data() + 1, samples, WavetableLaneBackend::avx));
        };

        std::array<double, 8> expectedPhases{}, actualPhases{};
        std::array<float, 2 * samples> expected{}, actual{};
        render (direct, expectedPhases, expected);
        render (blended, actualPhases, actual);
        ASSERT_EQ (std::memcmp (expected.data(), actual.data(), sizeof (expected)), 0) << "ramp run, trial " << trial;
        ASSERT_EQ (std::memcmp (expectedPhases.data(), actualPhases.data(), sizeof (expectedPhases)), 0) << "ramp run phases";
    }
}

// A read that holds its frames and blend is read on frames blended ahead
// once it has lasted long enough: every reader must find the bits of the
// direct read there, guarded frames and wrapping ones, one level and two,
// sizes that do and do not fill whole vectors; a new level blend keeps the
// blended frames, a new frame blend or new frames must not. The blended
// frames' rows are read the same way and must follow them.
TEST (PreblendedFrames, ReadsOnBlendedFramesEqualDirectReadsBitForBit)
{
    const auto expectSameReadsWithRows = [] (PreblendedFrames& frames, const WavetableOscillator::PreparedRead& direct,
                                             const WavetableOscillator::PreparedRead& blended, juce::Random& random)
    {
        expectSameReads (direct, blended, random);
        const auto& withRows = frames.withRows (blended);
        ASSERT_NE (withRows.current.level.coefficients, nullptr);
        expectSameReads (direct, withRows, random);
        expectSameRampRuns (direct, withRows, random);
    };

    juce::Random random (58);
    struct Case { int size; bool guarded; int nextSize; };
    for (const auto& c : { Case{ 64, true, 0 }, Case{ 1000, false, 500 }, Case{ 2048, true, 1024 }, Case{ 2047, false, 0 } })
    {
        SCOPED_TRACE (testing::Message() << "size " << c.size << (c.guarded ? " guarded" : "") << ", next " << c.nextSize);
        FramePair pair (c.size, c.guarded, random);
        std::optional<FramePair> next;
        WavetableOscillator::PreparedRead read;
        read.current.level = pair.level;
        read.current.frameBlend = 0.37f;
        if (c.nextSize > 0)
        {
            next.emplace (c.nextSize, !c.guarded, random);
            read.current.nextLevel = next->level;
            read.current.levelBlend = 0.6f;
        }

        PreblendedFrames frames;
        frames.prepare (2048);
        ASSERT_EQ (&frames.readFor (read, PreblendedFrames::samplesBeforeBlending - 1), &read) << "blended before it pays";
        const auto* blended = &frames.readFor (read, 1);
        ASSERT_NE (blended, &read);
        expectSameReadsWithRows (frames, read, *blended, random);

        read.current.levelBlend = c.nextSize > 0 ? 0.15f : 0.0f;
        blended = &frames.readFor (read, 4);
        ASSERT_NE (blended, &read);
        expectSameReadsWithRows (frames, read, *blended, random);

        read.current.frameBlend = 0.81f;
        ASSERT_EQ (&frames.readFor (read, 4), &read) << "a new frame blend starts over";
        EXPECT_EQ (&frames.withRows (read), &read) << "no rows before the frames are blended again";
        expectSameReadsWithRows (frames, read, frames.readFor (read, PreblendedFrames::samplesBeforeBlending), random);

        FramePair other (c.size, c.guarded, random);
        read.current.level.frameB = other.level.frameB;
        expectSameReadsWithRows (frames, read, frames.readFor (read, 2 * PreblendedFrames::samplesBeforeBlending), random);
    }
}

// A unison run under a pitch ramp sums its listed lanes as reads of single
// samples summed in list order do, bit for bit: lists in lane order (every
// lane, the first few), with gaps, out of order, and with lanes held.
TEST (WavetableLaneReaders, RampRunsMixTheirListedLanesAsSingleReadsDo)
{
    if (! juce::SystemStats::hasAVX())
        GTEST_SKIP() << "no AVX";

    juce::Random random (61);
    FramePair pair (1000, false, random);
    WavetableOscillator::PreparedRead read;
    read.current.level = pair.level;
    read.current.frameBlend = 0.37f;
    PreblendedFrames frames;
    frames.prepare (2048);
    const auto& withRows = frames.withRows (frames.readFor (read, PreblendedFrames::samplesBeforeBlending));
    ASSERT_NE (withRows.current.level.coefficients, nullptr);

    constexpr int samples = 23, rampSteps = 9;
    constexpr double rate = 48000.0;
    const float gainLeft[8]{ 0.3f, 0.2f, 0.1f, 0.4f, 0.25f, 0.15f, 0.35f, 0.05f };
    const float gainRight[8]{ 0.1f, 0.3f, 0.2f, 0.05f, 0.4f, 0.25f, 0.15f, 0.35f };
    struct Case { std::vector<std::int32_t> lanes; int advanced; };
    const Case cases[]{ { { 0, 1, 2, 3, 4, 5, 6, 7 }, 8 }, { { 0, 1, 2 }, 8 }, { { 0, 2, 5, 7 }, 8 },
                        { { 7, 6, 5, 4, 3, 2, 1, 0 }, 6 }, { { 1, 2, 3 }, 5 }, { { 0, 1, 2, 3, 4 }, 5 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.lanes.size() << " lanes from " << c.lanes[0] << ", " << c.advanced << " advanced");
        std::array<double, 8> phases{}, frequencies{}, frequencySteps{}, incrementSteps{}, increments{}, readIncrements{};
        for (std::size_t k = 0; k < 8; ++k)
        {
            phases[k] = random.nextDouble();
            frequencies[k] = 200.0 + 3000.0 * random.nextDouble();
            frequencySteps[k] = (random.nextDouble() - 0.5) * 4.0;
            incrementSteps[k] = frequencySteps[k] / rate;
            increments[k] = readIncrements[k] = frequencies[k] / rate;
        }
        auto expectedPhases = phases, expectedFrequencies = frequencies, expectedReadIncrements = readIncrements;

        WavetableLaneRun run;
        run.increments = readIncrements.data();
        run.advancedLanes = c.advanced;
        run.mixLanes = c.lanes.data();
        run.gainLeft = gainLeft;
        run.gainRight = gainRight;
        run.mixCount = (std::int32_t) c.lanes.size();
        run.panLeft = 0.8f;
        run.panRight = 0.6f;
        run.outputStride = 2;
        WavetableLanePitchRamp ramp{ increments.data(), incrementSteps.data(), frequencies.data(), frequencySteps.data(),
                                     readIncrements.data(), rate, rampSteps };
        std::array<float, 2 * samples> out{};
        ASSERT_TRUE (WavetableOscillator::renderPreparedLanesRampRunHermite (withRows, run, ramp, phases.data(), out.data(),
                                                                             out.data() + 1, samples, WavetableLaneBackend::avx));

        for (int s = 0; s < samples; ++s)
        {
            float values[8];
            WavetableOscillator::readPreparedLanes8Hermite (withRows, expectedPhases.data(), values, true, WavetableLaneBackend::avx);
            float left = 0.0f, right = 0.0f;
            for (std::size_t j = 0; j < c.lanes.size(); ++j)
            {
                left = left + gainLeft[j] * values[c.lanes[j]];
                right = right + gainRight[j] * values[c.lanes[j]];
            }
            const float expected[2]{ left * run.panLeft, right * run.panRight };
            ASSERT_EQ (std::memcmp (expected, out.data() + 2 * s, sizeof (expected)), 0) << "sample " << s;

            for (std::size_t k = 0; k < (std::size_t) c.advanced; ++k)
            {
                const double p = expectedPhases[k] + expectedReadIncrements[k];
                expectedPhases[k] = p >= 1.0 ? p - 1.0 : p;
                if (s < rampSteps)
                {
                    expectedFrequencies[k] = expectedFrequencies[k] + frequencySteps[k];
                    expectedReadIncrements[k] = expectedFrequencies[k] / rate;
                }
            }
        }
        EXPECT_EQ (std::memcmp (expectedPhases.data(), phases.data(), sizeof (phases)), 0) << "phases";
        EXPECT_EQ (std::memcmp (expectedReadIncrements.data(), readIncrements.data(), sizeof (readIncrements)), 0) << "steps";
    }
}

// What blending ahead cannot stand for is handed back as it is: coefficient
// rows on either level, a fade, frames that need no blend, frames too long.
TEST (PreblendedFrames, HandsBackReadsItCannotBlend)
{
    juce::Random random (59);
    FramePair pair (256, true, random), big (2048, true, random);
    static const CoefficientRow rows[1]{};
    static const CoefficientRow* const published = rows;

    WavetableOscillator::PreparedRead base;
    base.current.level = pair.level;
    base.current.nextLevel = pair.level;
    base.current.frameBlend = 0.5f;
    base.current.levelBlend = 0.5f;

    const std::vector<std::pair<const char*, std::function<void (WavetableOscillator::PreparedRead&)>>> cases{
        { "rows on the level", [] (auto& r) { r.current.level.coefficients = &published; } },
        { "rows on the next level", [] (auto& r) { r.current.nextLevel.coefficients = &published; } },
        { "a fade", [&] (auto& r) { r.previous = r.current; r.currentWeight = 0.5f; } },
        { "no frame blend", [] (auto& r) { r.current.frameBlend = 0.0f; } },
        { "frames too long", [&] (auto& r) { r.current.nextLevel = big.level; } },
    };

    for (const auto& [name, change] : cases)
    {
        SCOPED_TRACE (name);
        PreblendedFrames frames;
        frames.prepare (1024);
        auto read = base;
        change (read);
        EXPECT_EQ (&frames.readFor (read, 10 * PreblendedFrames::samplesBeforeBlending), &read);
        EXPECT_EQ (&frames.withRows (read), &read);
        EXPECT_FALSE (frames.isBlendedForDebug());
    }
}
} // namespace
} // namespace marlume::wavetable::test
