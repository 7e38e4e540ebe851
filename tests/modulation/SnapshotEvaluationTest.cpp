/*
 * Checks the numbers that come out when a compiled snapshot is evaluated against source values.
 * One snapshot can be evaluated in several forms: sources by id or split by kind, results in
 * engine, voice, pitch or filter arrays, with or without left and right filter sides. Most tests
 * run two forms on the same inputs, expect them to agree, and pin some results to numbers worked
 * out by hand. Some outputs are filled with a marker first, because the Into forms leave slots
 * outside the plan as they were.
 */
#include "modulation/ModulationMatrix.h"

#include "tests/modulation/TestRoutes.h"

#include <gtest/gtest.h>

#include <bit>
#include <limits>

namespace marlume::modulation
{
namespace
{
using Scope = EvaluationScope;
using Eval = SnapshotEvaluator;

using test::route;

// Source values given both ways, by id and split by kind.
struct Sources
{
    SourceValueArray all {};
    EnvelopeValues envelopes {};
    LfoValues lfos {};
    MacroValues macros {};
    PerformanceValues performance {};

    // Keeps the by-id array and the split arrays in step, which the comparisons between the two
    // forms rely on. The id becomes an index within its kind: 13 goes to macros[5], 17 to
    // performance[1].
    void set (int id, float value)
    {
        all[static_cast<std::size_t> (id)] = value;
        if (id < 4) envelopes[static_cast<std::size_t> (id)] = value;
        else if (id < 8) lfos[static_cast<std::size_t> (id - 4)] = value;
        else if (id < 16) macros[static_cast<std::size_t> (id - 8)] = value;
        else performance[static_cast<std::size_t> (id - 16)] = value;
    }
};

class SnapshotEvaluation : public ::testing::Test
{
protected:
    AssignmentSnapshot compile (std::vector<Assignment> routes) const
    {
        return AssignmentSnapshotCompiler (registry).compile (routes.data(), routes.size());
    }

