/*
 * Drives VoiceModulationRouting with snapshots compiled from short hand-written route lists. One
 * group of checks reads the flags, masks and single-route records that setSnapshot derives from a
 * route set; the other feeds values sample by sample through the smoothing passes and compares
 * them with hand-worked ramps, a second routing or a plain LinearRamp. Smoothing tests call
 * prepare first, so the ramps have their lengths, then setSnapshot, then a smoothing call per
 * sample. The smoothing calls overwrite the array they are given, so inputs are written again
 * before each sample.
 */
#include "synth/VoiceModulationRouting.h"
#include "modulation/ModulationMatrix.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

namespace
{
using namespace marlume::modulation;
using marlume::synth::VoiceModulationRouting;
using Stage = VoiceModulationRouting::Stage;

// Fields not named here keep the defaults of Assignment, so a test that needs more, such as
// semitoneStep, sets it on the result before compiling.
Assignment route (int source, int target, float amount, int polarity = 0)
{
    Assignment a;
    a.source = SourceID (source);
    a.target = TargetID (target);
    a.amount = amount;
    a.polarity = polarity;
    return a;
}

// The vector is gone once this returns, so the snapshot must stay usable without the assignments
// it was built from.
AssignmentSnapshot compile (std::vector<Assignment> routes)
{
    return ModulationMatrix::makeAssignmentSnapshot (routes.data(), routes.size());
}

// Gives all four LFOs the same mode, so a test does not depend on which LFO its source number
// selects.
std::array<LfoParameters, 4> lfosInMode (int mode)
{
    std::array<LfoParameters, 4> lfos{};
    for (auto& l : lfos)
        l.mode = mode;
    return lfos;
}

// Target numbers are sparse, running up to 917 in these tests, while the smoother and value arrays
// are indexed by voice slot. Index those arrays through this, not with the raw target number.
std::size_t slot (std::uint32_t target)
{
    return voiceSlotForTarget (target);
}
} // namespace

TEST (VoiceModulationRouting, RecognisesTheShapesOfARouteSet)
{
    VoiceModulationRouting routing;
    const auto mono = lfosInMode (0);

    // A null snapshot is valid input and behaves as an empty route set: the voice routes count as
    // static and no single route is active.
    routing.setSnapshot (nullptr, mono);
    EXPECT_TRUE (routing.staticVoiceRoutes);
    EXPECT_FALSE (routing.singleFilterCutoffRoute.active || routing.singlePitchRoute.active || routing.singleUserVoiceRoute.active);
    EXPECT_EQ (routing.modulatedGroupMask, 0u);

    // Macro 1 to cutoff: the single cutoff route, shared between voices.
    const auto macroCutoff = compile ({route (8, 23, 0.5f)});
    routing.setSnapshot (&macroCutoff, mono);
    EXPECT_FALSE (routing.staticVoiceRoutes);
    EXPECT_TRUE (routing.filterOnlyModulation);
    EXPECT_TRUE (routing.singleFilterCutoffRoute.active);
    EXPECT_TRUE (routing.useSharedCutoffMappingCache);
    EXPECT_EQ (routing.modulatedGroupMask, 1u << VoiceModulationRouting::filterGroup);
    EXPECT_EQ (routing.filterTargetBits, 1u);
    EXPECT_TRUE (routing.filterDynamicTargetsModulated);

    // Envelope 2 or velocity differ per voice: no sharing.
    for (const int source : {1, 16})
    {
        const auto s = compile ({route (source, 23, 0.5f)});
        routing.setSnapshot (&s, mono);
        EXPECT_FALSE (routing.useSharedCutoffMappingCache) << source;
    }

    // LFO 1: shared only while it runs in "Mono".
    const auto lfoCutoff = compile ({route (4, 23, 0.5f)});
    routing.setSnapshot (&lfoCutoff, mono);
    EXPECT_TRUE (routing.useSharedCutoffMappingCache);
    // The policy can be refreshed from the LFO modes alone, with the same snapshot still set. A
    // mode change must withdraw sharing without waiting for a new route set.
    routing.updateSharedCutoffPolicy (lfosInMode (1));
    EXPECT_FALSE (routing.useSharedCutoffMappingCache);

    // A pitch route only: pitch-only with the single pitch route.
    const auto pitch = compile ({route (4, 5, 2.0f, 1)});
    routing.setSnapshot (&pitch, mono);
    EXPECT_TRUE (routing.pitchOnlyModulation);
    EXPECT_TRUE (routing.singlePitchRoute.active);
    EXPECT_TRUE (routing.pitchTargetsModulated);
    // Pitch targets are reported by their own flag and set no bit in the group mask, unlike the
    // cutoff, noise, sub and wave routes in this test.
    EXPECT_EQ (routing.modulatedGroupMask, 0u);

    // Noise and sub only.
    const auto noiseSub = compile ({route (9, 20, 0.5f), route (9, 237, 90.0f)});
    routing.setSnapshot (&noiseSub, mono);
    EXPECT_TRUE (routing.noiseSubOnlyModulation);
    EXPECT_EQ (routing.noiseTargetBits, 1u);
    EXPECT_EQ (routing.subTargetBits, 1u);
    EXPECT_EQ (routing.modulatedGroupMask,
               (1u << VoiceModulationRouting::noiseGroup) | (1u << VoiceModulationRouting::subGroup));

    // One user route elsewhere: the single user voice route.
    const auto wave = compile ({route (1, 11, 0.3f)});
    routing.setSnapshot (&wave, mono);
    EXPECT_TRUE (routing.singleUserVoiceRoute.active);
    EXPECT_TRUE (routing.singleUserVoiceRoute.envelopeOrLfoSource);
    EXPECT_EQ (routing.modulatedGroupMask, 1u << VoiceModulationRouting::vco1WavePosition);
}

