// The waveshaper's curves, its Bit Crush and Downsample modes, the level
// compensation and the circuit model behind the analogue modes.

#include "DistortionTestSupport.h"

#include "fx/effects/flexible_distortion/DistortionCircuitModel.h"
#include "fx/effects/flexible_distortion/DistortionDiodeLimiterTableCache.h"
#include "fx/effects/flexible_distortion/DistortionFastMath.h"
#include "fx/effects/flexible_distortion/DistortionLevelCompensator.h"
#include "fx/effects/flexible_distortion/DistortionNonlinearCore.h"
#include "fx/effects/flexible_distortion/DistortionTriodePlateTable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <set>

namespace
{
using namespace marlume::fx;
using Mode = DistortionMode;

DistortionNonlinearCore preparedCore (Mode mode, float drive, float bias, double rate = 192000.0)
{
    DistortionNonlinearCore core;
    core.prepare (rate, mode, drive, bias, 1.0f);
    core.updateTransferCache();
    return core;
}

TEST (DistortionNonlinearCore, TheMemorylessCurvesMapTheirLandmarks)
{
    struct Case
    {
        Mode mode;
        float bias, input, expected;
    };
    const Case cases[]{
        {Mode::fold, 0.0f, 0.0f, 0.0f},
        {Mode::fold, 0.0f, 1.0f, 1.0f},
        {Mode::fold, 0.0f, 2.0f, 0.0f},
        {Mode::fold, 0.0f, 3.0f, -1.0f},
        {Mode::fold, 0.0f, -1.0f, -1.0f},
        {Mode::rectify, 0.0f, 0.0f, -1.0f},
        {Mode::rectify, 0.0f, 50.0f, 1.0f},
        {Mode::rectify, 0.0f, -50.0f, 1.0f},
        {Mode::hardClip, 1.0f, 0.0f, 0.35f},
        {Mode::hardClip, 0.0f, 5.0f, 1.0f},
        {Mode::softClip, 0.0f, 1.0f, 1.0f},
        {Mode::softClip, 0.0f, -1.0f, -1.0f},
    };
    for (const auto& c : cases)
    {
        const auto core = preparedCore (c.mode, 0.0f, c.bias);
        EXPECT_NEAR (core.processCurrentSample (c.input), c.expected, 1.0e-6f) << (int)c.mode << " at " << c.input;
    }

    for (int mode = 0; mode < 8; ++mode)
    {
        const auto core = preparedCore ((Mode)mode, 1.0f, 1.0f);
        for (const auto x : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), -1.0e30f})
        {
            const auto y = core.processCurrentSample (x);
            EXPECT_TRUE (std::isfinite (y) && std::abs (y) <= 4.0f) << mode;
        }
        EXPECT_EQ (preparedCore ((Mode)mode, 1.0f, 0.0f).processCurrentSample (std::numeric_limits<float>::quiet_NaN()),
                   preparedCore ((Mode)mode, 1.0f, 0.0f).processCurrentSample (0.0f));
    }
}

TEST (DistortionNonlinearCore, BitCrushKeeps24BitsAtDriveZeroAndTwoAtFullDrive)
{
    EXPECT_EQ (preparedCore (Mode::bitCrush, 0.0f, 0.0f).getTransferCache().crushLevels, 8388608.0f);
    const auto fine = preparedCore (Mode::bitCrush, 0.0f, 0.0f);
    EXPECT_EQ (fine.processCurrentSample (0.3f), std::round (0.3f * 8388608.0f) / 8388608.0f);

    const auto coarse = preparedCore (Mode::bitCrush, 1.0f, 0.0f);
    std::set<float> levels;
    for (int i = -1000; i <= 1000; ++i)
        levels.insert (coarse.processCurrentSample ((float)i / 700.0f));
    EXPECT_EQ (levels, (std::set<float>{-1.0f, -0.5f, 0.0f, 0.5f, 1.0f}));
    EXPECT_EQ (coarse.processCurrentSample (0.25f), 0.5f); // halves away from zero
    EXPECT_EQ (coarse.processCurrentSample (-0.25f), -0.5f);
}

TEST (DistortionNonlinearCore, DownsampleHoldsOneFrameAtDriveZeroAndSixtyFourAtFullDrive)
{
    for (const auto& [drive, hold] : {std::pair{0.0f, 1}, std::pair{1.0f, 64}})
    {
        auto core = preparedCore (Mode::downsample, drive, 0.0f, 48000.0);
        std::vector<float> left (640), right (640);
        for (size_t i = 0; i < left.size(); ++i)
            left[i] = right[i] = 0.001f * (float)(i + 1);
        float* channels[]{left.data(), right.data()};
        juce::dsp::AudioBlock<float> block (channels, 2, left.size());
        core.processBlock (block);
        for (size_t i = 0; i < left.size(); ++i)
            ASSERT_EQ (left[i], 0.001f * (float)(i / (size_t)hold * (size_t)hold + 1)) << drive << " at " << i;
        EXPECT_EQ (left, right);
    }
}

