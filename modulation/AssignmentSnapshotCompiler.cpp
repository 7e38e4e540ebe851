/*
 * Turns a list of modulation routes into the plans, masks and flags of an AssignmentSnapshot.
 * compile puts the built-in route first, then filters and normalises the given routes, and passes
 * each accepted one to SnapshotBuilder::classify. That sorts the route into the full plan and the
 * scope plans it belongs to, and updates the snapshot's masks as it goes. finish runs after the
 * last route and derives what depends on the whole set. Route order is kept throughout, and
 * snapshotsEqual depends on it.
 */
#include "modulation/AssignmentSnapshotCompiler.h"

#include "modulation/ModulationTargets.h"
#include "modulation/TargetModulation.h"

#include <algorithm>
#include <cmath>

namespace marlume::modulation
{
namespace
{
// The index must be below 8: a higher bit is lost in the cast, so 8 would give 0.
constexpr std::uint8_t bit (unsigned index) noexcept
{
    return static_cast<std::uint8_t> (1u << index);
}

// The ranges are inclusive target indices and do not overlap those of isLfoParameterTarget: 79 is
// an envelope parameter, 80 an LFO parameter. classify relies on this when it picks one of the two
// plans with an else-if.
constexpr bool isEnvelopeParameterTarget (std::uint32_t t) noexcept
{
    return (t >= 28 && t <= 47) || (t >= 76 && t <= 79) || (t >= 101 && t <= 104);
}

constexpr bool isLfoParameterTarget (std::uint32_t t) noexcept
{
    return (t >= 48 && t <= 75) || (t >= 80 && t <= 83);
}

// Target 903 lies apart from the other five, so a single range test is not enough. The stereo
// targets 23 to 25 are a subset of these.
constexpr bool isVoiceFilterTarget (std::uint32_t t) noexcept
{
    return (t >= 23 && t <= 27) || t == 903;
}

constexpr bool isStereoFilterTarget (std::uint32_t t) noexcept
{
    return t >= 23 && t <= 25;
}

// Glide time and the unison voice counts are read once per block by the engine.
constexpr bool isBlockGlobalExtra (std::uint32_t t) noexcept
{
    return t == 3 || t == 98 || t == 99;
}

// Master volume and stereo width are applied by the output stage per block.
constexpr bool isBlockEffectsExtra (std::uint32_t t) noexcept
{
    return t == 100 || t == 107;
}

// Fills a snapshot it does not own, so the snapshot and the knob ranges must outlive it. The order
// of calls is reserve, then classify for each route, then finish once.
class SnapshotBuilder
{
public:
    SnapshotBuilder (AssignmentSnapshot& s, const KnobRangeRegistry& registry) noexcept
        : snapshot (s), knobRanges (registry)
    {
    }

    void reserve (std::size_t n)
    {
        // A plan lists a target once however many routes drive it, so its target list cannot
        // outgrow the target table. Expressions get no reservation because they stay empty while
        // the routes are plain.
        const auto targetCapacity = std::min<std::size_t> (n, static_cast<std::size_t> (numTargets));
        snapshot.resolved.reserve (n);

        auto reservePlan = [&] (EvaluationPlan& plan)
        {
            plan.routes.reserve (n);
            plan.targets.reserve (targetCapacity);
        };

        reservePlan (snapshot.fullPlan);
        for (auto& plan : snapshot.scopePlans)
            reservePlan (plan);

        snapshot.filterPlan.routes.reserve (n);
    }