    KnobRangeRegistry registry;
};
} // namespace

TEST_F (SnapshotEvaluation, RoutesSumThenClampPerTarget)
{
    // Target 24 gets 0.8 + 0.8 = 1.6, and the clamp after the sum brings it to 1. On target 13 the
    // bipolar source reads as 2 * 0.5 - 1 = 0, which leaves 0.5 * 0.6 = 0.3 from the unipolar one.
    const auto s = compile ({ route (8, 24, 0.8f), route (9, 24, 0.8f), route (10, 13, 0.6f, 1), route (11, 13, 0.6f) });
    Sources in;
    in.set (0, 1.0f);
    in.set (8, 1.0f);
    in.set (9, 1.0f);
    in.set (10, 0.5f); // bipolar centre: contributes 0
    in.set (11, 0.5f); // unipolar half: contributes 0.3

    const auto values = Eval::calculateTargetValues (s, in.all);
    EXPECT_EQ (values[24], 1.0f);
    EXPECT_FLOAT_EQ (values[13], 0.3f);
    EXPECT_EQ (values[0], 1.0f);
    // No route reaches target 25. The returning form gives 0 there, while the Into form below
    // keeps what the caller had.
    EXPECT_EQ (values[25], 0.0f);

    // Into: modulated targets are rewritten, the others left untouched.
    TargetValueArray into {};
    into.fill (7.0f);
    Eval::calculateTargetValuesInto (into, s, in.all);
    EXPECT_EQ (into[24], 1.0f);
    EXPECT_EQ (into[25], 7.0f);

    // Split sources and by-id sources agree, in engine and voice arrays.
    TargetValueArray engineSplit {};
    Eval::calculateTargetValuesInto (engineSplit, s, in.envelopes, in.lfos, in.macros, in.performance, Scope::Voice);
    SnapshotEvaluator::VoiceValues voiceById {}, voiceSplit {};
    Eval::calculateTargetValuesInto (voiceById, s, in.all, Scope::Voice);
    Eval::calculateTargetValuesInto (voiceSplit, s, in.envelopes, in.lfos, in.macros, in.performance, Scope::Voice);

    // These targets are all in the Voice scope. Voice arrays have slots of their own (target 903
    // sits at slot 111), hence getTargetValue instead of an index by id.
    for (int t : { 0, 13, 24 })
    {
        EXPECT_EQ (engineSplit[static_cast<std::size_t> (t)], values[static_cast<std::size_t> (t)]) << t;
        EXPECT_EQ (ModulationMatrix::getTargetValue (voiceById, TargetID (t)), values[static_cast<std::size_t> (t)]) << t;
        EXPECT_EQ (ModulationMatrix::getTargetValue (voiceSplit, TargetID (t)), values[static_cast<std::size_t> (t)]) << t;
    }
}

TEST_F (SnapshotEvaluation, ScopesWriteOnlyTheirTargets)
{
    // One macro at 1 feeds targets of four scopes, so an amount shows up unchanged in the array of
    // its own scope. The arrays start at 0, which makes a zero the sign that a scope left a
    // foreign target alone.
    const auto s = compile ({ route (8, 91, 50.0f), route (8, 500, 0.5f), route (8, 100, 0.5f), route (8, 28, 2.0f),
                              route (8, 1, 12.0f), route (8, 236, 1.0f) });
    Sources in;
    in.set (8, 1.0f);

    TargetValueArray global {};
    Eval::calculateTargetValuesInto (global, s, in.all, Scope::BlockGlobal);
    EXPECT_EQ (global[91], 50.0f);
    EXPECT_EQ (global[500], 0.0f);

    TargetValueArray effects {};
    Eval::calculateTargetValuesInto (effects, s, in.envelopes, in.lfos, in.macros, in.performance, Scope::BlockEffects);
    EXPECT_EQ (effects[500], 0.5f);
    EXPECT_EQ (effects[100], 0.5f);
    EXPECT_EQ (effects[91], 0.0f);

    SnapshotEvaluator::PitchValues pitch {};
    Eval::calculatePitchTargetValuesInto (pitch, s, in.envelopes, in.lfos, in.macros, in.performance);
    // Pitch arrays go by pitch slot, not by id: target 1 is slot 0 and target 236 is slot 7.
    EXPECT_EQ (pitch[0], 12.0f);
    EXPECT_EQ (pitch[7], 1.0f);

    SnapshotEvaluator::VoiceValues envelope {};
    Eval::calculateTargetValuesInto (envelope, s, in.all, Scope::VoiceEnvelope);
    EXPECT_EQ (envelope[28], 2.0f);
    EXPECT_EQ (envelope[1], 0.0f);
}

TEST_F (SnapshotEvaluation, IdentityExpressionsEvaluateLikeThePlainPath)
{
    auto shaped = route (12, 14, 0.5f);
    shaped.expression.viaSource = 13;
    const std::vector<Assignment> plain { route (8, 13, 0.4f), route (9, 13, 0.3f, 1), route (10, 24, 0.7f, 1) };
    auto withShaped = plain;
    // The shaped route goes to target 14, which the plain list does not touch. Its one effect on
    // targets 0, 13 and 24 is to move the Voice plan to the expression path, so their values must
    // not change.
    withShaped.push_back (shaped);

    const auto a = compile (plain);
    const auto b = compile (withShaped);
    // Guards the premise: if both snapshots ran the same path, the comparison would prove nothing.
    ASSERT_TRUE (getEvaluationPlan (a, Scope::Voice).expressions.empty());
    ASSERT_FALSE (getEvaluationPlan (b, Scope::Voice).expressions.empty());

    Sources in;
    in.set (0, 0.9f);
    in.set (8, 0.37f);
    in.set (9, 0.81f);
    in.set (10, 0.12f);
    in.set (12, 1.0f);
    in.set (13, 0.25f);

    const auto va = Eval::calculateTargetValues (a, in.all);
    const auto vb = Eval::calculateTargetValues (b, in.all);

    for (int t : { 0, 13, 24 })
        EXPECT_EQ (va[static_cast<std::size_t> (t)], vb[static_cast<std::size_t> (t)]) << t;

    // The via value scales the route: 1 * 0.5 * 0.25 = 0.125.
    EXPECT_FLOAT_EQ (vb[14], 0.125f);
}

TEST_F (SnapshotEvaluation, StereoSidesFollowTheLfoChannels)
{
    const auto s = compile ({ route (4, 23, 2.0f, 1), route (5, 24, 0.5f), route (8, 24, 0.25f) });
    Sources in;
    in.set (4, 0.75f);
    in.set (5, 0.5f);
    in.set (8, 1.0f);
    LfoValues left = in.lfos, right = in.lfos;

    // Both sides equal the centre values here, so no filter slot needs separate left and right
    // results.
    EXPECT_EQ (Eval::getActiveStereoFilterTargetMask (s, in.lfos, left, right), 0);

    SnapshotEvaluator::VoiceValues values {}, l {}, r {};
    // With mask 0 the sides are still filled, with the main values, so they can be read either
    // way. Cutoff is (2 * 0.75 - 1) * 2 = 1 and resonance 0.5 * 0.5 + 0.25 = 0.5.
    Eval::calculateTargetAndStereoFilterSideValuesInto (values, l, r, s, in.envelopes, in.lfos, left, right,
                                                        in.macros, in.performance, Scope::Voice, 0);
    EXPECT_FLOAT_EQ (values[23], 1.0f);
    EXPECT_FLOAT_EQ (values[24], 0.5f);
    EXPECT_EQ (l[23], values[23]);
    EXPECT_EQ (r[24], values[24]);

    // LFO 2 spreads: resonance sides differ, the macro part is shared.
    left[1] = 0.0f;
    right[1] = 1.0f;
    const auto active = Eval::getActiveStereoFilterTargetMask (s, in.lfos, left, right);
    EXPECT_EQ (active, 0b010);

    Eval::calculateTargetAndStereoFilterSideValuesInto (values, l, r, s, in.envelopes, in.lfos, left, right,
                                                        in.macros, in.performance, Scope::Voice, active);
    // Left is 0 * 0.5 + 0.25 and right is 1 * 0.5 + 0.25. A side is a full sum, not just the LFO's
    // share, so the macro's 0.25 has to be in both.
    EXPECT_FLOAT_EQ (l[24], 0.25f);
    EXPECT_FLOAT_EQ (r[24], 0.75f);
    EXPECT_EQ (l[23], values[23]); // cutoff's LFO does not spread
    EXPECT_EQ (r[23], values[23]);

    SnapshotEvaluator::VoiceValues sideL {}, sideR {};
    // This form takes neither centre LFO values nor a mask. It works out both sides straight from
    // the left and right LFOs.
    Eval::calculateStereoFilterSideValuesInto (sideL, sideR, s, in.envelopes, left, right, in.macros, in.performance);
    EXPECT_FLOAT_EQ (sideL[24], 0.25f);
    EXPECT_FLOAT_EQ (sideR[24], 0.75f);

    // A NaN side counts as a spread.
    left[1] = std::numeric_limits<float>::quiet_NaN();
    // Right goes back to the centre value, so the NaN on the left is the one thing that can set
    // the bit.
    right[1] = in.lfos[1];
    EXPECT_EQ (Eval::getActiveStereoFilterTargetMask (s, in.lfos, left, right), 0b010);
}

TEST_F (SnapshotEvaluation, StereoSidesWithExpressionsMatchThePlainPath)
{
    // The same routes, once plain and once with a via that passes everything.
    auto viaCutoff = route (4, 23, 2.0f, 1);
    // Source 15 is held at 1 below, so the via multiplies by 1: the numbers stay those of the
    // plain route while the plan switches to expressions.
    viaCutoff.expression.viaSource = 15;
    const auto plain = compile ({ route (4, 23, 2.0f, 1), route (5, 24, 0.5f) });
    const auto shaped = compile ({ viaCutoff, route (5, 24, 0.5f) });
    ASSERT_FALSE (getEvaluationPlan (shaped, Scope::VoiceStereoFilter).expressions.empty());

    Sources in;
    in.set (4, 0.6f);
    in.set (5, 0.4f);
    in.set (15, 1.0f);
    const LfoValues left { 0.2f, 0.9f, 0.0f, 0.0f };
    const LfoValues right { 0.8f, 0.1f, 0.0f, 0.0f };

    for (const auto* s : { &plain, &shaped })
    {
        const auto active = Eval::getActiveStereoFilterTargetMask (*s, in.lfos, left, right);
        // LFO 1 spreads on cutoff (bit 0) and LFO 2 on resonance (bit 1), so both slots get their
        // own sides. Resonance is 0.9 * 0.5 = 0.45 left and 0.1 * 0.5 = 0.05 right.
        EXPECT_EQ (active, 0b011);

        SnapshotEvaluator::VoiceValues values {}, l {}, r {};
        Eval::calculateTargetAndStereoFilterSideValuesInto (values, l, r, *s, in.envelopes, in.lfos, left, right,
                                                            in.macros, in.performance, Scope::Voice, active);
        EXPECT_FLOAT_EQ (l[23], (2.0f * 0.2f - 1.0f) * 2.0f);
        EXPECT_FLOAT_EQ (r[23], (2.0f * 0.8f - 1.0f) * 2.0f);
        EXPECT_FLOAT_EQ (l[24], 0.45f);
        EXPECT_FLOAT_EQ (r[24], 0.05f);

        SnapshotEvaluator::FilterValues f {}, fl {}, fr {};
        Eval::calculateFilterTargetAndStereoSideValuesInto (f, fl, fr, *s, in.envelopes, in.lfos, left, right,
                                                            in.macros, in.performance, active);
        EXPECT_FLOAT_EQ (f[0], values[23]);
        EXPECT_FLOAT_EQ (fl[0], l[23]);
        EXPECT_FLOAT_EQ (fr[1], r[24]);
    }
}

// The pitch slots hold, bit for bit, what the VoicePitch scope gives the
// voice slots: single routes of every source kind and polarity, with a via
// source, a remap or a landing, a NaN and sources outside 0..1, and plans of
// several routes.
TEST_F (SnapshotEvaluation, PitchPlanMatchesTheVoicePitchScope)
{
    auto viaMacro = route (4, 6, 0.06f, 1);
    viaMacro.expression.viaSource = 9;
    auto remapped = route (2, 2, -40.0f);
    remapped.expression.remapEnabled = true;
    remapped.expression.remapCurve = 0.5f;
    auto stepped = route (6, 1, 12.0f, 1);
    stepped.expression.semitoneStep = true;

    // Each inner list becomes one snapshot. In the last row, the first pair of routes shares
    // target 6, so the sum is compared too, and the second pair has two targets.
    const std::vector<std::vector<Assignment>> plans {
        { viaMacro },                { remapped },                  { stepped },
        { route (4, 6, 0.06f, 1) },  { route (0, 6, -1.0f) },       { route (9, 5, 48.0f) },
        { route (17, 1, -0.3f, 1) }, { route (2, 236, 3.0f, 1) },   { route (6, 9, 0.5f) },
        { route (4, 6, 0.2f), route (9, 6, 0.5f, 1) },             { route (4, 6, 0.2f), route (0, 8, -0.7f) },
    };
    const float values[] { 0.0f, 0.37f, 1.0f, 1.5f, -0.25f, std::numeric_limits<float>::quiet_NaN() };
    ASSERT_FALSE (getEvaluationPlan (compile (plans[0]), Scope::VoicePitch).expressions.empty());

    for (std::size_t p = 0; p < plans.size(); ++p)
        for (const auto v : values)
        {
            SCOPED_TRACE (testing::Message() << "plan " << p << " source " << v);
            const auto s = compile (plans[p]);
            Sources in;
            // These ids cover the sources of all plans above, the via source 9 included. One left
            // out would stay at 0 and miss the odd values.
            for (const int id : { 0, 2, 4, 6, 9, 17 })
                in.set (id, v);

            SnapshotEvaluator::PitchValues pitch {};
            // A pitch slot that the evaluation failed to write would still hold this marker and
            // differ from the voice result.
            pitch.fill (9.0f);
            Eval::calculatePitchTargetValuesInto (pitch, s, in.envelopes, in.lfos, in.macros, in.performance);
            SnapshotEvaluator::VoiceValues voice {};
            Eval::calculateTargetValuesInto (voice, s, in.envelopes, in.lfos, in.macros, in.performance, Scope::VoicePitch);

            // Comparing bits tells -0 from +0 and lets two identical NaN results match, neither of
            // which a float comparison does. A plan target carries its slot in both arrays, and
            // other slots are skipped because they were not written.
            for (const auto& t : getEvaluationPlan (s, Scope::VoicePitch).targets)
                EXPECT_EQ (std::bit_cast<std::uint32_t> (pitch[t.pitchSlot]), std::bit_cast<std::uint32_t> (voice[t.voiceSlot]))
                    << "target " << t.target;
        }
}

TEST_F (SnapshotEvaluation, CompactFilterPlanMatchesTheVoiceFilterScope)
{
    auto remapped = route (9, 26, 0.8f);
    remapped.expression.remapEnabled = true;
    remapped.expression.remapCurve = 0.5f;

    // The two lists differ in the remap on target 26 alone, so the same comparison runs once
    // without expressions and once with them.
    for (const auto& routes : { std::vector<Assignment> { route (0, 25, 20.0f), route (6, 903, 4.0f, 1), route (9, 26, 0.8f) },
                                std::vector<Assignment> { route (0, 25, 20.0f), route (6, 903, 4.0f, 1), remapped } })
    {
        const auto s = compile (routes);
        Sources in;
        in.set (0, 0.5f);
        in.set (6, 0.9f);
        in.set (9, 0.3f);

        SnapshotEvaluator::FilterValues compact {};
        compact.fill (9.0f);
        Eval::calculateFilterTargetValuesInto (compact, s, in.envelopes, in.lfos, in.macros, in.performance);

        SnapshotEvaluator::VoiceValues voice {};
        Eval::calculateTargetValuesInto (voice, s, in.envelopes, in.lfos, in.macros, in.performance, Scope::VoiceFilter);

        EXPECT_FLOAT_EQ (compact[2], voice[25]);
        // Drive is 0.5 * 20 = 10. Target 903, slot 5 here and slot 111 in the voice array, is (2 *
        // 0.9 - 1) * 4 = 3.2.
        EXPECT_FLOAT_EQ (compact[2], 10.0f);
        EXPECT_FLOAT_EQ (compact[3], voice[26]);
        EXPECT_FLOAT_EQ (compact[5], voice[111]);
        EXPECT_FLOAT_EQ (compact[5], 3.2f);
        EXPECT_EQ (compact[0], 9.0f); // unused slot untouched
    }
}

} // namespace marlume::modulation