TEST (DistortionLevelCompensator, CompensatesTubeMostAndDownsampleNever)
{
    EXPECT_NEAR (DistortionLevelCompensator::compensationDb (Mode::tube, 1.0f, 0.0f), -21.8f, 1.0e-4f);
    EXPECT_NEAR (DistortionLevelCompensator::compensationDb (Mode::diode, 1.0f, -1.0f), -12.4f, 1.0e-4f);
    EXPECT_NEAR (DistortionLevelCompensator::compensationDb (Mode::asymmetric, 1.0f, 1.0f), -15.55f, 1.0e-4f);
    for (const auto drive : {0.0f, 0.5f, 1.0f})
        EXPECT_EQ (DistortionLevelCompensator::compensationDb (Mode::downsample, drive, 1.0f), 0.0f);
    for (int mode = 0; mode < numDistortionModes; ++mode)
        EXPECT_EQ (DistortionLevelCompensator::compensationDb ((Mode)mode, 0.0f, 0.0f), 0.0f);
}

TEST (DistortionCircuitModel, ATriodeAtRestStaysSilentAndItsStoredRestPointIsExact)
{
    for (const auto rate : {44100.0, 176400.0, 192000.0})
    {
        DistortionCircuitModel settledHere;
        settledHere.prepare (rate);
        DistortionCircuitModel stored;
        stored.prepareRestStates (rate, 2.0 * rate, nullptr);
        stored.prepare (rate);
        for (size_t c = 0; c < 2; ++c)
        {
            ASSERT_EQ (std::memcmp (&settledHere.channels[c], &stored.channels[c], sizeof (DistortionCircuitModel::ChannelState)), 0) << rate;
            EXPECT_GT (stored.channels[c].restPlateVoltage, 5.0f);
            EXPECT_LT (stored.channels[c].restPlateVoltage, 250.0f);
        }

        for (int i = 0; i < 4800; ++i)
            ASSERT_EQ (stored.processTriode (stored.channels[0], 0.0f, 0.0f), 0.0f) << rate << " at " << i;
    }
}

TEST (DistortionCircuitModel, TheDiodeCapacitorStaysWithinItsLimitAndTheTriodeForgetsDc)
{
    DistortionCircuitModel model;
    model.prepare (192000.0);
    model.drive.inputGain = std::pow (10.0f, 18.0f / 20.0f);
    model.drive.diodeFactors = {0.82f, 2.1f};
    float peakPositive = 0.0f, peakNegative = 0.0f;
    for (int i = 0; i < 19200; ++i)
    {
        const auto x = 16.0f * (float)std::sin (2.0 * 3.141592653589793 * 300.0 * i / 192000.0);
        model.processDiodeLimiter (model.channels[0].asymmetricDiodeVoltage, x, 1.0f, true);
        ASSERT_LE (std::abs (model.channels[0].asymmetricDiodeVoltage), 3.5f);
        peakPositive = std::max (peakPositive, model.channels[0].asymmetricDiodeVoltage);
        peakNegative = std::min (peakNegative, model.channels[0].asymmetricDiodeVoltage);
    }
    // Different ideality factors clip the two half-waves at different levels.
    EXPECT_GT (std::abs (std::abs (peakNegative) - peakPositive), 0.05f);

    // A constant input decays through the 9 Hz coupling high-pass.
    DistortionCircuitModel triode;
    triode.prepare (48000.0);
    triode.drive.inputGain = 1.0f;
    float first = 0.0f, last = 0.0f;
    for (int i = 0; i < 48000; ++i)
    {
        const auto y = triode.processTriode (triode.channels[0], 0.5f, 0.0f);
        if (i == 0)
            first = y;
        last = y;
    }
    EXPECT_GT (std::abs (first), 0.01f);
    EXPECT_LT (std::abs (last), 1.0e-3f * std::abs (first));

    const auto nan = std::numeric_limits<float>::quiet_NaN();
    triode.processTriode (triode.channels[1], nan, nan);
    EXPECT_TRUE (std::isfinite (triode.channels[1].plateVoltage) && std::isfinite (triode.channels[1].cathodeVoltage));
    EXPECT_TRUE (std::isfinite (triode.processTriode (triode.channels[1], 0.1f, 0.0f)));
}
} // namespace