    // Expects a route that compile has already normalised. The main source s and the via source v
    // are handled separately, because either one can make a voice depend on an envelope or LFO.
    void classify (const Assignment& r)
    {
        const auto s = r.source.index();
        // Signed, unlike s: a negative value fails all the via tests below, so such a route is
        // treated as having no via source.
        const auto v = r.expression.viaSource;
        const auto t = r.target.index();

        // Must stay ahead of the table lookup below, which indexes by t without a check of its
        // own.
        if (t >= static_cast<std::uint32_t> (numTargets))
            return;

        const auto group = getTargetTable()[t].group;
        const bool arpeggiatorGroup = group == static_cast<std::uint32_t> (TargetGroup::Arpeggiator);
        const bool effectGroup = group == static_cast<std::uint32_t> (TargetGroup::Effect);

        // The bit is set only when the step can be heard in the result: a depth of 0.0000005 falls
        // under the threshold and leaves the mask unchanged.
        if (! r.builtIn && r.expression.semitoneStep && isCoarsePitchTarget (t)
            && std::isfinite (r.amount) && std::abs (r.amount) > 0.000001f)
            snapshot.semitoneStepPitchMask |= bit (pitchSlotForTarget (t));

        addToPlan (snapshot.fullPlan, r);

        snapshot.usesNoteSources |= (s > 23 || v > 23);
        snapshot.usesAudioFollower |= (s == 27 || v == 27);

        const bool envelopeParam = isEnvelopeParameterTarget (t);
        const bool lfoParam = isLfoParameterTarget (t);
        const bool pitch = isPitchTarget (t);
        const bool filter = isVoiceFilterTarget (t);
        const bool stereo = isStereoFilterTarget (t);
        const bool lfoSource = s >= 4 && s <= 7;

        // LFO sources are numbered 4 to 7 but the masks count from bit 0, so source 6 sets bit 2.
        if (lfoSource && stereo)
        {
            snapshot.hasStereoFilterModulation = true;
            snapshot.stereoFilterLfoMask |= bit (s - 4);
            snapshot.stereoFilterTargetMask |= bit (filterSlotForTarget (t));
        }

        // Marks targets that are evaluated per block and not per voice. Envelope and LFO
        // parameters are excluded first, so they count as per voice whatever their table group is.
        // Global routes leave the envelope and LFO voice masks alone.
        const bool global = ! envelopeParam && ! lfoParam
                         && (arpeggiatorGroup || effectGroup || isBlockGlobalExtra (t) || isBlockEffectsExtra (t));

        if (! global)
        {
            if (s <= 3)
                snapshot.envelopeVoiceMask |= bit (s);
            else if (lfoSource)
                snapshot.lfoVoiceMask |= bit (s - 4);
        }

        if (pitch && s <= 3)
            snapshot.envelopePitchMask |= bit (s);

        // Sources 16 to 29 map to bits 0 to 13 of the 16-bit mask, so source 27 sets bit 11. The
        // sum is cast back because the shift is done in a wider type.
        if (pitch && lfoSource)
            snapshot.lfoPitchMask |= bit (s - 4);
        else if (pitch && s >= 16 && s <= 29)
            snapshot.performancePitchMask = static_cast<std::uint16_t> (snapshot.performancePitchMask | (1u << (s - 16)));

        auto scopePlan = [this] (EvaluationScope scope) -> EvaluationPlan&
        {
            return snapshot.scopePlans[static_cast<std::size_t> (scope)];
        };

        if (arpeggiatorGroup || isBlockGlobalExtra (t))
            addToPlan (scopePlan (EvaluationScope::BlockGlobal), r);
        if (effectGroup || isBlockEffectsExtra (t))
            addToPlan (scopePlan (EvaluationScope::BlockEffects), r);

        // Voice is the remainder: it receives a route only when no parameter or block plan claims
        // its target. A new per-block target must therefore be added to the predicates above, or
        // its routes will be placed here.
        if (envelopeParam)
            addToPlan (scopePlan (EvaluationScope::VoiceEnvelope), r);
        else if (lfoParam)
            addToPlan (scopePlan (EvaluationScope::VoiceLfo), r);
        else if (! arpeggiatorGroup && ! effectGroup && ! isBlockGlobalExtra (t) && ! isBlockEffectsExtra (t))
            addToPlan (scopePlan (EvaluationScope::Voice), r);

        // These narrower plans are additions, not alternatives, so a single route can be in
        // several of them. Target 24 goes into the stereo filter plan and the voice filter plan,
        // besides the full plan.
        if (pitch)
            addToPlan (scopePlan (EvaluationScope::VoicePitch), r);
        if (stereo)
            addToPlan (scopePlan (EvaluationScope::VoiceStereoFilter), r);
        if (filter)
        {
            addToPlan (scopePlan (EvaluationScope::VoiceFilter), r);
            addToFilterPlan (r, s, v, t);
        }

        snapshot.modulatesEnvelopeParameters |= envelopeParam;
        snapshot.modulatesLfoParameters |= lfoParam;
        snapshot.envelopeModulatesLfoParameters |= (s <= 3 && lfoParam);
        snapshot.lfoModulatesEnvelopeParameters |= (lfoSource && envelopeParam);

        // A via source has to be running as much as the main source, so it sets the same masks. A
        // route from source 20 via source 5 to target 24 sets bit 1 of stereoFilterLfoMask,
        // although its main source is no LFO.
        if (v >= 0 && v <= 3)
        {
            const auto via = static_cast<unsigned> (v);
            if (! global)
                snapshot.envelopeVoiceMask |= bit (via);
            if (pitch)
                snapshot.envelopePitchMask |= bit (via);
            if (lfoParam)
                snapshot.envelopeModulatesLfoParameters = true;
        }
        else if (v >= 4 && v <= 7)
        {
            const auto lfo = static_cast<unsigned> (v - 4);
            if (! global)
                snapshot.lfoVoiceMask |= bit (lfo);
            if (pitch)
                snapshot.lfoPitchMask |= bit (lfo);
            if (envelopeParam)
                snapshot.lfoModulatesEnvelopeParameters = true;
            if (stereo)
            {
                snapshot.hasStereoFilterModulation = true;
                snapshot.stereoFilterLfoMask |= bit (lfo);
                snapshot.stereoFilterTargetMask |= bit (filterSlotForTarget (t));
            }
        }
        else if (v >= 16 && pitch)
        {
            snapshot.performancePitchMask = static_cast<std::uint16_t> (snapshot.performancePitchMask | (1u << (v - 16)));
        }
    }