TEST (VoiceModulationRouting, SingleRouteArithmetic)
{
    VoiceModulationRouting::SingleRoute single;
    single.route.amount = 0.5f;
    single.bipolar = true;
    single.minimum = -1.0f;
    single.maximum = 1.0f;
    // Bipolar maps the source from 0..1 to -1..1 before the amount scales it: 0.25 becomes -0.5,
    // and times 0.5 gives -0.25.
    EXPECT_FLOAT_EQ (VoiceModulationRouting::resolveSourceValue (single, 0.25f), -0.25f);
    EXPECT_FLOAT_EQ (VoiceModulationRouting::resolveSourceValue (single, 7.0f), 0.5f) << "sources clamp to 0..1";

    single.route.amount = 10.0f;
    single.bipolar = false;
    // The product is 1 * 10 = 10, which the target maximum of 1 cuts back.
    EXPECT_EQ (VoiceModulationRouting::resolveSourceValue (single, 1.0f), 1.0f) << "then the target's range";

    single.route.source = 40; // beyond the sources: 0
    // Bipolar is already off at this point, so a source reading of 0 stays 0 instead of being
    // mapped to the low end.
    EXPECT_EQ (VoiceModulationRouting::evaluate (single, {}, {}, {}, {}), 0.0f);
}

TEST (VoiceModulationRouting, SmoothingTimesFollowTheTable)
{
    struct Case
    {
        std::uint32_t target;
        int samples;
    };
    // 48 kHz: 3 ms = 144, 5 ms = 240, 6 ms = 288, 10 ms = 480, 20 ms = 960, none = 0.
    const Case cases[] = {{1, 144}, {9, 144}, {237, 144}, {11, 240}, {22, 240}, {238, 240}, {23, 288}, {18, 480}, {21, 480}, {27, 480}, {28, 960}, {89, 960}, {104, 960}, {0, 0}, {3, 0}, {15, 0}, {16, 0}, {903, 0}, {912, 0}, {917, 0}, {236, 0}, {107, 0}};

    VoiceModulationRouting routing;
    routing.prepare (48000.0);
    for (const auto c : cases)
    {
        EXPECT_EQ (routing.targetSmoothers[slot (c.target)].getNumSteps(), c.samples) << c.target;
        // The enabled flag has to agree with the ramp length, so a target with zero steps is
        // expected to be switched off.
        EXPECT_EQ (routing.smoothingEnabled[slot (c.target)], c.samples > 0) << c.target;
    }
}