namespace
{
TEST (DistortionFastMath, StaysWithinItsStatedErrorsOfTheLibraryFunctions)
{
    namespace d = marlume::fx::distortion;
    double expError = 0, expm1Error = 0, logError = 0, log1pError = 0, powError = 0, tanhError = 0, smallTanhError = 0;
    for (int i = 0; i <= 200000; ++i)
    {
        const auto t = (float)i / 200000.0f;
        const auto x = -87.0f + 175.0f * t;
        expError = std::max (expError, std::abs ((double)d::fastExp (x) / std::exp ((double)x) - 1.0));
        const auto m = -40.0f + 80.0f * t;
        const auto exactExpm1 = std::expm1 ((double)m);
        expm1Error = std::max (expm1Error, std::abs (m) < 0.35f ? std::abs (d::fastExpm1 (m) - exactExpm1) : std::abs (d::fastExpm1 (m) / exactExpm1 - 1.0));
        const auto positive = std::exp (-80.0f + 160.0f * t);
        logError = std::max (logError, std::abs (d::fastLog (positive) - std::log ((double)positive)) / std::max (1.0, std::abs (std::log ((double)positive))));
        log1pError = std::max (log1pError, std::abs (d::fastLog1p (t) - std::log1p ((double)t)));
        const auto base = 1.0e-6f + 30.0f * t;
        powError = std::max (powError, std::abs (d::fastPow (base, 1.4f) / std::pow ((double)base, 1.4) - 1.0));
        const auto h = -12.0f + 24.0f * t;
        tanhError = std::max (tanhError, std::abs (d::fastTanh (h) - std::tanh ((double)h)));
        const auto small = 1.0e-6f + 0.35f * t;
        smallTanhError = std::max (smallTanhError, std::abs (d::fastTanh (small) / std::tanh ((double)small) - 1.0));
    }
    EXPECT_LT (expError, 3.0e-7);
    EXPECT_LT (expm1Error, 1.0e-6);
    EXPECT_LT (logError, 2.0e-7);
    EXPECT_LT (log1pError, 1.0e-7);
    EXPECT_LT (powError, 2.0e-6);
    EXPECT_LT (tanhError, 3.0e-7);
    EXPECT_LT (smallTanhError, 1.0e-6);
    std::printf ("fast math errors: exp %.3g expm1 %.3g log %.3g log1p %.3g pow %.3g tanh %.3g small tanh %.3g\n", expError, expm1Error, logError, log1pError, powError, tanhError, smallTanhError);
    EXPECT_EQ (d::fastTanh (0.0f), 0.0f);
    EXPECT_EQ (d::fastLog1p (0.0f), 0.0f);
}
} // namespace

// The eight-lane forms below are always inlined, and only into a function
// compiled for AVX (see DistortionFastMath.h).
#pragma GCC diagnostic ignored "-Wpsabi"

