/*
 * Exercises the arithmetic that turns a modulation amount into a new target value. The registry
 * handed to these calculations picks the rule: if it holds a knob range for the target, the base
 * becomes a position on the knob's 0 to 1 travel, the modulation is added there and the sum is
 * converted back; without a range the target's own kind decides whether to step, scale by powers
 * of two or add. Either way the result is held between the given minimum and maximum. Tests build
 * their own registry, so a range must be registered before the calls meant to use it.
 */
#include "modulation/ModulationMatrix.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace marlume::modulation
{
namespace
{
namespace tm = target_modulation;

// The id is used directly as the table index, so it must lie inside the table.
const TargetDescriptor& target (int id)
{
    return getTargetTable()[id];
}

constexpr float nan = std::numeric_limits<float>::quiet_NaN();
} // namespace

TEST (KnobRangeRegistry, FirstValidRegistrationWins)
{
    KnobRangeRegistry registry;
    EXPECT_EQ (registry.find (TargetID (23)), nullptr);

    registry.registerRange (TargetID (23), juce::NormalisableRange<float> (20.0f, 20000.0f));
    // The second range for id 23 is ignored rather than merged or swapped in, so start and end
    // still read 20 and 20000.
    registry.registerRange (TargetID (23), juce::NormalisableRange<float> (0.0f, 1.0f));
    ASSERT_NE (registry.find (TargetID (23)), nullptr);
    EXPECT_EQ (registry.find (TargetID (23))->start, 20.0f);
    EXPECT_EQ (registry.find (TargetID (23))->end, 20000.0f);

    // A refused range leaves no entry, so find gives nullptr: zero width (1 to 1), reversed (2 to
    // 1) and infinite ends are turned away. Id 1726 comes with a good range and is still refused,
    // so the id is checked as well.
    registry.registerRange (TargetID (24), juce::NormalisableRange<float> (1.0f, 1.0f, 0.0f, 1.0f));
    registry.registerRange (TargetID (25), juce::NormalisableRange<float> (2.0f, 1.0f, 0.0f, 1.0f));
    registry.registerRange (TargetID (26), juce::NormalisableRange<float> (0.0f, std::numeric_limits<float>::infinity()));
    registry.registerRange (TargetID (1726), juce::NormalisableRange<float> (0.0f, 1.0f));
    EXPECT_EQ (registry.find (TargetID (24)), nullptr);
    EXPECT_EQ (registry.find (TargetID (25)), nullptr);
    EXPECT_EQ (registry.find (TargetID (26)), nullptr);
    EXPECT_EQ (registry.find (TargetID (1726)), nullptr);
}

TEST (TargetModulation, AmountScaling)
{
    KnobRangeRegistry registry;
    registry.registerRange (TargetID (24), juce::NormalisableRange<float> (0.0f, 1.0f));

    // With the flag false the amount stops at 1. With it true, a target with a knob range gets
    // half the depth, so 1.5 ends at 0.5 and -0.5 at -0.25. Target 1 has no range here and keeps
    // its full 48 in both cases: -0.5 gives -24.
    EXPECT_EQ (tm::scaleAssignmentAmount (1.5f, target (24), false, registry), 1.0f);
    EXPECT_EQ (tm::scaleAssignmentAmount (1.5f, target (24), true, registry), 0.5f);
    EXPECT_EQ (tm::scaleAssignmentAmount (-0.5f, target (24), true, registry), -0.25f);
    EXPECT_EQ (tm::scaleAssignmentAmount (1.0f, target (1), false, registry), 48.0f);
    EXPECT_EQ (tm::scaleAssignmentAmount (-0.5f, target (1), true, registry), -24.0f);
    EXPECT_EQ (tm::scaleAssignmentAmount (0.5f, target (0), false, registry), 0.5f);
    // With the flag false a negative amount becomes 0 instead of turning the direction round.
    EXPECT_EQ (tm::scaleAssignmentAmount (-0.5f, target (0), false, registry), 0.0f);

    EXPECT_EQ (tm::scaleNormalisedAmount (0.5f, target (24)), 0.5f);
    EXPECT_EQ (tm::scaleNormalisedAmount (-2.0f, target (3)), -2000.0f);
}

TEST (TargetModulation, UnitsPerSemitoneAndCoarseLanding)
{
    KnobRangeRegistry registry;
    // Without a knob range the answer is in the target's own units. Once a range is registered it
    // becomes a share of the travel: 100 units over a width of 200 is 0.5, and 1 unit over a width
    // of 96 is 1/96.
    EXPECT_EQ (tm::getTargetUnitsPerSemitone (TargetID (2), registry), 100.0f);
    EXPECT_FLOAT_EQ (tm::getTargetUnitsPerSemitone (TargetID (236), registry), 1.0f / 12.0f);
    EXPECT_EQ (tm::getTargetUnitsPerSemitone (TargetID (5), registry), 1.0f);

    registry.registerRange (TargetID (2), juce::NormalisableRange<float> (-100.0f, 100.0f));
    registry.registerRange (TargetID (5), juce::NormalisableRange<float> (-48.0f, 48.0f));
    EXPECT_EQ (tm::getTargetUnitsPerSemitone (TargetID (2), registry), 0.5f);
    EXPECT_FLOAT_EQ (tm::getTargetUnitsPerSemitone (TargetID (5), registry), 1.0f / 96.0f);

    struct Case { int target; float in; float out; };
    // Halves round away from zero (2.5 to 3, -2.5 to -3), 60 stops at 48 and NaN lands on 0.
    // Target 6 is not a coarse pitch, so its 2.5 passes through unrounded.
    const Case cases[] = { { 5, 2.5f, 3.0f }, { 5, -2.5f, -3.0f }, { 5, 60.0f, 48.0f }, { 5, nan, 0.0f },
                           { 1, 0.4f, 0.0f }, { 8, -47.6f, -48.0f }, { 6, 2.5f, 2.5f } };

    for (const auto& c : cases)
        EXPECT_EQ (tm::snapCoarsePitchLanding (TargetID (c.target), c.in), c.out) << c.target << " " << c.in;
}

TEST (TargetModulation, KnobSpaceMovesTheKnob)
{
    KnobRangeRegistry registry;
    registry.registerRange (TargetID (24), juce::NormalisableRange<float> (0.0f, 1.0f));
    // A skewed frequency knob: modulation moves its travel, not its hertz.
    juce::NormalisableRange<float> cutoff (20.0f, 20000.0f);
    // Puts 1000 at the middle of the travel, so position 0.5 reads back as 1000.
    cutoff.setSkewForCentre (1000.0f);
    registry.registerRange (TargetID (23), cutoff);

    // 0.5 + 0.7 = 1.2 runs off the travel and stops at 1. The caller's maximum still applies after
    // the knob's own end, and also with zero modulation, as the next two lines show with 0.8 and
    // 0.3.
    EXPECT_EQ (tm::applyTargetModulation (TargetID (24), 0.5f, 0.7f, 0.0f, 1.0f, registry), 1.0f);
    EXPECT_EQ (tm::applyTargetModulation (TargetID (24), 0.5f, 0.7f, 0.0f, 0.8f, registry), 0.8f);
    EXPECT_EQ (tm::applyTargetModulation (TargetID (24), 0.5f, 0.0f, 0.0f, 0.3f, registry), 0.3f);
    EXPECT_FLOAT_EQ (tm::applyTargetModulation (TargetID (24), 0.25f, -0.1f, 0.0f, 1.0f, registry), 0.15f);

    // Base 20 is position 0; adding 0.5 lands on the skew centre, 1000. Adding in hertz would give
    // 20.5.
    const auto atCentre = tm::applyTargetModulation (TargetID (23), 20.0f, 0.5f, 20.0f, 20000.0f, registry);
    EXPECT_NEAR (atCentre, 1000.0f, 0.5f);
    // A base above the range counts as position 1, so a modulation of -1 brings it to position 0,
    // which is 20.
    EXPECT_EQ (tm::applyTargetModulation (TargetID (23), 50000.0f, -1.0f, 20.0f, 20000.0f, registry), 20.0f);

    // A NaN base counts as the minimum; a NaN modulation as none.
    EXPECT_FLOAT_EQ (tm::applyTargetModulation (TargetID (24), nan, 0.25f, 0.0f, 1.0f, registry), 0.25f);
    // The base stays at 0.6 and is then cut to the maximum of 0.5, so ignoring the modulation does
    // not skip the limits.
    EXPECT_EQ (tm::applyTargetModulation (TargetID (24), 0.6f, nan, 0.0f, 0.5f, registry), 0.5f);
}

TEST (TargetModulation, TargetSpaceByKind)
{
    // Stays empty on purpose: a registered range would send the target through the knob rule
    // instead of the rule for its kind.
    KnobRangeRegistry registry;

    struct Case { const char* name; int target; float base, modulation, minimum, maximum, expected; };
    // Stepped targets add and round halves to even: 2 + 0.5 gives 2, 2 + 1.5 gives 4. Exponential
    // ones multiply by two to the power of the modulation, with the exponent held at -16 at the
    // low end, so -20 gives 1000 / 65536. Limits come last: 1000 * 64 = 64000 is cut to 20000. In
    // the block starting at 407, id 445 is exponential while id 411 is linear.
    const Case cases[] = {
        { "stepped half to even", 80, 2.0f, 0.5f, 0.0f, 6.0f, 2.0f },
        { "stepped 3.5 to 4", 80, 2.0f, 1.5f, 0.0f, 6.0f, 4.0f },
        { "stepped 2.5 down to 2", 236, 1.0f, 1.5f, -2.0f, 2.0f, 2.0f },
        { "stepped clamped", 83, 5.0f, 3.0f, 0.0f, 6.0f, 6.0f },
        { "exponential octave up", 23, 1000.0f, 1.0f, 20.0f, 20000.0f, 2000.0f },
        { "exponential far down", 23, 1000.0f, -20.0f, 0.0f, 20000.0f, static_cast<float> (1000.0 / 65536.0) },
        { "exponential clamped", 23, 1000.0f, 6.0f, 20.0f, 20000.0f, 20000.0f },
        { "lfo rate", 55, 2.0f, -1.0f, 0.01f, 50.0f, 1.0f },
        { "micro-grain mod rate", 407 + 11 * 3 + 5, 1.0f, 2.0f, 0.0f, 100.0f, 4.0f },
        { "micro-grain cutoff slot 12", 1214 + 11 * 3 + 8, 100.0f, 1.0f, 0.0f, 20000.0f, 200.0f },
        { "micro-grain mix is linear", 407 + 4, 0.25f, 0.5f, 0.0f, 1.0f, 0.75f },
        { "arp rate", 90, 4.0f, 1.0f, 0.25f, 32.0f, 8.0f },
        { "classic arp rate", 1718, 4.0f, -1.0f, 0.25f, 32.0f, 2.0f },
        { "linear", 91, 50.0f, 30.0f, 0.0f, 100.0f, 80.0f },
        { "linear clamped", 91, 50.0f, 80.0f, 0.0f, 100.0f, 100.0f },
        { "nan base is the minimum", 91, nan, 30.0f, 10.0f, 100.0f, 40.0f },
        { "nan modulation is none", 91, 50.0f, nan, 0.0f, 40.0f, 40.0f },
    };

    for (const auto& c : cases)
        EXPECT_FLOAT_EQ (tm::applyTargetModulation (TargetID (c.target), c.base, c.modulation, c.minimum, c.maximum, registry),
                         c.expected) << c.name;
}

// A run gives each value's single call bit for bit: knob ranges (linear,
// skewed, symmetric, out-of-travel bases) and the rules without one, with
// modulations at 0 and -0, past the travel, denormal and non-finite.
TEST (TargetModulation, RunEqualsTheSingleCalls)
{
    KnobRangeRegistry registry;
    registry.registerRange (TargetID (105), juce::NormalisableRange<float> (-1.0f, 1.0f));
    juce::NormalisableRange<float> skewed (20.0f, 20000.0f);
    skewed.setSkewForCentre (1000.0f);
    registry.registerRange (TargetID (24), skewed);
    registry.registerRange (TargetID (25), juce::NormalisableRange<float> (-50.0f, 50.0f, 0.0f, 0.3f, true));

    const float inf = std::numeric_limits<float>::infinity();
    const std::vector<float> modulations{0.0f, -0.0f, 0.3f, -0.45f, 1.0e-7f, -1.0e-7f, 1.0e-40f, 0.999f, 2.5f, -3.0f, nan, inf, -inf};
    const float bases[] = {0.0f, -0.0f, 0.25f, -0.8f, 700.0f, 30000.0f, -60.0f, nan, inf, -inf};
    // The first three targets have a range registered above; 23, 80 and 91 have none and take the
    // exponential, stepped and linear rules.
    const int targets[] = {105, 24, 25, 23, 80, 91};
    // The last pair is narrower than the -1 to 1 knob, so the limits cut inside its travel; the
    // middle pair lies wholly outside it.
    const std::pair<float, float> limits[] = {{-1.0f, 1.0f}, {20.0f, 20000.0f}, {-0.5f, 0.25f}};

    for (const int t : targets)
        for (const float base : bases)
            for (const auto& [lo, hi] : limits)
            {
                std::vector<float> run (modulations.size());
                tm::applyTargetModulationRun (TargetID (t), base, modulations.data(), run.data(), (int)run.size(), lo, hi, registry);
                // Works on a copy, because the untouched modulations are needed again for the
                // single calls below.
                auto inPlace = modulations;
                // Input and output are the same buffer here, so a run must not read an element
                // again after writing its result.
                tm::applyTargetModulationRun (TargetID (t), base, inPlace.data(), inPlace.data(), (int)inPlace.size(), lo, hi, registry);

                for (std::size_t i = 0; i < modulations.size(); ++i)
                {
                    // Compares bits because a float comparison would treat 0 and -0 as equal and a
                    // NaN as different from itself.
                    const auto single = std::bit_cast<std::uint32_t> (tm::applyTargetModulation (TargetID (t), base, modulations[i], lo, hi, registry));
                    ASSERT_EQ (std::bit_cast<std::uint32_t> (run[i]), single) << "target " << t << " base " << base << " modulation " << modulations[i];
                    ASSERT_EQ (std::bit_cast<std::uint32_t> (inPlace[i]), single) << "in place, target " << t;
                }
            }
}

} // namespace marlume::modulation
