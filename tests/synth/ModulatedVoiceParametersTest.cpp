/*
 * Checks the helpers that combine a voice's base settings with modulation, first on hand-worked
 * values and then against slower or independent paths to the same result. The knob sums are swept
 * over targets, bases, modulations and ranges, and each is compared with the modulation matrix's
 * own rule. The LFO check instead runs a sequence in which values, base and memo carry over from
 * step to step, so the order of its steps matters. Both of these compare floats by bit pattern,
 * which tells the two zeros apart and lets a NaN match itself.
 */
#include "synth/ModulatedVoiceParameters.h"

#include "modulation/ModulationMatrix.h"
#include "modulation/ModulationTargets.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

using marlume::synth::ModulatedVoiceParameters;

TEST (ModulatedVoiceParameters, SubLevelAndNoiseTone)
{
    // With the flag false the level is exactly zero whatever the sum; with it true the two levels
    // add, and 0.5 + 4.0 = 4.5 is held at 1.
    EXPECT_EQ (ModulatedVoiceParameters::subLevel (0.5f, 0.4f, false), 0.0f);
    EXPECT_FLOAT_EQ (ModulatedVoiceParameters::subLevel (0.5f, 0.4f, true), 0.9f);
    EXPECT_EQ (ModulatedVoiceParameters::subLevel (0.5f, 4.0f, true), 1.0f);

    // 1000 Hz sits at the middle of the 20 Hz to 20 kHz travel, so the scale is neither linear nor
    // purely logarithmic; the latter would have its middle near 632 Hz.
    EXPECT_NEAR (ModulatedVoiceParameters::noiseTonePosition (1000.0f), 0.5f, 1.0e-6f);
    EXPECT_EQ (ModulatedVoiceParameters::noiseTonePosition (20.0f), 0.0f);
    EXPECT_EQ (ModulatedVoiceParameters::noiseTonePosition (20000.0f), 1.0f);
    EXPECT_EQ (ModulatedVoiceParameters::noiseTonePosition (std::nanf ("")), 0.0f) << "non-finite counts as 20 Hz";

    EXPECT_NEAR (ModulatedVoiceParameters::noiseToneCoefficient (1000.0f, 48000.0),
                 std::exp (-2.0 * M_PI * 1000.0 / 48000.0), 1.0e-7);
    // The cutoff is held to 0.475 of the sample rate, 22800 Hz at 48 kHz, so an absurd frequency
    // still gives a usable coefficient.
    EXPECT_NEAR (ModulatedVoiceParameters::noiseToneCoefficient (1.0e9f, 48000.0),
                 std::exp (-2.0 * M_PI * 0.475), 1.0e-7);
}

TEST (ModulatedVoiceParameters, ClampedSumsAndPhaseOffsets)
{
    // An infinite modulation is dropped and the base returned, not pushed to the upper limit as
    // the finite 0.5 + 0.7 is.
    EXPECT_EQ (ModulatedVoiceParameters::clampedSum (0.5f, std::numeric_limits<float>::infinity(), 0.0f, 1.0f), 0.5f);
    EXPECT_EQ (ModulatedVoiceParameters::clampedSum (0.5f, 0.7f, 0.0f, 1.0f), 1.0f);
    EXPECT_EQ (ModulatedVoiceParameters::phaseOffsetCycles (7, 0.0f, 90.0f), 0.25) << "no knob range: the raw degrees";
    // 1000 degrees would be about 2.78 cycles; the sum stops at 360 degrees, which is one whole
    // cycle and is not wrapped to 0.
    EXPECT_EQ (ModulatedVoiceParameters::phaseOffsetCycles (7, 0.0f, 1000.0f), 1.0);
    EXPECT_EQ (ModulatedVoiceParameters::phaseOffsetCycles (7, 0.0f, std::nanf ("")), 0.0);
}

namespace
{
std::uint32_t bitsOf (float v)
{
    std::uint32_t b;
    // Copying the bytes reads the representation without breaking the aliasing rules, as a pointer
    // cast would.
    std::memcpy (&b, &v, sizeof b);
    return b;
}
} // namespace