namespace
{
/** fastExpOfNonPositive on eight lanes (its AVX form), where the processor has AVX. */
__attribute__ ((target ("avx"))) void nonPositiveExponentialsInEightLanes (const float* in, float* out)
{
    namespace d = marlume::fx::distortion;
    d::lanes::store (out, d::fastExpOfNonPositive (d::lanes::load<d::Float8> (in)));
}

/** lanes::minimum and lanes::maximum of a and b on eight lanes (their AVX forms). */
__attribute__ ((target ("avx"))) void extremaInEightLanes (const float* a, const float* b, float* lowest, float* highest)
{
    namespace d = marlume::fx::distortion;
    const auto x = d::lanes::load<d::Float8> (a), y = d::lanes::load<d::Float8> (b);
    d::lanes::store (lowest, d::lanes::minimum (x, y));
    d::lanes::store (highest, d::lanes::maximum (x, y));
}

TEST (DistortionFastMath, TheLaneExtremaAreTheScalarSelectsBitForBit)
{
    // Every pair of signed zeros, NaNs, infinities, denormals and ordinary
    // values, on four and on eight lanes, against b < a ? b : a and a < b ? b : a.
    namespace d = marlume::fx::distortion;
    const auto inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    const float values[]{0.0f, -0.0f, nan, -nan, inf, -inf, 1.0e-40f, -1.0e-40f, 1.0f, -1.0f, 3.5f, -32.0f};
    std::vector<float> as, bs;
    for (const auto a : values)
        for (const auto b : values)
        {
            as.push_back (a);
            bs.push_back (b);
        }
    const auto same = [] (float a, float b) { return std::bit_cast<std::uint32_t> (a) == std::bit_cast<std::uint32_t> (b); };
    int differences = 0;
    for (size_t i = 0; i + 8 <= as.size(); i += 8)
    {
        float lowest[8]{}, highest[8]{};
        if (juce::SystemStats::hasAVX())
            extremaInEightLanes (as.data() + i, bs.data() + i, lowest, highest);
        for (size_t half = 0; half < 8; half += 4)
        {
            const auto a = d::lanes::load (as.data() + i + half), b = d::lanes::load (bs.data() + i + half);
            const auto low = d::lanes::minimum (a, b), high = d::lanes::maximum (a, b);
            for (size_t lane = 0; lane < 4; ++lane)
            {
                const auto x = a[lane], y = b[lane];
                const auto scalarLow = y < x ? y : x, scalarHigh = x < y ? y : x;
                differences += !same (low[lane], scalarLow) + !same (high[lane], scalarHigh);
                if (juce::SystemStats::hasAVX())
                    differences += !same (lowest[half + lane], scalarLow) + !same (highest[half + lane], scalarHigh);
            }
        }
    }
    EXPECT_EQ (differences, 0);
}

TEST (DistortionFastMath, TheNonPositiveExponentialIsTheExponentialBitForBit)
{
    // Every float of [−87, 0] by steps of a few thousand ulps, both zeros,
    // the rounding boundaries (x · log2 e at −k − 0.5) and denormals; on
    // scalars and on four lanes.
    namespace d = marlume::fx::distortion;
    std::vector<float> xs{0.0f, -0.0f, -1.0e-40f, -1.0e-30f, -87.0f, -80.0f, -std::numeric_limits<float>::min()};
    for (auto bits = std::bit_cast<std::uint32_t> (-0.0f) + 1; bits <= std::bit_cast<std::uint32_t> (-87.0f); bits += 2731)
        xs.push_back (std::bit_cast<float> (bits));
    for (int k = 0; k < 126; ++k)
        for (const auto ulps : {-1, 0, 1})
            xs.push_back (std::nextafter ((-(float)k - 0.5f) * 0.693147181f, ulps < 0 ? -100.0f : ulps > 0 ? 0.0f : (-(float)k - 0.5f) * 0.693147181f));
    int differences = 0;
    const auto same = [] (float a, float b) { return std::bit_cast<std::uint32_t> (a) == std::bit_cast<std::uint32_t> (b); };
    const auto avx = juce::SystemStats::hasAVX();
    for (size_t i = 0; i + 8 <= xs.size(); i += 8)
    {
        const auto four = d::lanes::load (xs.data() + i);
        const auto fourNew = d::fastExpOfNonPositive (four), fourOld = d::fastExp (four);
        float eight[8]{};
        if (avx)
            nonPositiveExponentialsInEightLanes (xs.data() + i, eight);
        for (int lane = 0; lane < 8; ++lane)
        {
            const auto x = xs[i + (size_t)lane];
            const auto scalar = d::fastExp (x);
            differences += !same (d::fastExpOfNonPositive (x), scalar);
            if (lane < 4)
                differences += !same (fourNew[lane], fourOld[lane]);
            if (avx)
                differences += !same (eight[lane], scalar);
        }
    }
    EXPECT_EQ (differences, 0);
}

TEST (DistortionFastMath, TheUnitLogarithmIsTheLogarithmBitForBit)
{
    // fastLog1pOfUnit against fastLog1p over [0, 1]: floats by steps of 61
    // ulps, both sides of the mantissa's halving (1 + x near √2), the top and
    // 1 + x rounding to 1; on scalars and on four lanes.
    namespace d = marlume::fx::distortion;
    std::vector<float> xs{0.0f, 1.0f, std::nextafter (1.0f, 0.0f), 1.0e-40f, 5.9604645e-8f, 1.1920929e-7f, std::numeric_limits<float>::min()};
    for (auto bits = std::bit_cast<std::uint32_t> (1.0e-9f); bits <= std::bit_cast<std::uint32_t> (1.0f); bits += 61)
        xs.push_back (std::bit_cast<float> (bits));
    for (auto x = 0.41421356f - 32.0f * 2.9802322e-8f; x < 0.41421356f + 32.0f * 2.9802322e-8f; x = std::nextafter (x, 1.0f))
        xs.push_back (x);
    while (xs.size() % 4 != 0)
        xs.push_back (0.5f);
    const auto same = [] (float a, float b) { return std::bit_cast<std::uint32_t> (a) == std::bit_cast<std::uint32_t> (b); };
    int differences = 0;
    for (size_t i = 0; i < xs.size(); i += 4)
    {
        const auto four = d::lanes::load (xs.data() + i);
        const auto fourNew = d::fastLog1pOfUnit (four), fourOld = d::fastLog1p (four);
        for (size_t lane = 0; lane < 4; ++lane)
            differences += !same (d::fastLog1pOfUnit (xs[i + lane]), d::fastLog1p (xs[i + lane])) + !same (fourNew[lane], fourOld[lane]);
    }
    EXPECT_EQ (differences, 0);
}
} // namespace

namespace
{
TEST (DistortionCircuitModel, TheFourLaneCurrentLawMatchesItsScalarTwinBitForBit)
{
    juce::Random random (12);
    for (int i = 0; i < 20000; ++i)
    {
        marlume::fx::distortion::Float4 vpk, vgk;
        for (int lane = 0; lane < 4; ++lane)
        {
            vpk[lane] = random.nextFloat() * 260.0f - 5.0f;
            vgk[lane] = random.nextFloat() * 16.0f - 12.0f;
        }
        const auto lanes = DistortionCircuitModel::plateCurrentLanes (vpk, vgk);
        for (int lane = 0; lane < 4; ++lane)
        {
            const auto scalar = DistortionCircuitModel::plateCurrent (vpk[lane], vgk[lane]);
            ASSERT_EQ (std::memcmp (&scalar, &lanes[lane], sizeof (float)), 0) << vpk[lane] << ", " << vgk[lane];
        }
    }
}
} // namespace

