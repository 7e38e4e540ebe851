// The diode limiter's tabulated step against the exact solve and against
// the Newton steps it stands for.

#include "fx/effects/flexible_distortion/DistortionCircuitModel.h"
#include "fx/effects/flexible_distortion/DistortionDiodeLimiterTable.h"
#include "fx/effects/flexible_distortion/DistortionDiodeLimiterTableCache.h"
#include "fx/effects/flexible_distortion/MarlumeFlexibleDistortion.h"

#include <gtest/gtest.h>

#include <juce_core/juce_core.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace
{
using namespace marlume::fx;
using Table = DistortionDiodeLimiterTable;

TEST (DistortionDiodeLimiterTable, ReadsTheExactStepWithinItsStatedErrorAtAnyRateAndBias)
{
    DistortionDiodeLimiterTableCache cache;
    for (const auto rate : {44100.0, 192000.0, 768000.0})
    {
        const auto held = cache.forRate (rate);
        ASSERT_EQ (held, cache.forRate (rate));
        const auto& table = *held;
        const auto period = (double)(float)(1.0 / rate);
        const auto thermal = (double)0.049f;
        juce::Random random (11);
        double worstSymmetric = 0.0, worstAsymmetric = 0.0;
        for (int i = 0; i < 60000; ++i)
        {
            // |s| from 2^-20 to 2^10, both signs; biases anywhere, rows included.
            const auto magnitude = (float)std::exp2 (-20.0 + 30.0 * random.nextDouble());
            const auto s = random.nextBool() ? magnitude : -magnitude;
            const auto bias = i % 4 == 0 ? (float)(random.nextInt (65) - 32) / 32.0f : 2.0f * random.nextFloat() - 1.0f;

            const auto symmetric = Table::solve (s, period, thermal, thermal);
            worstSymmetric = std::max (worstSymmetric, std::abs (table.symmetricVoltage (s) - symmetric));

            double forward, reverse;
            Table::asymmetricFactors (bias, forward, reverse);
            const auto asymmetric = Table::solve (s, period, (double)(float)(0.049f * (float)forward), (double)(float)(0.049f * (float)reverse));
            worstAsymmetric = std::max (worstAsymmetric, std::abs (table.asymmetricVoltage (s, bias) - asymmetric));
        }
        EXPECT_LT (worstSymmetric, 1.0e-6) << rate;
        EXPECT_LT (worstAsymmetric, 5.0e-6) << rate;

        // The solution satisfies the step's equation, and the diodes bend it:
        // far less than the linear RC would give, more on the reverse side.
        EXPECT_LT (table.symmetricVoltage (100.0f), 1.2f);
        EXPECT_NEAR (table.symmetricVoltage (-100.0f), -table.symmetricVoltage (100.0f), 1.0e-6f);
        EXPECT_LT (table.asymmetricVoltage (-100.0f, 0.0f), -1.5f * table.asymmetricVoltage (100.0f, 0.0f));

        // Hostile values: NaN gives 0, infinities the end of the table, a signed zero 0.
        const auto inf = std::numeric_limits<float>::infinity();
        EXPECT_EQ (table.symmetricVoltage (std::numeric_limits<float>::quiet_NaN()), 0.0f);
        EXPECT_EQ (table.asymmetricVoltage (std::numeric_limits<float>::quiet_NaN(), 0.5f), 0.0f);
        EXPECT_EQ (table.symmetricVoltage (inf), table.symmetricVoltage (1.0e6f));
        EXPECT_EQ (table.asymmetricVoltage (-inf, std::numeric_limits<float>::quiet_NaN()), table.asymmetricVoltage (-1.0e6f, 0.0f));
        EXPECT_EQ (table.symmetricVoltage (-0.0f), 0.0f);
        EXPECT_TRUE (std::isfinite (table.asymmetricVoltage (1.0e-30f, inf)));
    }
}

TEST (DistortionDiodeLimiterTable, TheLimiterTakesTheExactStepAndFollowsTheNewtonStepsWhereTheyConverge)
{
    // The same inputs through the table (the rate prepared) and through the
    // Newton steps (a model without the table). Every tabled step lands on
    // the exact solution from its own previous voltage; at 192 kHz, where
    // the steps converge on this signal, the two capacitor voltages agree
    // within the table's error and the float rounding of the steps. (At
    // 44.1 kHz four steps from the previous voltage fall short by up to
    // 2 mV on it; the table does not.)
    DistortionDiodeLimiterTableCache cache;
    for (const auto rate : {44100.0, 192000.0})
        for (const auto asymmetric : {false, true})
            for (const auto bias : {-0.7f, 0.0f, 0.9f})
            {
                const auto table = cache.forRate (rate);
                DistortionCircuitModel tabled, stepped;
                tabled.prepareRestStates (rate, rate, table.get());
                tabled.prepare (rate);
                stepped.prepare (rate);
                ASSERT_NE (tabled.getDiodeTable(), nullptr);
                ASSERT_EQ (stepped.getDiodeTable(), nullptr);
                double forward = 1.0, reverse = 1.0;
                if (asymmetric)
                    Table::asymmetricFactors (bias, forward, reverse);
                for (auto* model : {&tabled, &stepped})
                {
                    model->drive.inputGain = 2.0f;
                    model->drive.diodeFactors = {(float)forward, (float)reverse};
                }
                const auto period = (double)(float)(1.0 / rate);
                const auto forwardVolts = (double)(float)(0.049f * (float)forward), reverseVolts = (double)(float)(0.049f * (float)reverse);

                float worstExact = 0.0f, worstSteps = 0.0f, peak = 0.0f;
                auto& a = asymmetric ? tabled.channels[0].asymmetricDiodeVoltage : tabled.channels[0].diodeVoltage;
                auto& b = asymmetric ? stepped.channels[0].asymmetricDiodeVoltage : stepped.channels[0].diodeVoltage;
                for (int i = 0; i < 20000; ++i)
                {
                    const auto x = 0.9f * (float)std::sin (2.0 * 3.141592653589793 * 220.0 * i / rate) + 0.3f * (float)std::sin (2.0 * 3.141592653589793 * 3100.0 * i / rate);
                    const auto u = (double)x * 2.0 + (double)bias * (asymmetric ? 0.24 : 0.16);
                    const auto exact = Table::solve ((double)a + period * (double)45454.55f * u, period, forwardVolts, reverseVolts);
                    const auto y = tabled.processDiodeLimiter (a, x, bias, asymmetric);
                    const auto z = stepped.processDiodeLimiter (b, x, bias, asymmetric);
                    ASSERT_EQ (y, a);
                    worstExact = std::max (worstExact, (float)std::abs (y - exact));
                    worstSteps = std::max (worstSteps, std::abs (y - z));
                    peak = std::max (peak, std::abs (z));
                }
                EXPECT_GT (peak, 0.3f);
                EXPECT_LT (worstExact, 5.0e-6f) << rate << " " << asymmetric << " " << bias;
                if (rate > 100000.0)
                {
                    EXPECT_LT (worstSteps, 2.0e-5f) << asymmetric << " " << bias;
                }
            }
}
TEST (DistortionDiodeLimiterTable, ThePairReadIsEachChannelsScalarReadBitForBit)
{
    // Pairs over the whole float line (both signs, below the table, at its
    // ends and past them, NaN and ±Inf), each lane against the scalar read.
    DistortionDiodeLimiterTableCache cache;
    const auto inf = std::numeric_limits<float>::infinity();
    std::vector<float> values{0.0f, -0.0f, 1.0e-40f, -1.0e-40f, 1.0e-5f, std::exp2 (-16.0f), -std::exp2 (-16.0f), std::nextafter (std::exp2 (-16.0f), 0.0f),
                              1023.99f, 1024.0f, -1024.0f, 32.0f, -32.0f, 1.0e30f, inf, -inf, std::numeric_limits<float>::quiet_NaN()};
    juce::Random random (5);
    for (int i = 0; i < 200000; ++i)
        values.push_back ((random.nextBool() ? 1.0f : -1.0f) * (float)std::exp2 (-24.0 + 40.0 * random.nextDouble()));
    const auto same = [] (float a, float b) { return std::bit_cast<std::uint32_t> (a) == std::bit_cast<std::uint32_t> (b); };
    for (const auto rate : {44100.0, 192000.0})
    {
        const auto held = cache.forRate (rate);
        const auto& table = *held;
        int differences = 0;
        for (size_t i = 0; i < values.size(); ++i)
            for (const auto j : {i, (i * 7 + 3) % values.size()})
            {
                const distortion::Float4 s{values[i], values[j], 0.5f, -2.0f};
                const auto t = Table::positions (s);
                const auto pair = table.symmetricVoltagePair (s, t);
                differences += !same (pair[0], table.symmetricVoltage (s[0], t[0])) + !same (pair[1], table.symmetricVoltage (s[1], t[1]));
                differences += !std::isfinite (pair[2]) + !std::isfinite (pair[3]);
            }
        EXPECT_EQ (differences, 0) << rate;
    }
}

TEST (DistortionDiodeLimiterTable, DiodeReadsStayWithinTheBoundTheTableStates)
{
    // The bound lets the settled Diode block leave out the capacitor's hold
    // within ±3.5 V: it must hold every read, and lie below 3.4 V at every rate.
    DistortionDiodeLimiterTableCache cache;
    for (const auto rate : {44100.0, 192000.0, 768000.0})
    {
        const auto held = cache.forRate (rate);
        const auto bound = held->getSymmetricBound();
        EXPECT_LT (bound, 3.4f) << rate;
        EXPECT_GT (bound, 0.5f) << rate; // the limiter's knee lies near 0.6..1 V
        float largest = 0.0f;
        for (auto bits = std::bit_cast<std::uint32_t> (1.0e-7f); bits <= std::bit_cast<std::uint32_t> (1024.0f); bits += 997)
            for (const auto s : {std::bit_cast<float> (bits), -std::bit_cast<float> (bits)})
                largest = std::max (largest, std::abs (held->symmetricVoltage (s)));
        EXPECT_LE (largest, bound) << rate;
    }
}
TEST (DistortionDiodeLimiterTableCache, InstancesAtOneRateShareOneTableThatGoesWithTheLastOfThem)
{
    using Engine = MarlumeFlexibleDistortion;
    FlexibleDistortionParameters parameters;
    parameters.mode = DistortionMode::diode;
    {
        auto first = std::make_unique<Engine>();
        auto second = std::make_unique<Engine>();
        Engine other;
        first->prepare (48000.0, 256, parameters, 1);
        second->prepare (48000.0, 512, parameters, 2);
        other.prepare (44100.0, 256, parameters, 3);
        ASSERT_NE (first->getDiodeTable(), nullptr);
        EXPECT_EQ (first->getDiodeTable(), second->getDiodeTable());
        EXPECT_EQ (first->getDiodeTable()->getSampleRate(), 192000.0); // the analogue modes' oversampled rate
        EXPECT_NE (other.getDiodeTable(), first->getDiodeTable());

        juce::SharedResourcePointer<DistortionDiodeLimiterTableCache> shared;
        EXPECT_EQ (shared->liveTableCount(), 2u);

        // A re-prepare at another rate lets go of the old one once no one holds it.
        first.reset();
        EXPECT_EQ (shared->liveTableCount(), 2u);
        second->prepare (44100.0, 512, parameters, 2);
        EXPECT_EQ (second->getDiodeTable(), other.getDiodeTable());
        EXPECT_EQ (shared->liveTableCount(), 1u);
    }
    // The last instance gone, the cache goes with it: a new one holds nothing.
    juce::SharedResourcePointer<DistortionDiodeLimiterTableCache> fresh;
    EXPECT_EQ (fresh.getReferenceCount(), 1);
    EXPECT_EQ (fresh->liveTableCount(), 0u);
}
} // namespace