TEST (VoiceModulationRouting, SmoothersRampAndRemovedRoutesRestAtZero)
{
    VoiceModulationRouting routing;
    routing.prepare (48000.0);
    const auto mono = lfosInMode (0);

    const auto cutoff = compile ({route (8, 23, 1.0f), route (8, 20, 1.0f)});
    routing.setSnapshot (&cutoff, mono);

    VoiceModulationRouting::TargetArray values{};
    values[slot (23)] = 0.6f;
    values[slot (20)] = 0.5f;
    values[0] = 0.7f;
    // The return value reports that something changed, which holds here because both ramps have
    // just started from 0.
    EXPECT_TRUE (routing.smoothInPlace (values, false, Stage::voice));
    EXPECT_FLOAT_EQ (values[slot (23)], 0.6f / 288.0f) << "6 ms ramp, one step";
    EXPECT_FLOAT_EQ (values[slot (20)], 0.5f / 240.0f);
    EXPECT_EQ (values[0], 0.7f) << "the amplifier level is never smoothed";

    // Starts at 1 because one step was already taken above, making 288 in total. The inputs are
    // refilled on every pass since the previous call replaced them with smoothed values.
    for (int i = 1; i < 288; ++i)
    {
        values[slot (23)] = 0.6f;
        values[slot (20)] = 0.5f;
        routing.smoothInPlace (values, false, Stage::voice);
    }
    // An exact comparison on purpose: the last step must land on the target itself, not on a sum
    // of 288 rounded increments.
    EXPECT_EQ (values[slot (23)], 0.6f);

    // The snap form jumps.
    values[slot (23)] = 0.1f;
    // Slot 20 finished its 240 steps earlier and still holds 0.5 in the array, so this call snaps
    // it to 0.5 as well. That is the state the last check of this test finds kept.
    routing.smoothInPlace (values, true, Stage::voice);
    EXPECT_EQ (routing.targetSmoothers[slot (23)].getCurrentValue(), 0.1f);

    // Remove the cutoff route: its smoother rests at 0; the kept one keeps its state.
    const auto noiseOnly = compile ({route (8, 20, 1.0f)});
    routing.setSnapshot (&noiseOnly, mono);
    EXPECT_EQ (routing.targetSmoothers[slot (23)].getCurrentValue(), 0.0f);
    EXPECT_EQ (routing.targetSmoothers[slot (23)].getTargetValue(), 0.0f);
    EXPECT_FALSE (routing.targetSmoothers[slot (23)].isSmoothing());
    EXPECT_NE (routing.targetSmoothers[slot (20)].getCurrentValue(), 0.0f);
}

TEST (VoiceModulationRouting, LandedCoarseJumpsWhileFineRamps)
{
    VoiceModulationRouting routing;
    routing.prepare (48000.0);

    auto coarse = route (8, 1, 12.0f);
    coarse.expression.semitoneStep = true;
    const auto s = compile ({coarse, route (8, 2, 50.0f)});
    // Bit 0 of the mask stands for target 1, the coarse route marked above. Without it the jump
    // checked below would not be exercised.
    ASSERT_EQ (s.semitoneStepPitchMask & 1u, 1u);
    routing.setSnapshot (&s, lfosInMode (0));

    VoiceModulationRouting::TargetArray values{};
    values[slot (1)] = 7.0f;
    values[slot (2)] = 30.0f;
    routing.smoothInPlace (values, false, Stage::pitch);
    // Target 1 has a 144-sample ramp in the timing table, yet with semitoneStep set it arrives in
    // one sample, while target 2 takes the first of its 144 steps.
    EXPECT_EQ (values[slot (1)], 7.0f);
    EXPECT_FLOAT_EQ (values[slot (2)], 30.0f / 144.0f);
}