namespace
{
TEST (DistortionCircuitModel, TheStereoTriodeMatchesTwoScalarTriodesBitForBit)
{
    DistortionCircuitModel pair, single;
    pair.prepare (192000.0);
    single.prepare (192000.0);
    pair.drive.inputGain = single.drive.inputGain = 9.0f;
    for (int i = 0; i < 20000; ++i)
    {
        auto left = 1.2f * (float)std::sin (0.0031 * i), right = (float)std::sin (0.017 * i) * (i % 3000 < 1500 ? 2.0f : 0.01f);
        auto bias = (float)std::sin (0.0001 * i);
        // Hostile samples: NaN, infinities, far beyond the grid's range, a NaN bias.
        constexpr auto inf = std::numeric_limits<float>::infinity();
        if (i % 1009 == 0)
            left = std::numeric_limits<float>::quiet_NaN();
        if (i % 1013 == 0)
            right = i % 2 == 0 ? inf : -inf;
        if (i % 1019 == 0)
            left = -1.0e30f;
        if (i % 4001 == 0)
            bias = std::numeric_limits<float>::quiet_NaN();
        const auto [l, r] = pair.processTriodePair (left, right, bias);
        const auto sl = single.processTriode (single.channels[0], left, bias);
        const auto sr = single.processTriode (single.channels[1], right, bias);
        ASSERT_EQ (std::memcmp (&l, &sl, sizeof (float)), 0) << i;
        ASSERT_EQ (std::memcmp (&r, &sr, sizeof (float)), 0) << i;
    }
    EXPECT_EQ (std::memcmp (&pair.channels, &single.channels, sizeof (pair.channels)), 0);
}

TEST (DistortionCircuitModel, TheTriodeChainGivesTheSamplesOfTheTriodeStepAcrossTheTablesRowsAndCells)
{
    // Slow swings walk the cathode up and down across the table's rows while
    // a fast ripple moves the grid across cells; the next frame's grids the
    // reads are fetched with are sometimes the next frame's, sometimes far
    // off, and full-scale samples come in between. Every sample and state
    // must be the triode step's.
    DistortionCircuitModel direct, chained;
    direct.prepare (192000.0);
    chained.prepare (192000.0);
    direct.drive.inputGain = chained.drive.inputGain = 12.0f;
    auto lanes = direct.loadTriodeLanes();
    auto state = chained.loadTriodeChain();
    const auto settings = chained.triodeChainSettings();
    DistortionTriodeChain::Reads reads;
    const auto input = [] (int i, int channel)
    {
        if (i % 997 == 11)
            return channel == 0 ? 16.0f : -16.0f;
        const auto slow = (float)std::sin (0.0004 * i + channel);
        return (slow > 0.0f ? 0.9f : -0.6f) * std::abs (slow) + 0.01f * (float)std::sin (0.05 * i * (1 + channel));
    };
    const auto grids = [&] (int i, float bias)
    {
        const auto l = input (i, 0) * 12.0f + 0.42f * bias, r = input (i, 1) * 12.0f + 0.42f * bias;
        return marlume::fx::distortion::Float4{l, l, r, r};
    };
    std::set<int> rowsCrossed;
    for (int i = 0; i < 60000; ++i)
    {
        const auto bias = i % 20000 < 10000 ? 0.4f : -0.7f;
        const auto next = i % 7 == 3 ? i + 5000 : i + 1;
        const auto [l, r] = direct.stepTriodeLanes (lanes, input (i, 0), input (i, 1), bias);
        const auto out = DistortionTriodeChain::step (settings, state, reads, grids (i, bias), grids (next, bias));
        ASSERT_EQ (std::memcmp (&l, &out[0], sizeof (float)), 0) << i;
        ASSERT_EQ (std::memcmp (&r, &out[2], sizeof (float)), 0) << i;
        rowsCrossed.insert ((int)(lanes.cathode[0] * 4.0f));
    }
    direct.storeTriodeLanes (lanes);
    chained.storeTriodeChain (state);
    EXPECT_EQ (std::memcmp (&direct.channels, &chained.channels, sizeof (direct.channels)), 0);
    EXPECT_GE (rowsCrossed.size(), 4u); // the fixture does walk the cathode across rows
}

TEST (DistortionCircuitModel, ThePlateSolveStoppedAtItsToleranceLandsWhereTheFullSolveDoes)
{
    // Along the path a loud, biased sine drives at full drive (warm guesses,
    // the common case) and from cold guesses at both ends of the grid range,
    // the tolerance stop stays within 2e-4 V (3e-6 of output) of the solve
    // that runs until it no longer moves, which itself ends going back and
    // forth by about 1e-4 V after its four steps.
    DistortionCircuitModel triode;
    triode.prepare (192000.0);
    triode.drive.inputGain = 16.0f;
    auto worst = 0.0f;
    const auto compare = [&worst] (float grid, float cathode, float guess)
    {
        const auto fast = DistortionCircuitModel::solvePlateVoltage (grid, cathode, guess);
        const auto full = DistortionCircuitModel::solvePlateVoltage (grid, cathode, guess, 0.0f);
        worst = std::max (worst, std::abs (fast - full));
    };
    for (int i = 0; i < 40000; ++i)
    {
        const auto x = 1.5f * (float)std::sin (0.0021 * i) + 0.3f * (float)std::sin (0.05 * i);
        const auto bias = 0.8f * (float)std::sin (0.0002 * i);
        auto& state = triode.channels[0];
        compare (x * triode.drive.inputGain + 0.42f * bias, state.cathodeVoltage, state.plateVoltage);
        triode.processTriode (state, x, bias);
    }
    EXPECT_LE (worst, 2.0e-4f);

    // The whole stage (which reads its plate from the table) against one
    // written out with full solves and the law's own current for the
    // cathode: the table's 2e-4 V over 72 V, kept for a while by the 9 Hz
    // coupling high-pass, stays below 1e-5 of an output swinging to 1.4.
    const auto rate = 192000.0;
    DistortionCircuitModel stage;
    stage.prepare (rate);
    stage.drive.inputGain = 16.0f;
    const auto coefficient = (float)(1.0 - std::exp (-1.0 / (1500.0 * 4.7e-6 * rate)));
    const auto pole = (float)std::exp (-6.283185307179586 * 9.0 / rate);
    auto cathode = stage.channels[0].cathodeVoltage, plate = stage.channels[0].plateVoltage;
    const auto rest = plate;
    auto couplingInput = 0.0f, couplingOutput = 0.0f, largestError = 0.0f, largestOutput = 0.0f;
    for (int i = 0; i < 40000; ++i)
    {
        const auto x = 1.5f * (float)std::sin (0.0021 * i) + 0.3f * (float)std::sin (0.05 * i);
        const auto bias = 0.8f * (float)std::sin (0.0002 * i);
        const auto grid = x * 16.0f + 0.42f * bias;
        for (int step = 0; step < 4; ++step)
            plate = DistortionCircuitModel::solvePlateVoltage (grid, cathode, plate, 0.0f);
        const auto vpk = std::clamp (plate - cathode, 0.0f, 250.0f);
        const auto current = DistortionCircuitModel::plateCurrent (vpk, std::clamp (grid - cathode, -12.0f, 4.0f));
        cathode += (std::clamp (vpk > 0.0f ? current * 1500.0f : 0.0f, 0.0f, 8.0f) - cathode) * coefficient;
        const auto y = (rest - plate) * (1.0f / 72.0f);
        couplingOutput = pole * (couplingOutput + y - couplingInput);
        couplingInput = y;
        largestOutput = std::max (largestOutput, std::abs (couplingOutput));
        largestError = std::max (largestError, std::abs (stage.processTriode (stage.channels[0], x, bias) - couplingOutput));
    }
    EXPECT_GT (largestOutput, 1.0f);
    EXPECT_LE (largestError, 1.0e-5f); // -100 dB

    for (const auto grid : {-12.0f, -3.0f, 0.0f, 2.0f, 4.0f})
        for (const auto guess : {5.0f, 155.0f, 250.0f})
            for (const auto cathode : {0.0f, 1.5f, 8.0f})
            {
                // From far away both may run all four steps; what counts is that the stop loses nothing the full solve reaches.
                const auto full = DistortionCircuitModel::solvePlateVoltage (grid, cathode, guess, 0.0f);
                const auto fast = DistortionCircuitModel::solvePlateVoltage (grid, cathode, guess);
                const auto residual = [&] (float vp) { return std::abs (DistortionCircuitModel::plateCurrent (std::clamp (vp - cathode, 0.0f, 250.0f), std::clamp (grid - cathode, -12.0f, 4.0f)) * 100000.0f + vp - 250.0f); };
                EXPECT_LE (residual (fast), residual (full) + 0.02f) << grid << " " << guess << " " << cathode;
            }
}
} // namespace

