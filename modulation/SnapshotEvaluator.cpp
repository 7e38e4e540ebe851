/*
 * Runs compiled modulation plans: it clears the listed targets, adds up each route's contribution
 * and clamps the sums to the target ranges. Small source readers and index types let the same
 * templates serve flat or grouped sources and full or slot-sized output arrays. Plans without
 * expressions take short plain loops, while plans with them go through
 * CompiledRouteExpression::evaluate(). Stereo variants repeat the sums with left and right LFO
 * values, and filter slots outside the active mask copy the mono result. Output entries that a
 * plan does not target keep what the caller had in them, so callers own their initial contents.
 */
#include "modulation/SnapshotEvaluator.h"

#include <algorithm>

namespace marlume::modulation
{
namespace
{
using evaluator_arithmetic::clampValue;
using evaluator_arithmetic::plainContribution;

//==============================================================================
// Source access.
struct SourcesById
{
    // Held by reference, as are the groups in SourcesByKind, so a reader must not outlive the
    // arrays it was built from.
    const SourceValueArray& values;

    float ofRoute (const CompiledRoute& route) const noexcept { return byId (route.source); }

    // The unsigned casts fold two tests into one: -1 turns into a huge number and fails the
    // comparison just as an id past the end does. Either reads as 0.
    float byId (int id) const noexcept
    {
        return static_cast<unsigned> (id) < static_cast<unsigned> (numSources) ? values[static_cast<std::size_t> (id)] : 0.0f;
    }
};

// Reads the same sources from separate groups. Swapping in another LFO array is all it takes to
// evaluate a plan for the left or right side.
struct SourcesByKind
{
    const EnvelopeValues& envelopes;
    const LfoValues& lfos;
    const MacroValues& macros;
    const PerformanceValues& performance;

    float byKind (std::uint8_t kind, std::uint8_t index) const noexcept
    {
        return evaluator_arithmetic::sourceByKind (kind, index, envelopes, lfos, macros, performance);
    }

    // Uses the kind and index already stored in the route, which spares the plain loops the id
    // split done in byId().
    float ofRoute (const CompiledRoute& route) const noexcept { return byKind (route.sourceKind, route.sourceIndex); }