// The compact pitch road gives, sample for sample and bit for bit, the
// values the pitch stage's pass gives the voice slots: a landed coarse that
// jumps, fine targets that ramp (through a NaN and a held value), the sub
// octave that passes unsmoothed, from a snapped first sample on.
TEST (VoiceModulationRouting, CompactPitchRoadSmoothsAsThePitchStage)
{
    auto coarse = route (8, 1, 12.0f);
    coarse.expression.semitoneStep = true;
    const auto s = compile ({coarse, route (8, 2, 50.0f), route (9, 6, 0.5f, 1), route (10, 236, 1.0f)});
    const auto& plan = ModulationMatrix::getEvaluationPlan (s, EvaluationScope::VoicePitch);
    ASSERT_EQ (plan.targets.size(), 4u);

    // Two separate objects, because each smoothing call advances ramp state; sharing one would
    // step every ramp twice per sample.
    VoiceModulationRouting compact, stage;
    for (auto* r : {&compact, &stage})
    {
        r->prepare (48000.0);
        r->setSnapshot (&s, lfosInMode (0));
    }

    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (int n = 0; n < 700; ++n)
    {
        std::array<float, 8> pitch{};
        VoiceModulationRouting::TargetArray centre{}, values{};
        for (std::size_t k = 0; k < plan.targets.size(); ++k)
        {
            const auto& t = plan.targets[k];
            // The factor k + 3 gives each target its own sequence between -3 and 9.48; for k = 0
            // and n = 10 it is 30 * 0.13 - 3 = 0.9. Sample 300 is NaN, and samples 401 to 549 hold
            // 0.25 for 149 samples, longer than a 144-sample ramp.
            const auto v = n == 300 ? nan : (n > 400 && n < 550 ? 0.25f : static_cast<float> ((n * (int) (k + 3)) % 97) * 0.13f - 3.0f);
            pitch[t.pitchSlot] = v;
            values[t.voiceSlot] = v;
        }
        compact.smoothCompactPitchInPlace (pitch, centre, n == 0, true);
        stage.smoothInPlace (values, n == 0, Stage::pitch);

        for (const auto& t : plan.targets)
        {
            // Compared as bits because NaN never equals itself as a float, and because 0 and -0
            // would pass as equal.
            ASSERT_EQ (std::bit_cast<std::uint32_t> (centre[t.voiceSlot]), std::bit_cast<std::uint32_t> (values[t.voiceSlot]))
                << "sample " << n << " target " << t.target;
            // The compact call must leave its result in both places, the voice slots of centre and
            // the compact pitch array.
            ASSERT_EQ (std::bit_cast<std::uint32_t> (pitch[t.pitchSlot]), std::bit_cast<std::uint32_t> (values[t.voiceSlot]));
        }
    }
}

// Sample for sample, the smoothing pass gives the values and the change flag
// of a plain ramp that takes every value as its target: while it ramps, once
// it rests on a held value, and across signed zeros and non-finite values.
TEST (VoiceModulationRouting, SmoothingEqualsAPlainRampAtRestAndMoving)
{
    VoiceModulationRouting routing;
    routing.prepare (48000.0);
    const auto cutoff = compile ({route (8, 23, 1.0f)});
    routing.setSnapshot (&cutoff, lfosInMode (0));
    ASSERT_EQ (cutoff.filterPlan.targetCount, 1);
    // The compact filter array has its own numbering, so the index comes from the compiled plan
    // and not from slot().
    const auto compactSlot = cutoff.filterPlan.targets[0].filterSlot;

    marlume::dsp::LinearRamp reference;
    // 288 steps match the 6 ms ramp of target 23 at 48 kHz; another length would make the two
    // diverge from the first sample.
    reference.reset (288);
    const auto referenceStep = [&reference] (float& v)
    {
        // Both old states must be read before the ramp is touched. A ramp that lands on this
        // sample is at rest afterwards, so only wasMoving still reports the change.
        const bool wasMoving = reference.isSmoothing();
        const auto oldTarget = reference.getTargetValue();
        reference.setTargetValue (v);
        v = reference.getNextValue();
        // The inequality is also true whenever either target is NaN, while 0 and -0 compare equal
        // and do not count as a new target.
        return wasMoving || reference.isSmoothing() || reference.getTargetValue() != oldTarget;
    };

    const float nan = std::numeric_limits<float>::quiet_NaN();
    // State carries over from run to run. A run of 300 leaves 12 samples at rest after the
    // 288-step ramp, and the short repeats of the same value check that rest continues across the
    // boundary.
    const std::pair<float, int> runs[] = {{0.5f, 300}, {0.5f, 5}, {0.0f, 300}, {-0.0f, 3}, {0.0f, 2}, {nan, 3}, {0.2f, 300}, {0.2f, 4}};
    int sample = 0;
    for (const auto& [value, count] : runs)
        for (int i = 0; i < count; ++i, ++sample)
        {
            std::array<float, 6> values{};
            values[compactSlot] = value;
            float expected = value;
            const bool expectedChange = referenceStep (expected);
            // Expects the same flag as the reference on every sample, so a pass that skips work at
            // rest must still report exactly when the ramp stops moving.
            const bool changed = routing.smoothCompactFilterInPlace (values, false, true);
            ASSERT_EQ (std::bit_cast<std::uint32_t> (values[compactSlot]), std::bit_cast<std::uint32_t> (expected)) << "sample " << sample;
            ASSERT_EQ (changed, expectedChange) << "sample " << sample;
        }
}