namespace
{
TEST (DistortionTriodePlateTable, ReadsTheConvergedPlateSolveWithinItsStatedError)
{
    // Against the model's own Newton solve run to convergence, over the grid
    // and cathode voltages the stage reaches (the cathode stays within 3.7 V),
    // including the bend where the current law saturates and the flat part above it.
    const auto& table = DistortionTriodePlateTable::get();
    auto worst = 0.0f;
    for (int i = 0; i <= 1600; ++i)
        for (const auto cathode : {0.0f, 0.1f, 0.9f, 1.37f, 2.6f, 3.7f})
        {
            const auto vgk = -12.0f + 16.0f * (float)i / 1600.0f;
            auto solved = (float)DistortionTriodePlateTable::solvePlateToCathode (vgk, cathode) + cathode;
            for (int step = 0; step < 4; ++step)
                solved = DistortionCircuitModel::solvePlateVoltage (vgk + cathode, cathode, solved, 0.0f);
            worst = std::max (worst, std::abs (table.plateVoltage (vgk, cathode) - solved));
        }
    EXPECT_LE (worst, 2.0e-4f);
    std::printf ("plate table error: %.3g V\n", worst);

    // Above the bend the plate no longer moves; out of range and NaN clamp to the table's ends.
    for (const auto cathode : {0.0f, 1.5f, 3.5f})
    {
        const auto bend = (float)DistortionTriodePlateTable::saturationGridToCathode (cathode);
        EXPECT_GT (bend, 2.0f);
        EXPECT_LT (bend, 3.0f);
        EXPECT_NEAR (table.plateVoltage (bend + 0.01f, cathode), table.plateVoltage (4.0f, cathode), 1.0e-4f);
    }
    EXPECT_EQ (table.plateVoltage (-40.0f, 1.0f), table.plateVoltage (-12.0f, 1.0f));
    EXPECT_EQ (table.plateVoltage (std::numeric_limits<float>::quiet_NaN(), 1.0f), table.plateVoltage (-12.0f, 1.0f));
    EXPECT_TRUE (std::isfinite (table.plateVoltage (0.0f, std::numeric_limits<float>::quiet_NaN())));
    EXPECT_EQ (table.plateVoltage (0.0f, 9.0f), table.plateVoltage (0.0f, 4.0f));
}
} // namespace

