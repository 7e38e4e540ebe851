#include "fx/effects/micro_grain/QuadraturePhasor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <utility>

namespace
{
using marlume::fx::QuadraturePhasor;

// The pitch modulator's sweep: rates 0.03..8 Hz, held and ramped, at the
// ends of the rate range; the rotated pair must stay the library's sine and
// cosine of the phase, to the bound the class states.
TEST (QuadraturePhasor, StaysTheSineAndCosineOfItsPhaseThroughHeldAndMovingRates)
{
    for (const double rate : {22050.0, 48000.0, 384000.0})
    {
        QuadraturePhasor phasor;
        phasor.reset();
        double worst = 0.0;
        double expectedPhase = 0.0;
        const auto steps = (int)(rate * 12.0);
        for (int n = 0; n < steps; ++n)
        {
            // Held for a while at each end, ramps in between (a new step every sample).
            const auto t = (double)n / rate;
            const auto hz = t < 3.0 ? 8.0 : t < 6.0 ? 0.03 + 7.97 * (t - 3.0) / 3.0 : t < 9.0 ? 0.03 : 0.3 + 0.1 * std::sin (t);
            const auto increment = hz * 2.0 * std::numbers::pi / rate;
            phasor.advance (increment);
            expectedPhase += increment;
            if (expectedPhase >= 2.0 * std::numbers::pi)
                expectedPhase -= 2.0 * std::numbers::pi;
            ASSERT_EQ (phasor.getPhase(), expectedPhase);
            worst = std::max ({worst, std::abs (phasor.getSin() - std::sin (phasor.getPhase())), std::abs (phasor.getCos() - std::cos (phasor.getPhase()))});
        }
        EXPECT_LT (worst, 1.0e-12) << rate;
    }
}

TEST (QuadraturePhasor, RepeatedAdvancesAreTheSingleStepsBitForBit)
{
    // Runs across a resync and the phase's wrap, a changed increment, a
    // run of one, an empty run and a NaN increment.
    const struct
    {
        double increment;
        std::size_t count;
    } runs[]{{0.3, 1500}, {0.3, 1}, {0.0004, 1023}, {1.7, 0}, {1.7, 2049}, {0.01, 700}, {0.01, 1024}, {std::nan (""), 3}};
    QuadraturePhasor single, repeated;
    single.reset();
    repeated.reset();
    for (const auto& run : runs)
    {
        for (std::size_t k = 0; k < run.count; ++k)
            single.advance (run.increment);
        repeated.advanceRepeatedly (run.increment, run.count);
        for (const auto& [a, b] : {std::pair{single.getPhase(), repeated.getPhase()}, std::pair{single.getSin(), repeated.getSin()},
                                   std::pair{single.getCos(), repeated.getCos()}})
            ASSERT_EQ (std::memcmp (&a, &b, sizeof (double)), 0) << run.increment << " x " << run.count;
    }
}

TEST (QuadraturePhasor, ResetStartsAtPhaseZero)
{
    QuadraturePhasor phasor;
    phasor.reset();
    for (int n = 0; n < 5000; ++n)
        phasor.advance (0.01);
    phasor.reset();
    EXPECT_EQ (phasor.getPhase(), 0.0);
    EXPECT_EQ (phasor.getSin(), 0.0);
    EXPECT_EQ (phasor.getCos(), 1.0);
    phasor.advance (0.25);
    EXPECT_NEAR (phasor.getSin(), std::sin (0.25), 1.0e-15);
    EXPECT_NEAR (phasor.getCos(), std::cos (0.25), 1.0e-15);
}
} // namespace