    // Must run exactly once, after the last classify: the loop appends to activeLfos and advances
    // its count, so a second run would enter the same LFOs again.
    void finish()
    {
        auto& filterPlan = snapshot.filterPlan;

        for (std::uint8_t lfo = 0; lfo < numLfoSources; ++lfo)
        {
            // Packs the LFOs with a non-zero mask to the front in ascending order. If only LFOs 1
            // and 3 drive filter slots, they take entries 0 and 1 and the count is 2.
            if (filterPlan.lfoFilterMask[lfo] != 0)
                filterPlan.activeLfos[filterPlan.activeLfoCount++] = { lfo, filterPlan.lfoFilterMask[lfo] };
        }

        const auto& filterScope = snapshot.scopePlans[static_cast<std::size_t> (EvaluationScope::VoiceFilter)];

        if (! filterScope.expressions.empty())
        {
            filterPlan.expressionRoutes = filterScope.routes;
            filterPlan.expressionTargets = filterScope.targets;
            filterPlan.expressions = filterScope.expressions;
        }

        const auto& pitchScope = snapshot.scopePlans[static_cast<std::size_t> (EvaluationScope::VoicePitch)];
        const auto isEnvelopeOrLfo = [] (int source) { return source >= 0 && source <= 7; };

        // Looks at via sources as well as main sources, since a pitch route from another kind of
        // source may still be shaped by an envelope or LFO.
        snapshot.pitchNeedsEnvelopeOrLfo =
            std::any_of (pitchScope.expressions.begin(), pitchScope.expressions.end(),
                         [&] (const CompiledRouteExpression& e) { return isEnvelopeOrLfo (e.getExpression().viaSource); })
            || std::any_of (pitchScope.routes.begin(), pitchScope.routes.end(),
                            [&] (const CompiledRoute& route) { return isEnvelopeOrLfo (route.source); });

        snapshot.filterNeedsEnvelopeOrLfo = filterPlan.envelopeOrLfoMask != 0;
        snapshot.ampAndFilterOnly = computeAmpAndFilterOnly();
    }

private:
    // Appends the route and, on its first appearance, its target. A source or target out of range
    // leaves the plan untouched, which keeps the narrowing casts and table lookups within range.
    void addToPlan (EvaluationPlan& plan, const Assignment& r)
    {
        const auto s = r.source.index();
        const auto t = r.target.index();

        if (s >= static_cast<std::uint32_t> (numSources) || t >= static_cast<std::uint32_t> (numTargets))
            return;

        CompiledRoute route;
        route.source = static_cast<std::uint8_t> (s);
        route.sourceKind = static_cast<std::uint8_t> (sourceKindOf (s));
        route.sourceIndex = sourceIndexWithinKind (s);
        route.target = static_cast<std::uint16_t> (t);
        route.voiceSlot = voiceSlotForTarget (t);
        route.filterSlot = filterSlotForTarget (t);
        route.pitchSlot = pitchSlotForTarget (t);
        route.amount = r.amount;
        route.polarity = r.polarity;
        plan.routes.push_back (route);

        // Plans stay on the plain path until their first shaped route; from
        // then on every route has an expression (identity for plain ones).
        if (! r.expression.isPlain() || ! plan.expressions.empty())
        {
            // The route is already in the list, hence the minus 1. If the fourth route is the
            // first shaped one, this creates three default expressions and the next statement adds
            // the fourth, so index i means the same route in both lists. Later calls find the size
            // already right and the resize does nothing.
            plan.expressions.resize (plan.routes.size() - 1);
            plan.expressions.emplace_back (r.expression,
                                           target_modulation::getTargetUnitsPerSemitone (r.target, knobRanges));
        }

        // Target ids are unique within a plan, and their order is that of first use.
        // plansHaveEqualTargetIds compares that order.
        const bool known = std::any_of (plan.targets.begin(), plan.targets.end(),
                                        [t] (const CompiledTarget& target) { return target.target == t; });

        if (! known)
        {
            const auto& descriptor = getTargetTable()[t];
            plan.targets.push_back ({ static_cast<std::uint16_t> (t), route.voiceSlot, route.filterSlot,
                                      route.pitchSlot, descriptor.min, descriptor.max });
        }
    }

