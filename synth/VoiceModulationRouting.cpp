/*
 * Turns a compiled modulation snapshot into the tables one voice reads while it renders.
 * setSnapshot clears the smoothers of targets that fall out of use, looks for route shapes simple
 * enough for a shortcut, then derives the group masks and the stage plans. The smoothing passes
 * walk those plans and ramp the values through targetSmoothers, one smoother per voice slot, which
 * every stage shares. prepare sets the ramp lengths. The snapshot is held by pointer and read
 * again by later calls, so it must outlive its use here.
 */
#include "synth/VoiceModulationRouting.h"

#include "modulation/ModulationMatrix.h"
#include "modulation/ModulationTargets.h"
#include "modulation/SnapshotEvaluator.h"

#include <algorithm>
#include <cmath>

namespace marlume::synth
{
namespace
{
using modulation::CompiledRoute;
using modulation::CompiledTarget;
using modulation::EvaluationPlan;
using modulation::EvaluationScope;
using modulation::ModulationMatrix;
using modulation::noSlot;

const EvaluationPlan& plan (const modulation::AssignmentSnapshot& s, EvaluationScope scope) noexcept
{
    return ModulationMatrix::getEvaluationPlan (s, scope);
}

// The voice stage breaks out of the switch, so the last return serves it and any value outside the
// enum.
EvaluationScope scopeOf (VoiceModulationRouting::Stage stage) noexcept
{
    switch (stage)
    {
        case VoiceModulationRouting::Stage::envelope:
            return EvaluationScope::VoiceEnvelope;
        case VoiceModulationRouting::Stage::lfo:
            return EvaluationScope::VoiceLfo;
        case VoiceModulationRouting::Stage::filter:
            return EvaluationScope::VoiceFilter;
        case VoiceModulationRouting::Stage::pitch:
            return EvaluationScope::VoicePitch;
        case VoiceModulationRouting::Stage::voice:
            break;
    }
    return EvaluationScope::Voice;
}

// Source 0 to target 0 at an amount of exactly 1 and not bipolar. The comparison is exact: the
// same route at 0.99 counts as a user's route and rules out the shapes that expect the built-in
// one.
bool isBuiltInRoute (const CompiledRoute& r) noexcept
{
    return r.source == 0 && r.target == 0 && r.amount == 1.0f && r.polarity != 1;
}

// Linear search in plan order. The pointer leads into the plan itself, so it is good only as long
// as the snapshot; null means the plan has no such target.
const CompiledTarget* findTarget (const EvaluationPlan& p, std::uint16_t target) noexcept
{
    for (const auto& t : p.targets)
        if (t.target == target)
            return &t;
    return nullptr;
}

// Copies the route together with its target's limits, so that evaluate needs neither the plan nor
// a search. The source test relies on the order of SourceKind: everything up to and including lfo
// counts.
VoiceModulationRouting::SingleRoute makeSingle (const CompiledRoute& route, const CompiledTarget& range) noexcept
{
    VoiceModulationRouting::SingleRoute s;
    s.active = true;
    s.route = route;
    s.bipolar = route.polarity == 1;
    s.envelopeOrLfoSource = route.sourceKind <= static_cast<std::uint8_t> (modulation::SourceKind::lfo);
    s.minimum = range.min;
    s.maximum = range.max;
    return s;
}

/** The coarse landing bit of a pitch slot, when that slot is a coarse target. */
bool landingSlot (std::uint8_t mask, std::uint8_t pitchSlot) noexcept
{
    // Slots 0, 3 and 5 alone can land. With mask 0x0A (bits 1 and 3), slot 3 lands and slot 1 does
    // not. The slot is tested before the shift, so a slot number too large for the mask never
    // reaches it.
    return (pitchSlot == 0 || pitchSlot == 3 || pitchSlot == 5) && (mask & (1u << pitchSlot)) != 0;
}
} // namespace

VoiceModulationRouting::VoiceModulationRouting() noexcept
    : snapshot (&ModulationMatrix::getEmptyAssignmentSnapshot())
{
    // The flags must stand before the stage plans are built, because each plan entry takes its
    // jump or ramp from them.
    for (std::uint32_t t = 0; t < 1726; ++t)
        if (const auto slot = modulation::voiceSlotForTarget (t); slot != noSlot)
            smoothingEnabled[slot] = smoothingSeconds (t) > 0.0;
    rebuildStagePlans();
}

double VoiceModulationRouting::smoothingSeconds (std::uint32_t t) noexcept
{
    // Ids that match no range fall through to 0 seconds, among them 0, 15, 16, 903 and 912 to 917.
    // Their smoothing flag is then false and their stage plan entries jump.
    if (t == 1 || t == 2 || (t >= 4 && t <= 10) || t == 237)
        return 0.003;
    if ((t >= 11 && t <= 14) || t == 17 || t == 19 || t == 20 || t == 22 || t == 105 || t == 106 || t == 238)
        return 0.005;
    if (t == 23)
        return 0.006;
    if (t == 18 || t == 21 || (t >= 24 && t <= 27))
        return 0.01;
    if ((t >= 28 && t <= 89) || (t >= 101 && t <= 104))
        return 0.02;
    return 0.0;
}

void VoiceModulationRouting::prepare (double sampleRate) noexcept
{
    // A NaN rate fails this comparison too and gets the default.
    const auto rate = sampleRate > 0.0 ? sampleRate : 44100.0;

    for (std::uint32_t t = 0; t < 1726; ++t)
    {
        const auto slot = modulation::voiceSlotForTarget (t);
        if (slot == noSlot)
            continue;

        // At 44,100 Hz, 0.02 s comes to 882 samples and 0.003 s to about 132. The value is put at
        // 0 after the new length is set, so no ramp from the old rate carries on.
        const auto seconds = smoothingSeconds (t);
        smoothingEnabled[slot] = seconds > 0.0;
        targetSmoothers[slot].reset (dsp::LinearRamp::stepsFor (rate, seconds));
        targetSmoothers[slot].setCurrentAndTargetValue (0.0f);
    }
    // The jump flags in the plans are copies of smoothingEnabled and must follow it.
    rebuildStagePlans();
}

void VoiceModulationRouting::setSnapshot (const Snapshot* newSnapshot, const std::array<modulation::LfoParameters, 4>& lfos) noexcept
{
    const auto& s = newSnapshot != nullptr ? *newSnapshot : ModulationMatrix::getEmptyAssignmentSnapshot();

    std::array<bool, numVoiceTargets> inUse{};
    for (const auto scope : {EvaluationScope::Voice, EvaluationScope::VoiceEnvelope, EvaluationScope::VoiceLfo})
        for (const auto& t : plan (s, scope).targets)
            if (t.voiceSlot < numVoiceTargets)
                inUse[t.voiceSlot] = true;

    // A target that drops out goes back to 0, so that a later snapshot using it again does not
    // start from a stale value. Targets in use before and after keep their ramps. This needs the
    // old smoothedTargetInUse, so it runs before the assignment below.
    for (std::size_t i = 0; i < inUse.size(); ++i)
        if (smoothedTargetInUse[i] && !inUse[i])
            targetSmoothers[i].setCurrentAndTargetValue (0.0f);

    smoothedTargetInUse = inUse;
    snapshot = &s;
    // The single routes are only written when their shape matches, so without this a route of the
    // previous snapshot would stay active.
    singleFilterCutoffRoute = {};
    singlePitchRoute = {};
    singleUserVoiceRoute = {};
    noiseSubOnlyModulation = false;

    const auto& filterPlan = plan (s, EvaluationScope::VoiceFilter);
    // Needs one plain route and its own target, both id 23. Any expression rules the shortcut out,
    // since SingleRoute holds only an amount, a polarity and limits.
    if (filterPlan.expressions.empty() && filterPlan.routes.size() == 1 && filterPlan.targets.size() == 1 && filterPlan.routes[0].target == 23 && filterPlan.targets[0].target == 23)
        singleFilterCutoffRoute = makeSingle (filterPlan.routes[0], filterPlan.targets[0]);

    const auto& pitchPlan = plan (s, EvaluationScope::VoicePitch);
    if (pitchPlan.expressions.empty() && pitchPlan.routes.size() == 1 && pitchPlan.targets.size() == 1 && pitchPlan.targets[0].target == pitchPlan.routes[0].target)
        singlePitchRoute = makeSingle (pitchPlan.routes[0], pitchPlan.targets[0]);

    // Reads the snapshot member, so it must come after that has been set.
    updateSharedCutoffPolicy (lfos);

    staticVoiceRoutes = false;
    filterOnlyModulation = s.ampAndFilterOnly;
    pitchOnlyModulation = false;

    const auto& voicePlan = plan (s, EvaluationScope::Voice);
    const bool parametersModulated = s.modulatesEnvelopeParameters || s.modulatesLfoParameters;

    // With modulated envelope or LFO parameters, or stereo filter modulation, the static, pitch
    // and noise shapes below all stay false.
    if (!parametersModulated && !s.hasStereoFilterModulation)
    {
        const auto& r = s.resolved;
        staticVoiceRoutes = r.size() == 1 && r[0].enabled && r[0].builtIn && r[0].source.value == 0 && r[0].target.value == 0 && r[0].amount == 1.0f && r[0].polarity != 1;

        bool anyPitch = false, anyNoiseSub = false, othersBuiltIn = true, othersBuiltInForNoise = true;
        // Two tests run side by side, each excusing its own kind of route and asking the rest to
        // be built in. One pitch route beside the built-in one gives pitch only. Add a route to
        // target 20 and both fail: it breaks the pitch test, and the pitch route breaks the noise
        // test.
        for (const auto& route : voicePlan.routes)
        {
            const auto t = route.target;
            const bool pitch = modulation::isPitchTarget (t);
            const bool noiseSub = (t >= 20 && t <= 22) || t == 237 || t == 238;
            anyPitch |= pitch;
            anyNoiseSub |= noiseSub;
            if (!pitch && !isBuiltInRoute (route))
                othersBuiltIn = false;
            if (!noiseSub && !isBuiltInRoute (route))
                othersBuiltInForNoise = false;
        }

        pitchOnlyModulation = anyPitch && othersBuiltIn;
        // Unlike the pitch shape, this one also demands a plan without expressions.
        noiseSubOnlyModulation = anyNoiseSub && othersBuiltInForNoise && voicePlan.expressions.empty();
    }

    // Looks for the built-in route plus exactly one other. The noise and sub shape is not excluded
    // here, so a lone route to target 20 can set both that flag and singleUserVoiceRoute.
    if (!filterOnlyModulation && !parametersModulated && !s.hasStereoFilterModulation && !staticVoiceRoutes && !pitchOnlyModulation && voicePlan.expressions.empty() && voicePlan.routes.size() == 2 && voicePlan.targets.size() == 2)
    {
        const auto& a = voicePlan.routes[0];
        const auto& b = voicePlan.routes[1];
        // When both routes are built in, b is picked here, and the test for target 0 below then
        // rejects it.
        const CompiledRoute* user = isBuiltInRoute (a) ? &b : (isBuiltInRoute (b) ? &a : nullptr);

        if (user != nullptr && user->target != 0)
            if (const auto* range = findTarget (voicePlan, user->target))
            {
                singleUserVoiceRoute = makeSingle (*user, *range);
                pitchOnlyModulation = false;
            }
    }

    rebuildStaticUsage();
    rebuildStagePlans();
}

void VoiceModulationRouting::rebuildStagePlans() noexcept
{
    const auto landing = snapshot->semitoneStepPitchMask;
    for (const auto stage : {Stage::envelope, Stage::lfo, Stage::filter, Stage::pitch, Stage::voice})
    {
        const auto& p = plan (*snapshot, scopeOf (stage));
        auto& out = stagePlans[(std::size_t) stage];
        out.count = 0;
        // Counts targets that have no voice slot as well, so a snapped smoothInPlace can report a
        // change even when count is 0.
        out.anyTargets = !p.targets.empty();

        for (const auto& t : p.targets)
        {
            if (t.voiceSlot >= numVoiceTargets)
                continue;
            out.targets[(std::size_t) out.count++] = {t.voiceSlot, landingSlot (landing, t.pitchSlot) || !smoothingEnabled[t.voiceSlot]};
        }
        out.sourceMask = modulation::SnapshotEvaluator::getSourceMask (p);
    }
    // The pitch plan's targets as the compact pitch road walks them.
    const auto& pitchPlan = plan (*snapshot, EvaluationScope::VoicePitch);
    // Landing and smoothing are kept apart here, where the stage plans merge them into one jump
    // flag: the compact pass sets the smoother of a landing target but leaves that of an
    // unsmoothed one alone.
    compactPitch.count = 0;
    compactPitch.anyTargets = !pitchPlan.targets.empty();
    for (const auto& t : pitchPlan.targets)
        if (t.voiceSlot < numVoiceTargets && t.pitchSlot < modulation::numPitchSlots
            && compactPitch.count < static_cast<int> (compactPitch.targets.size()))
            compactPitch.targets[(std::size_t) compactPitch.count++] = {t.voiceSlot, t.pitchSlot, landingSlot (landing, t.pitchSlot),
                                                                        smoothingEnabled[t.voiceSlot]};

    // Cleared first, or slots used only by the previous snapshot would keep their flag.
    // smoothVoiceSlotRun reads this by slot instead of searching the plan.
    voiceSlotJumps.fill (false);
    const auto& voiceStage = stagePlans[(std::size_t) Stage::voice];
    for (int k = 0; k < voiceStage.count; ++k)
        voiceSlotJumps[voiceStage.targets[(std::size_t) k].slot] = voiceStage.targets[(std::size_t) k].jumps;

    const auto& voicePlan = plan (*snapshot, EvaluationScope::Voice);
    voiceSlotSources.fill (0);
    // An id out of range, such as −1, adds no bit and is never used as a shift count. A route from
    // source 5 with via source 8 gives its slot 0x20 | 0x100 = 0x120.
    const auto add = [] (std::uint32_t& mask, int id)
    { mask |= id >= 0 && id < modulation::numSources ? 1u << id : 0u; };
    for (std::size_t r = 0; r < voicePlan.routes.size(); ++r)
    {
        const auto& route = voicePlan.routes[r];
        if (route.voiceSlot >= numVoiceTargets)
            continue;
        add (voiceSlotSources[route.voiceSlot], route.source);
        // Expression r belongs to route r; the list may be shorter than the routes, or empty.
        if (r < voicePlan.expressions.size())
            add (voiceSlotSources[route.voiceSlot], voicePlan.expressions[r].getExpression().viaSource);
    }
}

void VoiceModulationRouting::updateSharedCutoffPolicy (const std::array<modulation::LfoParameters, 4>& lfos) noexcept
{
    const auto& filterPlan = plan (*snapshot, EvaluationScope::VoiceFilter);
    // A single expression anywhere in the filter plan rules out sharing for filter 1, whichever
    // target it belongs to.
    bool any = false, shareable = filterPlan.expressions.empty();
    // Envelopes (0 to 3) do not qualify, and LFOs (4 to 7) only in mode 0. This is why the policy
    // must be worked out again when an LFO mode changes.
    const auto voiceIndependent = [&lfos] (int src)
    { return (src >= 8 && src <= 15) || src == 18 || src == 22 || src == 23 || (src >= 4 && src <= 7 && lfos[(std::size_t) (src - 4)].mode == 0); };

    for (const auto& route : filterPlan.routes)
    {
        if (route.target != 23)
            continue;

        any = true;
        // One dependent source spoils it for all. Sources 9 and 5 share if lfos[1] is in mode 0; a
        // further route from source 0 ends that.
        shareable &= voiceIndependent (route.source);
    }

    useSharedCutoffMappingCache = any && shareable;

    // Filter 2's cutoff likewise, from the voice plan (a via source must not depend on the voice either).
    const auto& voicePlan = plan (*snapshot, EvaluationScope::Voice);
    bool anyFilter2 = false, filter2Shareable = true;
    for (std::size_t r = 0; r < voicePlan.routes.size(); ++r)
    {
        if (voicePlan.routes[r].target != 912)
            continue;
        anyFilter2 = true;
        // A negative via means the route has none, which does not stand in the way of sharing.
        const auto via = r < voicePlan.expressions.size() ? voicePlan.expressions[r].getExpression().viaSource : -1;
        filter2Shareable &= voiceIndependent (voicePlan.routes[r].source) && (via < 0 || voiceIndependent (via));
    }
    useSharedFilter2CutoffMappingCache = anyFilter2 && filter2Shareable;
}

void VoiceModulationRouting::rebuildStaticUsage() noexcept
{
    // Everything below only adds bits and flags, so it all has to start from zero.
    modulatedGroupMask = 0;
    filterTargetBits = subTargetBits = noiseTargetBits = 0;
    pitchTargetsModulated = filter2TargetsModulated = ungroupedVoiceTargetsModulated = false;
    filterDynamicTargetsModulated = snapshot->hasStereoFilterModulation;

    const auto group = [this] (Group g)
    { modulatedGroupMask |= 1u << g; };

    for (const auto& target : plan (*snapshot, EvaluationScope::Voice).targets)
    {
        const auto t = target.target;
        // Each target takes the first branch that fits. Pitch comes first, so a pitch target sets
        // its flag and no group bit.
        if (modulation::isPitchTarget (t))
            pitchTargetsModulated = true;
        else if (t == 7)
            group (vco1Phase);
        else if (t == 10)
            group (vco2Phase);
        else if (t == 11)
            group (vco1WavePosition);
        else if (t == 12)
            group (vco2WavePosition);
        else if (t == 13 || t == 14 || (t >= 17 && t <= 19))
            group (mixerGroup);
        else if (t == 15)
            group (vco1Drift);
        else if (t == 16)
            group (vco2Drift);
        else if (t >= 20 && t <= 22)
        {
            // Target 21 sets the group's bit and bit 1 of noiseTargetBits, which is the value 2.
            group (noiseGroup);
            noiseTargetBits |= static_cast<std::uint8_t> (1u << (t - 20));
        }
        else if (t >= 23 && t <= 27)
        {
            group (filterGroup);
            // Targets 23 to 27 take bits 0 to 4, and target 903 below takes bit 5. Only 23, 24 and
            // 26 also set the dynamic flag.
            filterTargetBits |= static_cast<std::uint8_t> (1u << (t - 23));
            if (t == 23 || t == 24 || t == 26)
                filterDynamicTargetsModulated = true;
        }
        else if (t == 903)
        {
            group (filterGroup);
            filterTargetBits |= 0x20;
        }
        else if (t >= 912 && t <= 917)
        {
            // Filter 2 shares filter 1's group bit, so the separate flag is what lets
            // oscillatorsAndFilter1Only tell them apart.
            group (filterGroup);
            filter2TargetsModulated = true;
        }
        else if (t >= 84 && t <= 86)
            group (vco1Unison);
        else if (t >= 87 && t <= 89)
            group (vco2Unison);
        else if (t == 105)
            group (vco1Pan);
        else if (t == 106)
            group (vco2Pan);
        else if (t == 237 || t == 238)
        {
            group (subGroup);
            subTargetBits |= static_cast<std::uint8_t> (1u << (t - 237));
        }
        else if (t != 0)
            ungroupedVoiceTargetsModulated = true;
    }

    if (snapshot->hasStereoFilterModulation)
        group (stereoFilterGroup);
}

void VoiceModulationRouting::resetSmoothers() noexcept
{
    // Slots not marked in use are left as they are. Ramp lengths stay too; only values and targets
    // go to 0.
    for (std::size_t i = 0; i < smoothedTargetInUse.size(); ++i)
        if (smoothedTargetInUse[i])
            targetSmoothers[i].setCurrentAndTargetValue (0.0f);
}

// On entry values must hold fresh route values. The pass overwrites them with smoothed ones, and
// handing those back would make each smoothed value the new target.
bool VoiceModulationRouting::smoothInPlace (TargetArray& values, bool snap, Stage stage) noexcept
{
    const auto& p = stagePlans[(std::size_t) stage];

    if (snap)
    {
        for (int k = 0; k < p.count; ++k)
        {
            const auto slot = p.targets[(std::size_t) k].slot;
            targetSmoothers[slot].setCurrentAndTargetValue (values[slot]);
        }
        return p.anyTargets;
    }

    bool changed = false;
    for (int k = 0; k < p.count; ++k)
    {
        const auto& t = p.targets[(std::size_t) k];
        if (t.jumps)
        {
            targetSmoothers[t.slot].setCurrentAndTargetValue (values[t.slot]);
            // Reported as a change without comparing, since the new value is already in place and
            // the old one is not kept for the caller.
            changed = true;
            continue;
        }

        changed |= smoothOne (t.slot, values[t.slot], true);
    }

    return changed;
}

// Values are indexed by filter slot but the smoothers by voice slot, so this pass moves the same
// ramps as smoothInPlace. With targetsChanged false, a smoothed target's incoming value is
// ignored: its smoother carries on to the target it has and writes the result over it.
bool VoiceModulationRouting::smoothCompactFilterInPlace (std::array<float, 6>& values, bool snap, bool targetsChanged) noexcept
{
    const auto& fp = snapshot->filterPlan;
    bool changed = snap && fp.targetCount > 0;

    for (int i = 0; i < fp.targetCount; ++i)
    {
        const auto& t = fp.targets[(std::size_t)i];
        const auto slot = modulation::voiceSlotForTarget (t.target);
        if (slot >= numVoiceTargets || t.filterSlot >= values.size())
            continue;

        // An unsmoothed target keeps its incoming value, leaves its smoother alone and counts as
        // changed on every pass.
        auto& v = values[t.filterSlot];
        if (snap)
            targetSmoothers[slot].setCurrentAndTargetValue (v);
        else if (!smoothingEnabled[slot])
            changed = true;
        else
            changed |= smoothOne (slot, v, targetsChanged);
    }

    return changed;
}

float VoiceModulationRouting::resolveSourceValue (const SingleRoute& single, float sourceValue) noexcept
{
    auto s = std::clamp (sourceValue, 0.0f, 1.0f);
    // A NaN gets through the clamp, so it is caught here and becomes 0. On a bipolar route that
    // then shapes to −1, not to the middle.
    if (!(sourceValue == sourceValue))
        s = 0.0f;
    // Bipolar maps 0 .. 1 onto −1 .. +1: a source of 0.75 becomes 0.5, and an amount of 0.4 makes
    // that 0.2 before the target's limits apply.
    const auto shaped = single.bipolar ? 2.0f * s - 1.0f : s;
    return std::clamp (single.route.amount * shaped, single.minimum, single.maximum);
}

float VoiceModulationRouting::evaluate (const SingleRoute& single, const modulation::EnvelopeValues& envelopes,
                                        const modulation::LfoValues& lfos, const modulation::MacroValues& macros,
                                        const modulation::PerformanceValues& performance) noexcept
{
    // The source id picks the array and its offset within it: source 5 reads lfos[1], source 18
    // reads performance[2]. Ids from 30 up leave the value at 0, which still goes through the
    // shaping, so a bipolar route gives minus its amount within the limits.
    const auto source = single.route.source;
    float value = 0.0f;
    if (source < 4)
        value = envelopes[source];
    else if (source < 8)
        value = lfos[(std::size_t) (source - 4)];
    else if (source < 16)
        value = macros[(std::size_t) (source - 8)];
    else if (source < 30)
        value = performance[(std::size_t) (source - 16)];
    return resolveSourceValue (single, value);
}
} // namespace marlume::synth