namespace
{
TEST (DistortionNonlinearCore, TheSettledAnalogueAndMemorylessBlocksGiveTheSamplesOfThePerSamplePaths)
{
    // The second core's character starts within the glide's snap of its
    // target, so its first block runs frame by frame (the controls are not
    // settled when it starts) and snaps on the first frame: from then on both
    // cores hold the same values. Hostile samples included.
    // Both read the diode table (fetched for the rate before prepare). The
    // settled shapers run eight samples per register where the processor
    // has AVX, and four where told not to: both forms are checked.
    DistortionDiodeLimiterTableCache diodeTables;
    for (const auto eightLanes : {true, false})
    for (const auto mode : {Mode::tube, Mode::diode, Mode::asymmetric})
    for (const auto& [drive, bias] : {std::pair{1.0f, 0.3f}, std::pair{0.4f, -0.8f}, std::pair{0.0f, 0.0f}})
    {
        const auto diodeTable = diodeTables.forRate (192000.0);
        DistortionNonlinearCore settled;
        settled.setEightLanes (eightLanes);
        settled.prepareCircuitRestStates (192000.0, 48000.0, diodeTable.get());
        settled.prepare (192000.0, mode, drive, bias, 1.0f);
        ASSERT_EQ (settled.usesEightLanes(), eightLanes && juce::SystemStats::hasAVX());
        DistortionNonlinearCore framewise;
        framewise.prepareCircuitRestStates (192000.0, 48000.0, diodeTable.get());
        framewise.prepare (192000.0, mode, drive, bias, 0.9996f);
        framewise.setTargets (drive, bias, 1.0f);
        ASSERT_FALSE (framewise.isSettled());

        juce::AudioBuffer<float> a (2, 4099), b (2, 4099);
        for (int i = 0; i < a.getNumSamples(); ++i)
        {
            a.setSample (0, i, 0.9f * (float)std::sin (0.013 * i));
            a.setSample (1, i, i % 1000 == 7 ? std::numeric_limits<float>::quiet_NaN() : i % 1000 == 9 ? 1.0e30f : 0.05f * (float)std::sin (0.2 * i));
        }
        b.makeCopyOf (a);
        juce::dsp::AudioBlock<float> blockA (a), blockB (b);
        settled.processBlock (blockA);
        framewise.processBlock (blockB);
        for (int c = 0; c < 2; ++c)
            ASSERT_EQ (std::memcmp (a.getReadPointer (c), b.getReadPointer (c), sizeof (float) * (size_t)a.getNumSamples()), 0) << (int)mode << " " << drive << " " << bias << (eightLanes ? ", eight lanes" : "");
    }

    // The settled memoryless shapes take four or eight samples per call: the per-sample curve bit for bit.
    for (const auto eightLanes : {true, false})
    for (const auto mode : {Mode::softClip, Mode::hardClip, Mode::fold, Mode::rectify, Mode::bitCrush})
        for (const auto& [drive, bias] : {std::pair{0.35f, 0.0f}, std::pair{1.0f, -0.6f}})
        {
            DistortionNonlinearCore core;
            core.setEightLanes (eightLanes);
            core.prepare (192000.0, mode, drive, bias, 1.0f);
            core.updateTransferCache();
            ASSERT_EQ (core.usesEightLanes(), eightLanes && juce::SystemStats::hasAVX());
            juce::AudioBuffer<float> buffer (2, 1027);
            std::vector<float> expected;
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                for (int c = 0; c < 2; ++c)
                {
                    const auto x = i % 500 == 3 ? std::numeric_limits<float>::infinity() : i % 500 == 5 ? -1.0e-42f
                                                                                                        : (1.0f + (float)c) * (float)std::sin (0.02 * i);
                    buffer.setSample (c, i, x);
                }
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < buffer.getNumSamples(); ++i)
                    expected.push_back (core.processCurrentSample (buffer.getSample (c, i)));
            juce::dsp::AudioBlock<float> block (buffer);
            core.processBlock (block);
            for (int c = 0; c < 2; ++c)
                ASSERT_EQ (std::memcmp (buffer.getReadPointer (c), expected.data() + (size_t)(c * buffer.getNumSamples()), sizeof (float) * (size_t)buffer.getNumSamples()), 0) << (int)mode << " " << drive << (eightLanes ? ", eight lanes" : "");
        }