    // Called from classify for voice-filter targets alone, so f is a real filter slot and can be
    // used as a bit index.
    void addToFilterPlan (const Assignment& r, std::uint32_t s, int v, std::uint32_t t)
    {
        const auto f = filterSlotForTarget (t);
        auto& filterPlan = snapshot.filterPlan;
        const auto kind = static_cast<std::uint8_t> (sourceKindOf (s));
        const auto index = sourceIndexWithinKind (s);

        // Polarity is reduced to a flag here: 1 is bipolar and any other value counts as unipolar.
        filterPlan.routes.push_back ({ kind, index, f, static_cast<std::uint8_t> (r.polarity == 1 ? 1 : 0), r.amount });

        // presentMask records which slots already have an entry. As a slot is entered once,
        // targetCount cannot run past the targets array.
        if ((filterPlan.presentMask & bit (f)) == 0)
        {
            const auto& descriptor = getTargetTable()[t];
            filterPlan.targets[filterPlan.targetCount++] = { static_cast<std::uint16_t> (t), f, descriptor.min, descriptor.max };
            filterPlan.presentMask |= bit (f);
        }

        // The comparison relies on the declaration order of SourceKind: kinds declared before
        // macro count as envelope or LFO. Moving an enumerator across macro would change which
        // routes set this mask.
        if ((v >= 0 && v <= 7) || kind < static_cast<std::uint8_t> (SourceKind::macro))
        {
            filterPlan.envelopeOrLfoMask |= bit (f);

            if (kind == static_cast<std::uint8_t> (SourceKind::lfo) && f <= 2)
                filterPlan.lfoFilterMask[index] |= bit (f);
        }

        // A via LFO is entered whatever the main source is; source 6 sets its bit in entry 2.
        // Setting a bit twice is harmless when the main source is the same LFO.
        if (v >= 4 && v <= 7 && f <= 2)
            filterPlan.lfoFilterMask[static_cast<std::size_t> (v - 4)] |= bit (f);
    }