namespace marlume::modulation
{
// What a caller may compare to skip an evaluation: the sources a plan reads
// (via sources too) and their bits (-0 differs from +0, a NaN equals its own bits).
TEST_F (SnapshotEvaluation, ASourceMaskNamesEverySourceAPlanReads)
{
    auto scaled = route (8, 49, 0.5f);
    scaled.expression.viaSource = 21;
    const auto s = compile ({ route (4, 48, 0.5f, 1), scaled, route (1, 23, 0.3f) });

    // Bits 4 and 8 are the main sources and 21 is the via. Source 0 of the built-in route is
    // missing from both masks because that route is in neither plan.
    EXPECT_EQ (Eval::getSourceMask (getEvaluationPlan (s, Scope::VoiceLfo)), (1u << 4) | (1u << 8) | (1u << 21));
    EXPECT_EQ (Eval::getSourceMask (getEvaluationPlan (s, Scope::VoiceFilter)), 1u << 1);

    SourceValueArray a {}, b {};
    a[29] = 1.0f;
    const auto mask = (1u << 4) | (1u << 21);
    EXPECT_TRUE (Eval::sameSources (a, b, mask)) << "a difference outside the mask";
    // The arrays keep their changes from step to step, so the order matters: index 21 has to match
    // again, through the NaN pair, before index 4 can be what makes the last check differ.
    b[21] = -0.0f;
    EXPECT_FALSE (Eval::sameSources (a, b, mask));
    a[21] = b[21] = std::numeric_limits<float>::quiet_NaN();
    EXPECT_TRUE (Eval::sameSources (a, b, mask));
    a[4] = 0.25f;
    EXPECT_FALSE (Eval::sameSources (a, b, mask));
}
} // namespace marlume::modulation