    // The four-lane tanh is the scalar one in every lane.
    juce::Random random (3);
    for (int i = 0; i < 20000; ++i)
    {
        marlume::fx::distortion::Float4 x;
        for (int lane = 0; lane < 4; ++lane)
            x[lane] = (random.nextFloat() - 0.5f) * (i % 3 == 0 ? 1.0f : 60.0f);
        const auto lanes = marlume::fx::distortion::fastTanh (x);
        for (int lane = 0; lane < 4; ++lane)
        {
            const auto scalar = marlume::fx::distortion::fastTanh (x[lane]);
            ASSERT_EQ (std::memcmp (&scalar, &lanes[lane], sizeof (float)), 0) << x[lane];
        }
    }
}
} // namespace

namespace
{
TEST (DistortionNonlinearCore, TheSettledAnalogueBlockGivesThePerFrameSamplesInBlocksOfAnySizeAtEveryCoreRate)
{
    // The settled block runs the circuit, the blend and the level matcher's
    // recursions side by side over whole groups of four frames and the rest
    // one by one: blocks of 1, 2, 3 and 4,096 frames at the core rates of
    // 22.05, 48 and 384 kHz hosts, on input with NaN, ±Inf, denormals, ±32
    // and louder, give the frames of one framewise block (whose core starts
    // off its character target, so it takes the per-frame path throughout).
    DistortionDiodeLimiterTableCache diodeTables;
    const auto nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const float hostile[]{nan, inf, -inf, 1.0e-40f, -1.0e-42f, 32.0f, -32.0f, 1.0e30f};
    struct Case
    {
        double rate;
        int blockSize;
    };
    for (const auto& [rate, blockSize] : {Case{192000.0, 1}, Case{192000.0, 3}, Case{192000.0, 4096}, Case{88200.0, 2}, Case{88200.0, 4096}, Case{384000.0, 1}, Case{384000.0, 4096}})
    for (const auto mode : {Mode::tube, Mode::diode, Mode::asymmetric})
    for (const auto& [drive, bias] : {std::pair{1.0f, 0.3f}, std::pair{0.35f, 0.0f}})
    {
        const auto diodeTable = diodeTables.forRate (rate);
        DistortionNonlinearCore settled, framewise;
        for (auto* core : {&settled, &framewise})
            core->prepareCircuitRestStates (rate, rate / 4.0, diodeTable.get());
        settled.prepare (rate, mode, drive, bias, 1.0f);
        framewise.prepare (rate, mode, drive, bias, 0.9996f);
        framewise.setTargets (drive, bias, 1.0f);

        constexpr int length = 9000;
        juce::AudioBuffer<float> a (2, length), b (2, length);
        for (int i = 0; i < length; ++i)
            for (int c = 0; c < 2; ++c)
            {
                // Loud and quiet stretches, so the matcher's gain both falls and comes back.
                const auto level = (i / 1500) % 2 == 0 ? 0.9f : 0.02f;
                const auto x = i % 997 == 11 * (c + 1) ? hostile[(size_t)(i / 997 + c) % std::size (hostile)] : level * (float)std::sin (0.011 * i * (c + 1));
                a.setSample (c, i, x);
            }
        b.makeCopyOf (a);
        for (int start = 0; start < length; start += blockSize)
        {
            const auto n = std::min (blockSize, length - start);
            auto block = juce::dsp::AudioBlock<float> (a).getSubBlock ((size_t)start, (size_t)n);
            settled.processBlock (block);
        }
        juce::dsp::AudioBlock<float> whole (b);
        framewise.processBlock (whole);
        for (int c = 0; c < 2; ++c)
            ASSERT_EQ (std::memcmp (a.getReadPointer (c), b.getReadPointer (c), sizeof (float) * (size_t)length), 0)
                << (int)mode << " at " << rate << " in blocks of " << blockSize << ", drive " << drive << ", bias " << bias;
    }
}
} // namespace