    // True when the Voice plan holds nothing but voice-filter routes and exactly one route to
    // target 0, from source 0 at depth 1 and unipolar. It also needs at least one filter route and
    // no modulated envelope or LFO parameters. Routes in the block plans have no influence, as
    // they are not in the Voice plan.
    bool computeAmpAndFilterOnly() const
    {
        const auto& filterScope = snapshot.scopePlans[static_cast<std::size_t> (EvaluationScope::VoiceFilter)];

        if (filterScope.routes.empty() || snapshot.modulatesEnvelopeParameters || snapshot.modulatesLfoParameters)
            return false;

        const auto& voiceScope = snapshot.scopePlans[static_cast<std::size_t> (EvaluationScope::Voice)];
        int ampRoutes = 0;

        for (const auto& route : voiceScope.routes)
        {
            if (route.target != 0)
            {
                if (! isVoiceFilterTarget (route.target))
                    return false;
                continue;
            }

            // The expression test covers the whole Voice plan, so a shaped filter route also makes
            // the result false, even when the route to target 0 is plain.
            if (route.source != 0 || route.amount != 1.0f || route.polarity != 0 || ! voiceScope.expressions.empty())
                return false;

            ++ampRoutes;
        }

        return ampRoutes == 1;
    }

    AssignmentSnapshot& snapshot;
    const KnobRangeRegistry& knobRanges;
};

bool plansHaveEqualTargetIds (const EvaluationPlan& a, const EvaluationPlan& b) noexcept
{
    return std::equal (a.targets.begin(), a.targets.end(), b.targets.begin(), b.targets.end(),
                       [] (const CompiledTarget& x, const CompiledTarget& y) { return x.target == y.target; });
}

// Amounts are compared exactly, so the smallest change of depth counts as a difference. compile
// replaces NaN beforehand; a NaN would make a route unequal to itself.
bool assignmentsEqual (const Assignment& a, const Assignment& b) noexcept
{
    return a.source == b.source
        && a.target == b.target
        && a.amount == b.amount
        && a.polarity == b.polarity
        && a.enabled == b.enabled
        && a.builtIn == b.builtIn
        && a.expression == b.expression;
}
} // namespace

//==============================================================================
const std::vector<Assignment>& AssignmentSnapshotCompiler::getDefaultAssignments()
{
    // Built on the first call and shared afterwards. compile refuses given routes to target 0, so
    // this is the one route that can drive it.
    static const std::vector<Assignment> defaults = []
    {
        Assignment ampRoute;
        ampRoute.source = SourceID (0);
        ampRoute.target = TargetID (0);
        ampRoute.amount = 1.0f;
        ampRoute.polarity = 0;
        ampRoute.enabled = true;
        ampRoute.builtIn = true;
        return std::vector<Assignment> { ampRoute };
    }();

    return defaults;
}

// A null pointer is accepted and gives a snapshot of the built-in route alone; count is then
// ignored.
AssignmentSnapshot AssignmentSnapshotCompiler::compile (const Assignment* assignments, std::size_t count) const
{
    AssignmentSnapshot snapshot;
    SnapshotBuilder builder (snapshot, knobRanges);

    const auto& builtIns = getDefaultAssignments();
    builder.reserve (builtIns.size() + (assignments != nullptr ? count : 0));

    for (const auto& route : builtIns)
    {
        if (! route.enabled)
            continue;

        snapshot.resolved.push_back (route);
        builder.classify (snapshot.resolved.back());
    }

    if (assignments != nullptr)
    {
        for (std::size_t i = 0; i < count; ++i)
        {
            const auto& route = assignments[i];
            const auto t = route.target.index();

            // Rejected routes leave no trace in the snapshot, not even in resolved. The validity
            // tests come before the table lookup because t is used as its index.
            if (! route.enabled || ! route.source.isValid() || ! route.target.isValid() || t < 1)
                continue;

            const auto& descriptor = getTargetTable()[t];

            // The changes are made on a copy, since the input is const. With bounds of -1 to 1 a
            // depth of 3 becomes 1, and an infinite depth ends at a bound too.
            Assignment accepted = route;
            // A NaN amount would poison every sum on its target; it counts as no depth.
            accepted.amount = std::isnan (route.amount) ? 0.0f : std::clamp (route.amount, descriptor.min, descriptor.max);
            accepted.enabled = true;
            accepted.builtIn = false;
            // Has to precede classify, which reads the via source to set masks.
            accepted.expression.sanitise (numSources);

            // Options that do not apply to the target are switched off, so two lists that differ
            // only in such a flag compile to equal routes.
            if (! isPitchTarget (t))
                accepted.expression.pitchQuantize = false;
            if (! isCoarsePitchTarget (t))
                accepted.expression.semitoneStep = false;

            snapshot.resolved.push_back (accepted);
            builder.classify (snapshot.resolved.back());
        }
    }

    builder.finish();
    return snapshot;
}

// The generation takes no part, so a fresh snapshot with generation 0 can equal a published one.
// The same routes in another order are unequal.
bool AssignmentSnapshotCompiler::snapshotsEqual (const AssignmentSnapshot& a, const AssignmentSnapshot& b) noexcept
{
    const auto& fa = a.filterPlan;
    const auto& fb = b.filterPlan;

    // Sizes, masks and flags come first because they are cheap and end the comparison early,
    // before the lists are walked.
    return a.resolved.size() == b.resolved.size()
        && a.envelopeVoiceMask == b.envelopeVoiceMask
        && a.lfoVoiceMask == b.lfoVoiceMask
        && a.envelopePitchMask == b.envelopePitchMask
        && a.lfoPitchMask == b.lfoPitchMask
        && a.performancePitchMask == b.performancePitchMask
        && a.stereoFilterLfoMask == b.stereoFilterLfoMask
        && a.stereoFilterTargetMask == b.stereoFilterTargetMask
        && fa.targetCount == fb.targetCount
        && fa.presentMask == fb.presentMask
        && fa.activeLfoCount == fb.activeLfoCount
        && fa.envelopeOrLfoMask == fb.envelopeOrLfoMask
        && fa.lfoFilterMask == fb.lfoFilterMask
        && a.ampAndFilterOnly == b.ampAndFilterOnly
        && a.pitchNeedsEnvelopeOrLfo == b.pitchNeedsEnvelopeOrLfo
        && a.filterNeedsEnvelopeOrLfo == b.filterNeedsEnvelopeOrLfo
        && a.hasStereoFilterModulation == b.hasStereoFilterModulation
        && a.modulatesEnvelopeParameters == b.modulatesEnvelopeParameters
        && a.modulatesLfoParameters == b.modulatesLfoParameters
        && a.envelopeModulatesLfoParameters == b.envelopeModulatesLfoParameters
        && a.lfoModulatesEnvelopeParameters == b.lfoModulatesEnvelopeParameters
        && std::equal (a.resolved.begin(), a.resolved.end(), b.resolved.begin(), b.resolved.end(), assignmentsEqual)
        && plansHaveEqualTargetIds (a.fullPlan, b.fullPlan);
}

} // namespace marlume::modulation
