/*
 * Checks how a list of modulation routes compiles into a snapshot: a resolved list, one evaluation
 * plan per scope, a compact filter plan, and the masks and flags that sum them up. Most tests
 * build routes with the shared helper, compile them here and read the plans back through
 * getEvaluationPlan. The built-in route to target 0 comes first in the resolved list, so user
 * routes start at index 1. Plans keep route order, and several tests index by it. The last test
 * goes through ModulationMatrix, whose snapshot follows its stored user list.
 */
#include "modulation/ModulationMatrix.h"

#include "tests/modulation/TestRoutes.h"

#include <gtest/gtest.h>

#include <limits>

namespace marlume::modulation
{
namespace
{
using Scope = EvaluationScope;

using test::route;

// The vector may be empty, in which case data() can be null and the count is zero, so the compiler
// has to accept that pair. Vector and compiler are both gone on return: the snapshot must not
// refer to either.
AssignmentSnapshot compile (std::vector<Assignment> routes, const KnobRangeRegistry& registry)
{
    return AssignmentSnapshotCompiler (registry).compile (routes.data(), routes.size());
}

std::vector<int> routeTargets (const EvaluationPlan& plan)
{
    std::vector<int> targets;
    for (const auto& r : plan.routes)
        targets.push_back (r.target);
    return targets;
}

class SnapshotCompilation : public ::testing::Test
{
protected:
    std::unique_ptr<KnobRangeRegistry> registry = std::make_unique<KnobRangeRegistry>();
};
} // namespace

TEST_F (SnapshotCompilation, BuiltInRouteAlone)
{
    const auto s = compile ({}, *registry);

    ASSERT_EQ (s.resolved.size(), 1u);
    EXPECT_TRUE (s.resolved[0].builtIn);
    EXPECT_EQ (routeTargets (s.fullPlan), std::vector<int> { 0 });
    EXPECT_EQ (routeTargets (getEvaluationPlan (s, Scope::Voice)), std::vector<int> { 0 });

    // Scope 4 is left out because it is Scope::Voice, which holds the built-in route.
    for (int scope : { 0, 1, 2, 3, 5, 6, 7 })
        EXPECT_TRUE (getEvaluationPlan (s, static_cast<Scope> (scope)).routes.empty()) << scope;

    EXPECT_FALSE (s.ampAndFilterOnly);
    EXPECT_EQ (s.envelopeVoiceMask, 1);
    EXPECT_EQ (s.lfoVoiceMask | s.envelopePitchMask | s.lfoPitchMask | s.performancePitchMask
                   | s.semitoneStepPitchMask | s.stereoFilterLfoMask | s.stereoFilterTargetMask, 0);
    EXPECT_EQ (s.filterPlan.targetCount, 0);
    EXPECT_EQ (s.generation, 0u);

    EXPECT_TRUE (ModulationMatrix::assignmentSnapshotsEqual (s, ModulationMatrix::getEmptyAssignmentSnapshot()));
    // Comparing addresses shows that an out-of-range scope such as 9 yields the Voice plan itself,
    // not an equal copy or an empty plan.
    EXPECT_EQ (&getEvaluationPlan (s, static_cast<Scope> (9)), &getEvaluationPlan (s, Scope::Voice));
}

TEST_F (SnapshotCompilation, LfoToCutoffSetsTheStereoFilterSummary)
{
    // Source 4 is the first LFO, since sources 0 to 3 are envelopes, and target 23 is filter slot
    // 0. Both indices are zero-based, so the LFO masks and the filter masks alike come out as 1 <<
    // 0 = 1.
    const auto s = compile ({ route (4, 23, 2.0f, 1) }, *registry);

    EXPECT_TRUE (s.ampAndFilterOnly);
    EXPECT_TRUE (s.hasStereoFilterModulation);
    EXPECT_EQ (s.stereoFilterLfoMask, 1);
    EXPECT_EQ (s.stereoFilterTargetMask, 1);
    EXPECT_EQ (s.filterPlan.lfoFilterMask[0], 1);
    EXPECT_EQ (s.filterPlan.activeLfoCount, 1);
    EXPECT_EQ (s.filterPlan.activeLfos[0].lfo, 0);
    EXPECT_EQ (s.filterPlan.activeLfos[0].mask, 1);
    EXPECT_EQ (s.filterPlan.targetCount, 1);
    EXPECT_EQ (s.filterPlan.presentMask, 1);
    EXPECT_EQ (s.filterPlan.envelopeOrLfoMask, 1);
    EXPECT_TRUE (s.filterNeedsEnvelopeOrLfo);
    EXPECT_EQ (s.lfoVoiceMask, 1);

    // The cutoff route is copied into the Voice, VoiceFilter and VoiceStereoFilter plans, while
    // the built-in route stays out of the two filter plans.
    EXPECT_EQ (routeTargets (s.fullPlan), (std::vector<int> { 0, 23 }));
    EXPECT_EQ (routeTargets (getEvaluationPlan (s, Scope::Voice)), (std::vector<int> { 0, 23 }));
    EXPECT_EQ (routeTargets (getEvaluationPlan (s, Scope::VoiceFilter)), std::vector<int> { 23 });
    EXPECT_EQ (routeTargets (getEvaluationPlan (s, Scope::VoiceStereoFilter)), std::vector<int> { 23 });
    EXPECT_TRUE (getEvaluationPlan (s, Scope::VoicePitch).routes.empty());

    const auto& filterRoute = s.filterPlan.routes.at (0);
    EXPECT_EQ (filterRoute.sourceKind, 1);
    EXPECT_EQ (filterRoute.sourceIndex, 0);
    EXPECT_EQ (filterRoute.bipolar, 1);
    EXPECT_EQ (filterRoute.amount, 2.0f);
}

TEST_F (SnapshotCompilation, ScopesMasksAndClampsByRoute)
{
    struct Case
    {
        const char* name;
        Assignment assignment;
        std::vector<int> scopes;   // scoped plans holding the user route
        float compiledAmount;
        // Bits count sources within their kind, and bit 0 of envelopeVoice comes from the built-in
        // route. Source 2 on a pitch target thus gives envelopeVoice 1 | 4 = 5 and envelopePitch
        // 4. Performance source 20 has index 4 and gives 16.
        std::uint8_t envelopeVoice, lfoVoice, envelopePitch, lfoPitch;
        std::uint16_t performancePitch;
    };

    auto withVia = [] (Assignment a, int via) { a.expression.viaSource = via; return a; };

    // Scope numbers: 0 BlockGlobal, 1 BlockEffects, 2 VoiceEnvelope, 3 VoiceLfo, 4 Voice, 5
    // VoicePitch, 6 VoiceFilter, 7 VoiceStereoFilter. Routes in scopes 0 and 1 leave the voice
    // masks alone: source 1 on target 98 keeps envelopeVoice at 1, while on target 104 it gives 1
    // | 2 = 3. A via source counts like a main one, so via 3 on a pitch target gives 1 | 8 = 9.
    const Case cases[] = {
        { "amount clamped to the target range", route (8, 24, 100.0f), { 4, 6, 7 }, 1.0f, 1, 0, 0, 0, 0 },
        { "negative amount clamped", route (8, 3, -5000.0f), { 0 }, -2000.0f, 1, 0, 0, 0, 0 },
        { "arpeggiator target is block-global", route (0, 91, 10.0f), { 0 }, 10.0f, 1, 0, 0, 0, 0 },
        { "classic arpeggiator", route (4, 1725, 10.0f), { 0 }, 10.0f, 1, 0, 0, 0, 0 },
        { "unison voices are block-global", route (1, 98, 3.0f), { 0 }, 3.0f, 1, 0, 0, 0, 0 },
        { "effect slot", route (9, 500, 0.5f), { 1 }, 0.5f, 1, 0, 0, 0, 0 },
        { "master volume", route (4, 100, 0.5f), { 1 }, 0.5f, 1, 0, 0, 0, 0 },
        { "stereo width", route (4, 107, 0.5f), { 1 }, 0.5f, 1, 0, 0, 0, 0 },
        { "envelope parameter", route (5, 28, 1.0f), { 2 }, 1.0f, 1, 2, 0, 0, 0 },
        { "envelope depth", route (1, 104, 1.0f), { 2 }, 1.0f, 3, 0, 0, 0, 0 },
        { "lfo parameter", route (2, 49, 1.0f), { 3 }, 1.0f, 5, 0, 0, 0, 0 },
        { "lfo waveform", route (8, 83, 1.0f), { 3 }, 1.0f, 1, 0, 0, 0, 0 },
        { "pitch from velocity", route (16, 5, 12.0f), { 4, 5 }, 12.0f, 1, 0, 0, 0, 1 },
        { "pitch from an envelope", route (2, 236, 1.0f), { 4, 5 }, 1.0f, 5, 0, 4, 0, 0 },
        { "pitch from an lfo", route (7, 9, 50.0f), { 4, 5 }, 50.0f, 1, 8, 0, 8, 0 },
        { "voice filter vowel", route (8, 903, 2.0f), { 4, 6 }, 2.0f, 1, 0, 0, 0, 0 },
        { "filter 2 cutoff is a plain voice target", route (8, 912, 2.0f), { 4 }, 2.0f, 1, 0, 0, 0, 0 },
        { "via envelope on a pitch target", withVia (route (8, 1, 12.0f), 3), { 4, 5 }, 12.0f, 9, 0, 8, 0, 0 },
        { "via lfo on a pitch target", withVia (route (8, 2, 12.0f), 6), { 4, 5 }, 12.0f, 1, 4, 0, 4, 0 },
        { "via performance on a pitch target", withVia (route (8, 4, 12.0f), 20), { 4, 5 }, 12.0f, 1, 0, 0, 0, 16 },
        { "via envelope on a global target", withVia (route (8, 500, 0.5f), 2), { 1 }, 0.5f, 1, 0, 0, 0, 0 },
    };

    for (const auto& c : cases)
    {
        const auto s = compile ({ c.assignment }, *registry);
        ASSERT_EQ (s.resolved.size(), 2u) << c.name;
        EXPECT_EQ (s.resolved[1].amount, c.compiledAmount) << c.name;
        EXPECT_FALSE (s.resolved[1].builtIn) << c.name;

        for (int scope = 0; scope < numEvaluationScopes; ++scope)
        {
            const auto& plan = getEvaluationPlan (s, static_cast<Scope> (scope));
            // The user route is recognised by its target alone. That works because the built-in
            // route has target 0 and no row uses it.
            const bool holdsUserRoute = std::any_of (plan.routes.begin(), plan.routes.end(), [&] (const CompiledRoute& r)
                                                     { return r.target == c.assignment.target.index(); });
            const bool expected = std::find (c.scopes.begin(), c.scopes.end(), scope) != c.scopes.end();
            EXPECT_EQ (holdsUserRoute, expected) << c.name << " scope " << scope;
        }

        EXPECT_EQ (s.envelopeVoiceMask, c.envelopeVoice) << c.name;
        EXPECT_EQ (s.lfoVoiceMask, c.lfoVoice) << c.name;
        EXPECT_EQ (s.envelopePitchMask, c.envelopePitch) << c.name;
        EXPECT_EQ (s.lfoPitchMask, c.lfoPitch) << c.name;
        EXPECT_EQ (s.performancePitchMask, c.performancePitch) << c.name;
    }
}

TEST_F (SnapshotCompilation, QuantiserAndSemitoneStepOnlyWhereTheTargetCanUseThem)
{
    auto quantised = route (8, 3, 100.0f);
    quantised.expression.pitchQuantize = true;
    auto stepped = route (8, 2, 10.0f);
    stepped.expression.semitoneStep = true;
    auto steppedCoarse = route (8, 5, 10.0f);
    steppedCoarse.expression.semitoneStep = true;
    auto quantisedPitch = route (8, 6, 10.0f);
    quantisedPitch.expression.pitchQuantize = true;
    // The resolved flag and the summary mask are decided apart: this step keeps its flag in
    // resolved[5], yet its tiny amount leaves no bit in the mask.
    auto tinyStep = route (8, 8, 0.0000005f);
    tinyStep.expression.semitoneStep = true;

    const auto s = compile ({ quantised, stepped, steppedCoarse, quantisedPitch, tinyStep }, *registry);
    ASSERT_EQ (s.resolved.size(), 6u);
    // resolved[i + 1] is route i of the compile call. A flag is dropped where the target cannot
    // use it, as with the quantiser on target 3 and the step on target 2. It stays on targets 5, 6
    // and 8.
    EXPECT_FALSE (s.resolved[1].expression.pitchQuantize);
    EXPECT_FALSE (s.resolved[2].expression.semitoneStep);
    EXPECT_TRUE (s.resolved[3].expression.semitoneStep);
    EXPECT_TRUE (s.resolved[4].expression.pitchQuantize);
    EXPECT_TRUE (s.resolved[5].expression.semitoneStep);

    // Only VCO I coarse (pitch slot 3) counts: the other step is below the threshold.
    EXPECT_EQ (s.semitoneStepPitchMask, 1 << 3);

    // The fine-tune quantiser works in cents.
    const auto& pitchPlan = getEvaluationPlan (s, Scope::VoicePitch);
    // Expressions run parallel to routes once a plan has them. Target 3 is not in the pitch scope,
    // so this plan holds targets 2, 5, 6 and 8, and index 2 is the quantised target 6.
    ASSERT_EQ (pitchPlan.expressions.size(), pitchPlan.routes.size());
    EXPECT_EQ (pitchPlan.expressions[2].getUnitsPerSemitone(), 100.0f);
}

TEST_F (SnapshotCompilation, IdentityExpressionsFillInForEarlierPlainRoutes)
{
    auto shaped = route (9, 13, 1.0f);
    shaped.expression.viaSource = 10;

    const auto s = compile ({ route (8, 13, 0.2f), route (8, 14, 0.2f), shaped, route (8, 17, 0.2f) }, *registry);
    const auto& voice = getEvaluationPlan (s, Scope::Voice);

    // The built-in route and two plain routes precede the shaped one.
    ASSERT_EQ (voice.routes.size(), 5u);
    ASSERT_EQ (voice.expressions.size(), 5u);
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE (voice.expressions[static_cast<std::size_t> (i)].getExpression() == RouteExpression {}) << i;
    EXPECT_EQ (voice.expressions[3].getExpression().viaSource, 10);
    EXPECT_EQ (voice.targets.size(), 4u); // 0, 13, 14, 17
    EXPECT_FALSE (s.ampAndFilterOnly);

    // Scopes without shaped routes stay on the plain path.
    EXPECT_TRUE (getEvaluationPlan (s, Scope::BlockGlobal).expressions.empty());
}

TEST_F (SnapshotCompilation, InvalidRoutesLeaveNoTrace)
{
    auto disabled = route (8, 13, 0.5f);
    disabled.enabled = false;

    const auto plain = compile ({}, *registry);
    // The rejected routes are, in order: switched off, aimed at target 0 (kept for the built-in
    // route), source 30 past the last id 29, target 1726 past the last id 1725, and a negative
    // source.
    const auto withInvalid = compile ({ disabled, route (8, 0, 0.5f), route (30, 13, 0.5f), route (8, 1726, 0.5f),
                                        route (-1, 13, 0.5f) }, *registry);

    EXPECT_EQ (withInvalid.resolved.size(), 1u);
    EXPECT_TRUE (AssignmentSnapshotCompiler::snapshotsEqual (plain, withInvalid));
}

TEST_F (SnapshotCompilation, FilterPlanFromMixedSourcesAndVias)
{
    auto viaLfo = route (8, 24, 0.5f);
    viaLfo.expression.viaSource = 6;

    // Targets 23 to 26 take filter slots 0 to 3 and target 903 takes slot 5. These routes fill
    // slots 2, 1, 3 and 5, hence presentMask 4 + 2 + 8 + 32 = 46.
    const auto s = compile ({ route (0, 25, 10.0f), viaLfo, route (9, 26, 0.5f), route (5, 903, 1.0f) }, *registry);
    const auto& f = s.filterPlan;

    EXPECT_EQ (f.targetCount, 4);
    EXPECT_EQ (f.presentMask, 0b101110);
    // Targets are packed in route order, not by slot, so the drive route comes first. Entry 4, the
    // first past targetCount, holds slot 255.
    EXPECT_EQ (f.targets[0].target, 25);
    EXPECT_EQ (f.targets[0].filterSlot, 2);
    EXPECT_EQ (f.targets[0].max, 24.0f);
    EXPECT_EQ (f.targets[4].filterSlot, 255);
    EXPECT_EQ (f.envelopeOrLfoMask, 0b100110); // drive (ENV 1), resonance (via LFO 3), vowel (LFO 2)
    EXPECT_EQ (f.lfoFilterMask[2], 0b010);     // LFO 3 drives resonance through the via
    EXPECT_EQ (f.lfoFilterMask[1], 0);         // vowel is not a stereo slot
    EXPECT_EQ (f.activeLfoCount, 1);
    EXPECT_TRUE (s.hasStereoFilterModulation);
    EXPECT_EQ (s.stereoFilterLfoMask, 1 << 2);
    EXPECT_EQ (s.stereoFilterTargetMask, 1 << 1);

    // The via made scope 6 an expression plan: the filter plan carries a copy.
    EXPECT_EQ (f.expressions.size(), 4u);
    EXPECT_EQ (f.expressionRoutes.size(), 4u);
    EXPECT_EQ (f.expressionTargets.size(), 4u);
}

TEST_F (SnapshotCompilation, SummaryFlags)
{
    // Target 49 belongs to an LFO and target 30 to an envelope, so the first two routes cross over
    // and set both parameter flags and both cross flags. None of the four routes reaches a pitch
    // target.
    const auto s = compile ({ route (0, 49, 1.0f), route (4, 30, 1.0f), route (24, 13, 1.0f), route (27, 100, 0.5f) }, *registry);
    EXPECT_TRUE (s.modulatesEnvelopeParameters);
    EXPECT_TRUE (s.modulatesLfoParameters);
    EXPECT_TRUE (s.envelopeModulatesLfoParameters);
    EXPECT_TRUE (s.lfoModulatesEnvelopeParameters);
    EXPECT_TRUE (s.usesNoteSources);
    EXPECT_TRUE (s.usesAudioFollower);
    EXPECT_FALSE (s.pitchNeedsEnvelopeOrLfo);

    const auto pitch = compile ({ route (8, 1, 1.0f) }, *registry);
    // A macro on a pitch target needs no envelope or LFO. An envelope as via source changes that,
    // because its value is read as well.
    EXPECT_FALSE (pitch.pitchNeedsEnvelopeOrLfo);
    auto viaEnvelope = route (8, 1, 1.0f);
    viaEnvelope.expression.viaSource = 1;
    EXPECT_TRUE (compile ({ viaEnvelope }, *registry).pitchNeedsEnvelopeOrLfo);
}

TEST_F (SnapshotCompilation, EqualityFollowsTheRoutesNotTheGeneration)
{
    auto shaped = route (4, 23, 2.0f);
    shaped.expression.remapEnabled = true;
    shaped.expression.remapCurve = 0.5f;

    auto a = compile ({ shaped, route (8, 500, 0.25f) }, *registry);
    auto b = compile ({ shaped, route (8, 500, 0.25f) }, *registry);
    // The generation is left out of the comparison, while a change inside an expression (curve 0.5
    // to 0.25) or a missing route is enough to make two snapshots differ.
    b.generation = 99;
    EXPECT_TRUE (AssignmentSnapshotCompiler::snapshotsEqual (a, b));

    shaped.expression.remapCurve = 0.25f;
    EXPECT_FALSE (AssignmentSnapshotCompiler::snapshotsEqual (a, compile ({ shaped, route (8, 500, 0.25f) }, *registry)));
    EXPECT_FALSE (AssignmentSnapshotCompiler::snapshotsEqual (a, compile ({ route (8, 500, 0.25f) }, *registry)));

    // A NaN amount never reaches a plan.
    const auto nanRoute = compile ({ route (8, 13, std::numeric_limits<float>::quiet_NaN()) }, *registry);
    EXPECT_EQ (nanRoute.resolved[1].amount, 0.0f);
}

TEST_F (SnapshotCompilation, MatrixObjectKeepsUserRoutes)
{
    ModulationMatrix matrix;
    matrix.prepare (48000.0, 256);
    EXPECT_EQ (matrix.getAssignmentSnapshot().resolved.size(), 1u);

    // An unusable source or target is refused on entry. A disabled route, in contrast, is stored
    // but left out of the snapshot.
    EXPECT_FALSE (matrix.addUserAssignment (route (30, 13, 1.0f)));
    EXPECT_FALSE (matrix.addUserAssignment (route (8, 0, 1.0f)));
    EXPECT_FALSE (matrix.addUserAssignment (route (8, 1726, 1.0f)));

    auto disabled = route (9, 14, 1.0f);
    disabled.enabled = false;
    EXPECT_TRUE (matrix.addUserAssignment (route (8, 24, 5.0f)));
    EXPECT_TRUE (matrix.addUserAssignment (disabled));

    // Two stored routes, one of them disabled, resolve to two entries: the built-in route and the
    // enabled one. The amount is already clamped in the stored list, 5 becoming 1.
    EXPECT_EQ (matrix.getUserAssignments().size(), 2u);
    EXPECT_EQ (matrix.getUserAssignments()[0].amount, 1.0f);
    EXPECT_EQ (matrix.getResolvedAssignments().size(), 2u);
    EXPECT_EQ (matrix.getAssignmentSnapshot().resolved.size(), 2u);

    matrix.clearUserAssignments();
    EXPECT_EQ (matrix.getAssignmentSnapshot().resolved.size(), 1u);
}

} // namespace marlume::modulation