// knobSum gives, bit for bit, what the target's rule gives; unmodulated,
// the result of a target that does not round to steps does not depend on
// whether a knob range is registered for it.
TEST (ModulatedVoiceParameters, KnobSumEqualsTheTargetRule)
{
    using namespace marlume::modulation;
    const KnobRangeRegistry none;
    KnobRangeRegistry knobs;

    std::vector<int> targets;
    for (int t = 0; t <= 107; ++t)
        targets.push_back (t);
    for (const int t : {236, 237, 238, 903, 912, 913, 914, 915, 916, 917})
        targets.push_back (t);
    // The skew of 0.4 makes a trip through this range and back inexact in general, so an
    // unmodulated value that took it could differ in its last bits from one that did not.
    for (const int t : targets)
        knobs.registerRange (TargetID (t), juce::NormalisableRange<float> (-4.0f, 40.0f, 0.0f, 0.4f));

    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    // 2.5 and 3.5 are ties, where rounding to even and rounding away from zero disagree for 2.5;
    // 1.0e-40f is subnormal and would turn to zero if flushed.
    const float bases[] = {0.0f, -0.0f, 0.3f, -0.7f, 2.5f, 3.5f, 1.0e-40f, 5000.0f, -5000.0f, nan, inf, -inf};
    const float modulations[] = {0.0f, -0.0f, 0.25f, -1.5f, nan, inf};
    const std::pair<float, float> ranges[] = {{0.0f, 1.0f}, {-1.0f, 1.0f}, {0.01f, 20.0f}, {0.0f, 6.0f}, {-0.0f, 24.0f}};

    for (const int t : targets)
        for (const float b : bases)
            for (const auto& [lo, hi] : ranges)
            {
                // A run of values gives each value's knobSum.
                float sums[std::size (modulations)];
                ModulatedVoiceParameters::knobSums (t, b, modulations, sums, (int)std::size (modulations), lo, hi);
                for (std::size_t i = 0; i < std::size (modulations); ++i)
                    ASSERT_EQ (bitsOf (sums[i]), bitsOf (ModulatedVoiceParameters::knobSum (t, b, modulations[i], lo, hi)))
                        << "run: target " << t << " base " << b << " modulation " << modulations[i];
            }

    for (const int t : targets)
        for (const float b : bases)
            for (const float m : modulations)
                for (const auto& [lo, hi] : ranges)
                {
                    const auto got = ModulatedVoiceParameters::knobSum (t, b, m, lo, hi);
                    const auto rule = ModulationMatrix::applyTargetModulation (TargetID (t), b, m, lo, hi);
                    ASSERT_EQ (bitsOf (got), bitsOf (rule)) << "target " << t << " base " << b << " modulation " << m;

                    // Both zeros pass m == 0.0f. A base of -0.0f is left out because -0.0f + 0.0f
                    // is +0.0f, so adding nothing can still change its bits.
                    const bool unmodulated = m == 0.0f && std::isfinite (b) && !(b == 0.0f && std::signbit (b)) && !target_modulation::isSteppedTarget (TargetID (t));
                    if (!unmodulated)
                        continue;
                    // The cast gives both pointers the same const type, without which the braced
                    // list has no single element type to deduce.
                    for (const auto* registry : {&none, static_cast<const KnobRangeRegistry*> (&knobs)})
                    {
                        ASSERT_EQ (bitsOf (got), bitsOf (target_modulation::applyTargetModulation (TargetID (t), b, m, lo, hi, *registry)))
                            << "target " << t << " base " << b;
                    }
                }
}

// The remembered LFO set is the set computed afresh, sample after sample,
// while modulation values and base fields change, repeat and turn non-finite.
TEST (ModulatedVoiceParameters, RememberedLfoSetEqualsTheComputedSet)
{
    using marlume::modulation::LfoParameters;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    ModulatedVoiceParameters::TargetArray values{};
    // One memo serves the whole sequence; a fresh one per step would never have an earlier result
    // to reuse.
    ModulatedVoiceParameters::LfoMemo memo;
    LfoParameters base;
    base.rate = 2.0f;
    base.phase = 90.0f;

    const auto slotOf = [] (int target) { return marlume::modulation::voiceSlotForTarget (static_cast<std::uint32_t> (target)); };
    // Comparing bits matters once base.smooth becomes NaN, since a plain == would then report
    // equal sets as different.
    const auto same = [] (const LfoParameters& a, const LfoParameters& b)
    {
        return bitsOf (a.rate) == bitsOf (b.rate) && bitsOf (a.depth) == bitsOf (b.depth) && a.waveform == b.waveform
               && bitsOf (a.phase) == bitsOf (b.phase) && bitsOf (a.lrPhase) == bitsOf (b.lrPhase) && bitsOf (a.fade) == bitsOf (b.fade)
               && bitsOf (a.delay) == bitsOf (b.delay) && bitsOf (a.smooth) == bitsOf (b.smooth) && a.mode == b.mode
               && a.customShapeGeneration == b.customShapeGeneration;
    };

    // Per step: which target of LFO 2 (55-61, 81) moves and to what, or a base field that changes.
    struct Step
    {
        int target;
        float value;
        int baseChange;
    };
    // Repeated rows let the memo reuse its result, while the second {59, 3.0f, 3} changes only the
    // shape generation, so a memo watching modulation values alone would return a stale set. The
    // move from -0.0f to 0.0f on target 57 changes bits but not the numeric value.
    const Step steps[] = {{55, 0.0f, 0},   {55, 0.0f, 0},  {55, 0.25f, 0}, {55, 0.25f, 0}, {56, -0.5f, 0}, {81, 1.6f, 0},
                          {81, 1.6f, 0},   {57, nan, 0},   {57, nan, 0},   {57, -0.0f, 0}, {57, 0.0f, 0},  {58, 0.1f, 1},
                          {58, 0.1f, 0},   {58, 0.1f, 2},  {59, 3.0f, 3},  {59, 3.0f, 3},  {60, 0.5f, 4},  {61, -2.0f, 0}};
    for (const auto& step : steps)
    {
        // Earlier steps' values stay in place, so modulation builds up across the targets.
        values[slotOf (step.target)] = step.value;
        switch (step.baseChange)
        {
            case 1: base.rate = 7.5f; break;
            case 2: base.waveform = 3; break;
            case 3: ++base.customShapeGeneration; break;
            case 4: base.smooth = nan; break;
            default: break;
        }
        // The LFO index counts from zero, so 1 means LFO 2. This overload takes no memo and
        // therefore serves as the reference.
        const auto expected = ModulatedVoiceParameters::modulatedLfo (base, 1, values);
        ASSERT_TRUE (same (ModulatedVoiceParameters::modulatedLfo (base, 1, values, memo), expected))
            << "target " << step.target << " value " << step.value << " base change " << step.baseChange;
    }
}
