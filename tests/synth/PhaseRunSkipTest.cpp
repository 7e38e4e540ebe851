/*
 * Verifies that a phase accumulator can be moved over many samples at once and end on exactly the
 * double that adding sample by sample gives. Each check runs a step function in a loop, passes the
 * same function to the skip, and compares the two results as bit patterns. Hand-picked edge values
 * come first, then random runs, then a silent sub oscillator that uses the skip in practice. No
 * tolerance is allowed, since a skipped voice must carry on as if it had been rendered.
 */
#include "common/PhaseRunSkip.h"
#include "synth/SubOscillator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace marlume::synth::test
{
namespace
{
// Comparing bits makes a NaN equal to itself and tells -0.0 from 0.0, neither of which == does.
std::uint64_t bitsOf (double value)
{
    std::uint64_t bits;
    std::memcpy (&bits, &value, sizeof bits);
    return bits;
}

// The two accumulators that use the skip: the VCO's (one subtraction) and
// the sub's (the floor taken off).
double subtractOnce (double phase, double increment)
{
    // Takes off 1 at most, so it agrees with the floor version only while phase and increment are
    // below 1: 1.7 + 1.5 gives 2.2 here and 0.2 there.
    const auto next = phase + increment;
    return next >= 1.0 ? next - 1.0 : next;
}

double takeFloor (double phase, double increment)
{
    phase += increment;
    if (phase >= 1.0)
        phase -= std::floor (phase);
    return phase;
}

template <typename Step>
void expectSameAsStepping (double phase, double increment, std::int64_t samples, Step step)
{
    auto stepped = phase;
    for (std::int64_t i = 0; i < samples; ++i)
        stepped = step (stepped, increment);

    // The result must match whatever rounding the additions went through, so a plain phase +
    // samples × increment would fail here.
    const auto skipped = common::PhaseRunSkip::advance (phase, increment, samples, [&] (double p) { return step (p, increment); });
    EXPECT_EQ (bitsOf (skipped), bitsOf (stepped)) << "phase " << phase << " increment " << increment << " samples " << samples;
}
} // namespace

TEST (PhaseRunSkip, EndsWhereSteppingSampleBySampleEnds)
{
    constexpr auto nan = std::numeric_limits<double>::quiet_NaN();
    constexpr auto inf = std::numeric_limits<double>::infinity();

    // Increments: ordinary pitches at 22.05 and 384 kHz, a half-way tie in
    // the top binade (0.25 + 2^-54 is 2^51 + 0.5 spacings there) and in a
    // low one, powers of two, the ends of the domain and outside it.
    const double increments[] = {
        261.6 / 48000.0, 27.5 / 22050.0, 18000.0 / 22050.0 * 0.5, 8.0 / 384000.0, 0x1.0000000000001p-2, 0x1.0000000000001p-9,
        1.0 / 3.0, 0x1p-20, 0.5, 1.0e-9, 1.0e-17, std::nextafter (1.0, 0.0), 0.0, -0.0, -0.1, 1.0, 1.5, nan, inf};
    // The phases include both zeros, tiny values whose binades lie far below the increments, the
    // largest double under 1, and values outside the range of a phase.
    const double phases[] = {0.0, -0.0, 0x1p-1000, 0x1p-961, 0.123456789, 0.5, std::nextafter (1.0, 0.0), 1.0, 1.7, -0.25, nan};
    const std::int64_t lengths[] = {0, 1, 2, 4096, 100003};

    // An increment of 1e-17 is less than half the spacing of doubles near 0.5, so a phase there
    // never moves, while one starting from 0 does.
    for (const auto increment : increments)
        for (const auto phase : phases)
            for (const auto samples : lengths)
            {
                expectSameAsStepping (phase, increment, samples, subtractOnce);
                // The floor version is compared only for values inside the domain.
                if (increment > 0.0 && increment < 1.0 && phase >= 0.0 && phase < 1.0)
                    expectSameAsStepping (phase, increment, samples, takeFloor);
            }
}

TEST (PhaseRunSkip, RandomRunsEndWhereSteppingEnds)
{
    // The fixed seed makes each run repeat the same cases.
    std::mt19937_64 rng (68);
    std::uniform_real_distribution<double> unit (0.0, 1.0);
    std::uniform_real_distribution<double> octaves (-24.0, -0.2);
    std::uniform_int_distribution<int> length (1, 20000);

    for (int run = 0; run < 400; ++run)
    {
        auto increment = std::exp2 (octaves (rng));
        // Rounds the increment to 24 fractional bits and adds a single bit between 2^-40 and
        // 2^-52, which leaves long runs of zeros between them.
        if (run % 4 == 0) // few significant bits: ties land in the binades that run longest
            increment = std::ldexp (std::round (std::ldexp (increment, 24)), -24) + std::ldexp (1.0, -40 - run % 13);
        expectSameAsStepping (unit (rng), increment, length (rng), subtractOnce);
        expectSameAsStepping (unit (rng), increment, length (rng), takeFloor);
    }
}

TEST (PhaseRunSkip, ASilentSubAdvancesAsItsSamplesWould)
{
    for (const auto rate : {22050.0, 48000.0, 384000.0})
        for (const auto frequency : {8.175, 65.41, 1234.5, 11025.0})
        {
            SubOscillator skipped, stepped;
            SubParameters parameters;
            parameters.level = 0.0f;
            for (auto* sub : {&skipped, &stepped})
            {
                sub->setParameters (parameters);
                sub->prepare (rate);
                sub->startNote (frequency);
            }
            // Setting level 0 before prepare means there is no fade to wait for; advanceSilent is
            // used only in this state.
            ASSERT_TRUE (skipped.isSilentAndSettled());

            // The runs follow one another on the same oscillators, so the later ones start from
            // whatever phase the earlier ones left.
            for (const auto samples : {1, 4096, 777})
            {
                skipped.advanceSilent (samples);
                for (int i = 0; i < samples; ++i)
                    ASSERT_EQ (stepped.getNextSample(), 0.0f);
                EXPECT_EQ (bitsOf (skipped.getPhase()), bitsOf (stepped.getPhase())) << rate << " Hz rate, " << frequency << " Hz";
            }
        }
}
} // namespace marlume::synth::test