    float byId (int id) const noexcept
    {
        if (static_cast<unsigned> (id) >= static_cast<unsigned> (numSources))
            return 0.0f;

        // Via sources are known by flat id alone, so the id is split into its kind and its index
        // within that kind here.
        const auto source = static_cast<std::uint32_t> (id);
        return byKind (static_cast<std::uint8_t> (sourceKindOf (source)), sourceIndexWithinKind (source));
    }
};

//==============================================================================
// Where a route or target lands in each array shape.
struct ByTarget
{
    // The size doubles as the bound for "not in this array": the loops below skip a record whose
    // of() result is at or beyond it. Because of() is a template, routes and targets share the
    // same lookup.
    static constexpr std::size_t size = numTargets;
    template <typename Record> static std::size_t of (const Record& r) noexcept { return r.target; }
};

// Places records in the smaller per-voice array. A target without a place there must carry a slot
// of at least numVoiceSlots to be skipped.
struct ByVoiceSlot
{
    static constexpr std::size_t size = numVoiceSlots;
    template <typename Record> static std::size_t of (const Record& r) noexcept { return r.voiceSlot; }
};

struct ByPitchSlot
{
    static constexpr std::size_t size = numPitchSlots;
    template <typename Record> static std::size_t of (const Record& r) noexcept { return r.pitchSlot; }
};

// Used for the filter plan when it has expressions; the plain filter loops index by filterSlot
// directly.
struct ByFilterSlot
{
    static constexpr std::size_t size = numFilterSlots;
    template <typename Record> static std::size_t of (const Record& r) noexcept { return r.filterSlot; }
};

//==============================================================================
template <typename Index, typename Values, typename Sources, typename Routes = std::vector<CompiledRoute>,
          typename Targets = std::vector<CompiledTarget>, typename Expressions = std::vector<CompiledRouteExpression>>
void executeRoutes (Values& values, const Routes& routes, const Targets& targets, const Expressions& expressions,
                    const Sources& sources) noexcept
{
    // Clears the plan's own targets rather than the whole array. A slot that a route feeds but no
    // target lists would keep adding to its old value, so each routed slot needs a target entry.
    for (const auto& target : targets)
        if (const auto i = Index::of (target); i < Index::size)
            values[i] = 0.0f;

    // The expression list is either empty, meaning that no route needs shaping, or runs parallel
    // to the routes by index.
    if (expressions.empty())
    {
        for (const auto& route : routes)
            if (const auto i = Index::of (route); i < Index::size)
                values[i] += plainContribution (sources.ofRoute (route), route);
    }
    else
    {
        // Entry r of both lists belongs together. Should the lengths differ, the surplus of the
        // longer list is ignored instead of read out of bounds.
        const auto count = std::min (routes.size(), expressions.size());

        for (std::size_t r = 0; r < count; ++r)
        {
            const auto& route = routes[r];
            const auto i = Index::of (route);

            if (i >= Index::size)
                continue;

            const auto& expression = expressions[r];
            const auto viaSource = expression.getExpression().viaSource;
            // A factor of 1 leaves the route unscaled when there is no via source; evaluate()
            // expects that value in this case.
            const auto via = viaSource == -1 ? 1.0f : sources.byId (viaSource);
            // Polarity 1 means bipolar, where a source of 0.5 contributes nothing and 0
            // contributes the full negative amount before any remap or via.
            values[i] += expression.evaluate (sources.byId (route.source), via, route.amount, route.polarity == 1);
        }
    }

    // Clamps after the last route so that opposing routes can cancel. With a range of 0 to 1,
    // contributions of 0.8, 0.6 and -0.5 give 0.9; clamping after each addition would give 0.5.
    for (const auto& target : targets)
        if (const auto i = Index::of (target); i < Index::size)
            values[i] = clampValue (values[i], target.min, target.max);
}

// Unpacks a plan whose routes, targets and expressions sit in the default vectors. The filter plan
// and the span-based entry point call executeRoutes() directly because their lists are held
// differently.
template <typename Index, typename Values, typename Sources>
void executePlan (Values& values, const EvaluationPlan& plan, const Sources& sources) noexcept
{
    executeRoutes<Index> (values, plan.routes, plan.targets, plan.expressions, sources);
}

// One route's contribution with the left or right LFO values in place of the mono ones.
inline float sideContribution (const CompiledRoute& route, float monoContribution, const LfoValues& sideLfos) noexcept
{
    // Sources other than LFOs are the same on both sides, so the mono contribution is reused
    // instead of computed again.
    if (route.sourceKind != static_cast<std::uint8_t> (SourceKind::lfo))
        return monoContribution;

    // The mask keeps the index within 0 to 3, so a stray 5 reads entry 1 rather than past the four
    // LFOs.
    return plainContribution (sideLfos[route.sourceIndex & 3u], route);
}

// Computes both sides in full, with no mono result and no active mask. The two readers differ in
// their LFO array alone.
template <typename Index, typename Values>
void executeStereoSides (Values& left, Values& right, const EvaluationPlan& plan, const EnvelopeValues& envelopes,
                         const LfoValues& lfoLeft, const LfoValues& lfoRight, const MacroValues& macros,
                         const PerformanceValues& performance) noexcept
{
    const SourcesByKind leftSources { envelopes, lfoLeft, macros, performance };
    const SourcesByKind rightSources { envelopes, lfoRight, macros, performance };

    // Shaped routes are run as two complete passes, since a via source may be an LFO and then
    // differs per side even when the route's main source does not.
    if (! plan.expressions.empty())
    {
        executePlan<Index> (left, plan, leftSources);
        executePlan<Index> (right, plan, rightSources);
        return;
    }

    // From here both sides share one walk over the plan, doing the same clear, add and clamp steps
    // as executeRoutes().
    for (const auto& target : plan.targets)
        if (const auto i = Index::of (target); i < Index::size)
            left[i] = right[i] = 0.0f;

    for (const auto& route : plan.routes)
    {
        if (const auto i = Index::of (route); i < Index::size)
        {
            left[i] += plainContribution (leftSources.ofRoute (route), route);
            right[i] += plainContribution (rightSources.ofRoute (route), route);
        }
    }

    for (const auto& target : plan.targets)
    {
        if (const auto i = Index::of (target); i < Index::size)
        {
            left[i] = clampValue (left[i], target.min, target.max);
            right[i] = clampValue (right[i], target.min, target.max);
        }
    }
}

// The range test comes first so that the shift stays within the eight bits of the mask. With mask
// 0x05, slots 0 and 2 are active, while slot 1 and slots of 8 or more are not.
inline bool slotIsActive (std::uint8_t filterSlot, std::uint8_t activeMask) noexcept
{
    return filterSlot < 8 && (activeMask & (1u << filterSlot)) != 0;
}

// Computes the mono values for a scope and the two filter sides together. Sides outside activeMask
// end up equal to the mono value, so a caller can read left and right for each stereo target
// without checking the mask.
template <typename Index, typename Values>
void executeWithStereoSides (Values& values, Values& left, Values& right, const AssignmentSnapshot& snapshot,
                             const EnvelopeValues& envelopes, const LfoValues& lfos, const LfoValues& lfoLeft,
                             const LfoValues& lfoRight, const MacroValues& macros, const PerformanceValues& performance,
                             EvaluationScope scope, std::uint8_t activeMask) noexcept
{
    // Stereo sides exist for cutoff, resonance and drive only.
    activeMask &= 0x07u;

    const auto& plan = getEvaluationPlan (snapshot, scope);
    const auto& stereoPlan = getEvaluationPlan (snapshot, EvaluationScope::VoiceStereoFilter);
    const SourcesByKind mono { envelopes, lfos, macros, performance };

    // One shaped route in either plan sends both through the general path, because the joint loop
    // below handles plain contributions alone.
    if (! plan.expressions.empty() || ! stereoPlan.expressions.empty())
    {
        executePlan<Index> (values, plan, mono);
        executeStereoSides<Index> (left, right, stereoPlan, envelopes, lfoLeft, lfoRight, macros, performance);

        // Must follow both plan runs: the copy needs the clamped mono value and replaces the side
        // value just computed for an inactive slot. It also relies on the chosen scope having
        // filled values for these targets.
        for (const auto& target : stereoPlan.targets)
            if (const auto i = Index::of (target); i < Index::size && ! slotIsActive (target.filterSlot, activeMask))
                left[i] = right[i] = values[i];

        return;
    }

    for (const auto& target : plan.targets)
        if (const auto i = Index::of (target); i < Index::size)
            values[i] = 0.0f;

    // Inactive sides need no clearing, as the last loop overwrites them with the mono value.
    for (const auto& target : stereoPlan.targets)
        if (const auto i = Index::of (target); i < Index::size && slotIsActive (target.filterSlot, activeMask))
            left[i] = right[i] = 0.0f;

    // The sides are summed from the routes of the chosen scope, not from the stereo plan's. That
    // scope must therefore contain the stereo filter routes, or the sides would miss them.
    for (const auto& route : plan.routes)
    {
        const auto i = Index::of (route);

        if (i >= Index::size)
            continue;

        // Computed once and handed to both sides, which replace it only when the route's source is
        // an LFO.
        const auto contribution = plainContribution (mono.ofRoute (route), route);
        values[i] += contribution;

        if (slotIsActive (route.filterSlot, activeMask))
        {
            left[i] += sideContribution (route, contribution, lfoLeft);
            right[i] += sideContribution (route, contribution, lfoRight);
        }
    }

    for (const auto& target : plan.targets)
        if (const auto i = Index::of (target); i < Index::size)
            values[i] = clampValue (values[i], target.min, target.max);

    // Comes after the mono clamp above, so the copies made for inactive slots are already within
    // range.
    for (const auto& target : stereoPlan.targets)
    {
        const auto i = Index::of (target);

        if (i >= Index::size)
            continue;

        if (slotIsActive (target.filterSlot, activeMask))
        {
            left[i] = clampValue (left[i], target.min, target.max);
            right[i] = clampValue (right[i], target.min, target.max);
        }
        else
        {
            left[i] = right[i] = values[i];
        }
    }
}

//==============================================================================
// The compact voice-filter plan.
void executeFilterPlan (SnapshotEvaluator::FilterValues& values, const AssignmentSnapshot& snapshot,
                        const SourcesByKind& sources) noexcept
{
    const auto& plan = snapshot.filterPlan;

    // Expressions work on full route and target records, which the filter plan keeps in lists of
    // their own beside the compact ones. Those lists are used here and the compact ones ignored.
    if (! plan.expressions.empty())
    {
        executeRoutes<ByFilterSlot> (values, plan.expressionRoutes, plan.expressionTargets, plan.expressions, sources);
        return;
    }

    // The mask has one bit per filter slot in use. Slots with a clear bit are not zeroed and keep
    // the caller's value.
    for (std::uint8_t slot = 0; slot < numFilterSlots; ++slot)
        if ((plan.presentMask & (1u << slot)) != 0)
            values[slot] = 0.0f;

    for (const auto& route : plan.routes)
    {
        if (route.filterSlot >= numFilterSlots)
            continue;

        // The source is clamped before the polarity is applied. A value of 0.75 with amount 10
        // adds 7.5 when unipolar and (2 * 0.75 - 1) * 10 = 5 when bipolar.
        const auto x = clampValue (sources.byKind (route.sourceKind, route.sourceIndex), 0.0f, 1.0f);
        values[route.filterSlot] += (route.bipolar != 0 ? 2.0f * x - 1.0f : x) * route.amount;
    }

    // The second bound stops the loop at numFilterSlots even if the stored count is larger.
    for (std::uint8_t t = 0; t < plan.targetCount && t < numFilterSlots; ++t)
    {
        const auto& target = plan.targets[t];
        if (target.filterSlot < numFilterSlots)
            values[target.filterSlot] = clampValue (values[target.filterSlot], target.min, target.max);
    }
}
} // namespace

//==============================================================================
TargetValueArray SnapshotEvaluator::calculateTargetValues (const AssignmentSnapshot& snapshot, const SourceValueArray& sources) noexcept
{
    // Zeroed first because the plan writes its own targets alone; here the remaining entries come
    // back as 0, unlike in the Into variants.
    TargetValueArray values {};
    calculateTargetValuesInto (values, snapshot, sources);
    return values;
}

void SnapshotEvaluator::calculateTargetValuesInto (TargetValueArray& values, const AssignmentSnapshot& snapshot,
                                                   const SourceValueArray& sources) noexcept
{
    // Uses the full plan, whereas the overloads with a scope pick one of the snapshot's partial
    // plans and leave targets outside it untouched. Several scopes can therefore fill one array in
    // turn.
    executePlan<ByTarget> (values, snapshot.fullPlan, SourcesById { sources });
}

void SnapshotEvaluator::calculateTargetValuesInto (TargetValueArray& values, const AssignmentSnapshot& snapshot,
                                                   const SourceValueArray& sources, EvaluationScope scope) noexcept
{
    executePlan<ByTarget> (values, getEvaluationPlan (snapshot, scope), SourcesById { sources });
}

// Same evaluation into the compact voice array; targets without a voice slot are skipped.
void SnapshotEvaluator::calculateTargetValuesInto (VoiceValues& values, const AssignmentSnapshot& snapshot,
                                                   const SourceValueArray& sources, EvaluationScope scope) noexcept
{
    executePlan<ByVoiceSlot> (values, getEvaluationPlan (snapshot, scope), SourcesById { sources });
}

void SnapshotEvaluator::calculateTargetValuesInto (TargetValueArray& values, const AssignmentSnapshot& snapshot,
                                                   const EnvelopeValues& envelopes, const LfoValues& lfos,
                                                   const MacroValues& macros, const PerformanceValues& performance,
                                                   EvaluationScope scope) noexcept
{
    executePlan<ByTarget> (values, getEvaluationPlan (snapshot, scope), SourcesByKind { envelopes, lfos, macros, performance });
}

void SnapshotEvaluator::calculateTargetValuesInto (VoiceValues& values, const AssignmentSnapshot& snapshot,
                                                   const EnvelopeValues& envelopes, const LfoValues& lfos,
                                                   const MacroValues& macros, const PerformanceValues& performance,
                                                   EvaluationScope scope) noexcept
{
    executePlan<ByVoiceSlot> (values, getEvaluationPlan (snapshot, scope), SourcesByKind { envelopes, lfos, macros, performance });
}

// Takes bare route and target lists instead of a snapshot. The empty expression span forces the
// plain branch, so routes that need via, remap or quantising must not be passed in here.
void SnapshotEvaluator::calculatePlainVoiceRoutesInto (VoiceValues& values, std::span<const CompiledRoute> routes,
                                                       std::span<const CompiledTarget> targets, const EnvelopeValues& envelopes,
                                                       const LfoValues& lfos, const MacroValues& macros,
                                                       const PerformanceValues& performance) noexcept
{
    executeRoutes<ByVoiceSlot> (values, routes, targets, std::span<const CompiledRouteExpression> {},
                                SourcesByKind { envelopes, lfos, macros, performance });
}

// Fills just the stereo filter targets, and both sides for each of them; there is no active mask
// to fall back to mono values.
void SnapshotEvaluator::calculateStereoFilterSideValuesInto (TargetValueArray& left, TargetValueArray& right,
                                                             const AssignmentSnapshot& snapshot, const EnvelopeValues& envelopes,
                                                             const LfoValues& lfoLeft, const LfoValues& lfoRight,
                                                             const MacroValues& macros, const PerformanceValues& performance) noexcept
{
    executeStereoSides<ByTarget> (left, right, getEvaluationPlan (snapshot, EvaluationScope::VoiceStereoFilter),
                                  envelopes, lfoLeft, lfoRight, macros, performance);
}

void SnapshotEvaluator::calculateStereoFilterSideValuesInto (VoiceValues& left, VoiceValues& right,
                                                             const AssignmentSnapshot& snapshot, const EnvelopeValues& envelopes,
                                                             const LfoValues& lfoLeft, const LfoValues& lfoRight,
                                                             const MacroValues& macros, const PerformanceValues& performance) noexcept
{
    executeStereoSides<ByVoiceSlot> (left, right, getEvaluationPlan (snapshot, EvaluationScope::VoiceStereoFilter),
                                     envelopes, lfoLeft, lfoRight, macros, performance);
}

// The mono result follows scope, but the sides always follow the stereo filter plan.
void SnapshotEvaluator::calculateTargetAndStereoFilterSideValuesInto (TargetValueArray& values, TargetValueArray& left, TargetValueArray& right,
                                                                      const AssignmentSnapshot& snapshot, const EnvelopeValues& envelopes,
                                                                      const LfoValues& lfos, const LfoValues& lfoLeft, const LfoValues& lfoRight,
                                                                      const MacroValues& macros, const PerformanceValues& performance,
                                                                      EvaluationScope scope, std::uint8_t activeMask) noexcept
{
    executeWithStereoSides<ByTarget> (values, left, right, snapshot, envelopes, lfos, lfoLeft, lfoRight,
                                      macros, performance, scope, activeMask);
}

void SnapshotEvaluator::calculateTargetAndStereoFilterSideValuesInto (VoiceValues& values, VoiceValues& left, VoiceValues& right,
                                                                      const AssignmentSnapshot& snapshot, const EnvelopeValues& envelopes,
                                                                      const LfoValues& lfos, const LfoValues& lfoLeft, const LfoValues& lfoRight,
                                                                      const MacroValues& macros, const PerformanceValues& performance,
                                                                      EvaluationScope scope, std::uint8_t activeMask) noexcept
{
    executeWithStereoSides<ByVoiceSlot> (values, left, right, snapshot, envelopes, lfos, lfoLeft, lfoRight,
                                         macros, performance, scope, activeMask);
}

void SnapshotEvaluator::calculateFilterTargetValuesInto (FilterValues& values, const AssignmentSnapshot& snapshot,
                                                         const EnvelopeValues& envelopes, const LfoValues& lfos,
                                                         const MacroValues& macros, const PerformanceValues& performance) noexcept
{
    executeFilterPlan (values, snapshot, SourcesByKind { envelopes, lfos, macros, performance });
}

// The filter-plan counterpart of executeWithStereoSides(), with the same rule: slots outside
// activeMask get the mono value on both sides. Slots absent from the plan are left alone in all
// three arrays.
void SnapshotEvaluator::calculateFilterTargetAndStereoSideValuesInto (FilterValues& values, FilterValues& left, FilterValues& right,
                                                                      const AssignmentSnapshot& snapshot, const EnvelopeValues& envelopes,
                                                                      const LfoValues& lfos, const LfoValues& lfoLeft, const LfoValues& lfoRight,
                                                                      const MacroValues& macros, const PerformanceValues& performance,
                                                                      std::uint8_t activeMask) noexcept
{
    // Just the lowest three slots have stereo sides, so higher bits are dropped and those slots
    // follow the mono value.
    activeMask &= 0x07u;
    const auto& plan = snapshot.filterPlan;

    if (! plan.expressions.empty())
    {
        // Each side is computed in a local copy and merged afterwards. Starting from the current
        // contents means that a present slot without an expression target keeps its old value
        // instead of an undefined one.
        FilterValues leftResult = left;
        FilterValues rightResult = right;
        executeFilterPlan (values, snapshot, SourcesByKind { envelopes, lfos, macros, performance });
        executeFilterPlan (leftResult, snapshot, SourcesByKind { envelopes, lfoLeft, macros, performance });
        executeFilterPlan (rightResult, snapshot, SourcesByKind { envelopes, lfoRight, macros, performance });

        for (std::uint8_t slot = 0; slot < numFilterSlots; ++slot)
        {
            if ((plan.presentMask & (1u << slot)) == 0)
                continue;

            // Both choices read finished, clamped results, which is why the merge waits for all
            // three runs.
            const bool active = slotIsActive (slot, activeMask);
            left[slot] = active ? leftResult[slot] : values[slot];
            right[slot] = active ? rightResult[slot] : values[slot];
        }

        return;
    }

    const SourcesByKind mono { envelopes, lfos, macros, performance };

    // Clears the sides regardless of activeMask, which is harmless because the final loop
    // overwrites the inactive ones.
    for (std::uint8_t slot = 0; slot < numFilterSlots; ++slot)
        if ((plan.presentMask & (1u << slot)) != 0)
            values[slot] = left[slot] = right[slot] = 0.0f;

    for (const auto& route : plan.routes)
    {
        if (route.filterSlot >= numFilterSlots)
            continue;

        // Applies the same clamp, polarity and amount to whichever source value is given, so mono,
        // left and right cannot drift apart.
        auto contributionWith = [&route] (float source)
        {
            const auto x = clampValue (source, 0.0f, 1.0f);
            return (route.bipolar != 0 ? 2.0f * x - 1.0f : x) * route.amount;
        };

        const auto contribution = contributionWith (mono.byKind (route.sourceKind, route.sourceIndex));
        values[route.filterSlot] += contribution;

        if (slotIsActive (route.filterSlot, activeMask))
        {
            // An LFO route is evaluated again with the side's own value; other kinds add the mono
            // contribution as it is.
            const bool lfo = route.sourceKind == static_cast<std::uint8_t> (SourceKind::lfo);
            left[route.filterSlot] += lfo ? contributionWith (lfoLeft[route.sourceIndex & 3u]) : contribution;
            right[route.filterSlot] += lfo ? contributionWith (lfoRight[route.sourceIndex & 3u]) : contribution;
        }
    }

    for (std::uint8_t t = 0; t < plan.targetCount && t < numFilterSlots; ++t)
    {
        const auto& target = plan.targets[t];
        const auto slot = target.filterSlot;

        if (slot >= numFilterSlots)
            continue;

        // The mono value is clamped before the branch below may copy it to the sides.
        values[slot] = clampValue (values[slot], target.min, target.max);

        if (slotIsActive (slot, activeMask))
        {
            left[slot] = clampValue (left[slot], target.min, target.max);
            right[slot] = clampValue (right[slot], target.min, target.max);
        }
        else
        {
            left[slot] = right[slot] = values[slot];
        }
    }
}

// The caller supplies the plan itself rather than a snapshot and scope. Routes and targets without
// a pitch slot are skipped.
void SnapshotEvaluator::calculatePitchPlanInto (PitchValues& values, const EvaluationPlan& plan,
                                                const EnvelopeValues& envelopes, const LfoValues& lfos,
                                                const MacroValues& macros, const PerformanceValues& performance) noexcept
{
    executePlan<ByPitchSlot> (values, plan, SourcesByKind { envelopes, lfos, macros, performance });
}

// Finds which filter targets need separate sides right now by comparing each listed LFO's side
// values with its mono value. If LFO 1 is 0.5 in mono but 0.4 on the left, its mask is added; if
// all three agree, it adds nothing.
std::uint8_t SnapshotEvaluator::getActiveStereoFilterTargetMask (const AssignmentSnapshot& snapshot, const LfoValues& lfos,
                                                                 const LfoValues& lfoLeft, const LfoValues& lfoRight) noexcept
{
    const auto& plan = snapshot.filterPlan;
    std::uint8_t mask = 0;

    // The count is capped at numLfoSources, so a larger stored count cannot run past that many
    // entries.
    for (std::uint8_t i = 0; i < plan.activeLfoCount && i < numLfoSources; ++i)
    {
        const auto lfo = plan.activeLfos[i].lfo & 3u;

        // Written as negated equality so that a NaN on either side counts as a spread.
        if (! (lfoLeft[lfo] == lfos[lfo]) || ! (lfoRight[lfo] == lfos[lfo]))
            mask = static_cast<std::uint8_t> (mask | plan.activeLfos[i].mask);
    }

    return mask;
}

// Collects the sources a plan reads, one bit per id. A route from source 2 with via source 5 gives
// 4 + 32 = 36.
std::uint32_t SnapshotEvaluator::getSourceMask (const EvaluationPlan& plan) noexcept
{
    std::uint32_t mask = 0;
    const auto add = [&mask] (int id)
    {
        // Drops the -1 that stands for no via source, and keeps the shift within the 32-bit mask
        // given ids of 0 to 29.
        if (id >= 0 && id < numSources)
            mask |= 1u << id;
    };

    for (const auto& route : plan.routes)
        add (route.source);
    // Via sources count as well, since evaluate() needs their values even when no route uses them
    // as its main source.
    for (const auto& expression : plan.expressions)
        add (expression.getExpression().viaSource);
    return mask;
}

} // namespace marlume::modulation
