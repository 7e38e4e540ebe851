#pragma once

#include "modulation/AssignmentSnapshot.h"

#include <bit>
#include <span>
#include <cstdint>

namespace marlume::modulation
{

// Runs the plans of a compiled AssignmentSnapshot: turns the current source
// values into target values, for the whole engine (indexed by TargetID), for
// one voice (indexed by voice slot), for the six voice-filter targets or for
// the eight pitch targets, and optionally as separate left and right values
// for the filter targets that stereo LFOs drive.
//
// Pure over the snapshot: reads only the snapshot and the given source
// arrays, writes only the caller's arrays, keeps no state, allocates nothing,
// takes no lock. Safe on the audio thread and in any number of voices at
// once on the same snapshot (which the caller keeps alive, e.g. under the
// exchange's read guard).
//
// Every "Into" form first zeroes the targets its plan modulates (other
// entries are left untouched), sums the routes and clamps each modulated
// target to its range. Source values are clamped to 0..1; a NaN source is not
// filtered (producers keep sources finite, applyTargetModulation replaces a
// non-finite modulation).
// The evaluation's arithmetic, shared by the plan walks and the inline pitch road.
namespace evaluator_arithmetic
{
// NaN passes unchanged, as the evaluation contract says.
inline float clampValue (float v, float low, float high) noexcept
{
    return v < low ? low : (high < v ? high : v);
}

inline float plainContribution (float source, const CompiledRoute& route) noexcept
{
    const auto x = clampValue (source, 0.0f, 1.0f);
    return (route.polarity == 1 ? 2.0f * x - 1.0f : x) * route.amount;
}

inline float sourceByKind (std::uint8_t kind, std::uint8_t index, const EnvelopeValues& envelopes, const LfoValues& lfos,
                           const MacroValues& macros, const PerformanceValues& performance) noexcept
{
    switch (static_cast<SourceKind> (kind))
    {
        case SourceKind::envelope:    return envelopes[index & 3u];
        case SourceKind::lfo:         return lfos[index & 3u];
        case SourceKind::macro:       return macros[index & 7u];
        case SourceKind::performance: return index < numPerformanceSources ? performance[index] : 0.0f;
    }
    return 0.0f;
}
} // namespace evaluator_arithmetic

class SnapshotEvaluator
{
public:
    using VoiceValues = VoiceTargetStateArray<float>;
    using FilterValues = std::array<float, numFilterSlots>;
    using PitchValues = std::array<float, numPitchSlots>;

    // Full plan into a zeroed array.
    static TargetValueArray calculateTargetValues (const AssignmentSnapshot& snapshot, const SourceValueArray& sources) noexcept;

    // Full plan.
    static void calculateTargetValuesInto (TargetValueArray& values, const AssignmentSnapshot& snapshot,
                                           const SourceValueArray& sources) noexcept;

    // One scope, sources by id. The voice form is meant for scopes 2-7.
    static void calculateTargetValuesInto (TargetValueArray& values, const AssignmentSnapshot& snapshot,
                                           const SourceValueArray& sources, EvaluationScope scope) noexcept;
    static void calculateTargetValuesInto (VoiceValues& values, const AssignmentSnapshot& snapshot,
                                           const SourceValueArray& sources, EvaluationScope scope) noexcept;

    // One scope, sources split by kind.
    static void calculateTargetValuesInto (TargetValueArray& values, const AssignmentSnapshot& snapshot,
                                           const EnvelopeValues& envelopes, const LfoValues& lfos,
                                           const MacroValues& macros, const PerformanceValues& performance,
                                           EvaluationScope scope) noexcept;
    static void calculateTargetValuesInto (VoiceValues& values, const AssignmentSnapshot& snapshot,
                                           const EnvelopeValues& envelopes, const LfoValues& lfos,
                                           const MacroValues& macros, const PerformanceValues& performance,
                                           EvaluationScope scope) noexcept;

    // Routes and targets of a voice plan without route expressions, given on
    // their own (a part of the plan, each in plan order): the voice form of
    // calculateTargetValuesInto for them alone, with the same arithmetic.
    static void calculatePlainVoiceRoutesInto (VoiceValues& values, std::span<const CompiledRoute> routes,
                                               std::span<const CompiledTarget> targets, const EnvelopeValues& envelopes,
                                               const LfoValues& lfos, const MacroValues& macros,
                                               const PerformanceValues& performance) noexcept;

    // The VoiceStereoFilter plan once with the left and once with the right LFO values.
    static void calculateStereoFilterSideValuesInto (TargetValueArray& left, TargetValueArray& right,
                                                     const AssignmentSnapshot& snapshot, const EnvelopeValues& envelopes,
                                                     const LfoValues& lfoLeft, const LfoValues& lfoRight,
                                                     const MacroValues& macros, const PerformanceValues& performance) noexcept;
    static void calculateStereoFilterSideValuesInto (VoiceValues& left, VoiceValues& right,
                                                     const AssignmentSnapshot& snapshot, const EnvelopeValues& envelopes,
                                                     const LfoValues& lfoLeft, const LfoValues& lfoRight,
                                                     const MacroValues& macros, const PerformanceValues& performance) noexcept;

    // A scope with mono LFO values, plus stereo sides of cutoff, resonance and
    // drive for the filter slots in activeMask; sides of the other stereo
    // targets are copies of the mono values.
    static void calculateTargetAndStereoFilterSideValuesInto (TargetValueArray& values, TargetValueArray& left, TargetValueArray& right,
                                                              const AssignmentSnapshot& snapshot, const EnvelopeValues& envelopes,
                                                              const LfoValues& lfos, const LfoValues& lfoLeft, const LfoValues& lfoRight,
                                                              const MacroValues& macros, const PerformanceValues& performance,
                                                              EvaluationScope scope, std::uint8_t activeMask) noexcept;
    static void calculateTargetAndStereoFilterSideValuesInto (VoiceValues& values, VoiceValues& left, VoiceValues& right,
                                                              const AssignmentSnapshot& snapshot, const EnvelopeValues& envelopes,
                                                              const LfoValues& lfos, const LfoValues& lfoLeft, const LfoValues& lfoRight,
                                                              const MacroValues& macros, const PerformanceValues& performance,
                                                              EvaluationScope scope, std::uint8_t activeMask) noexcept;

    // The compact voice-filter plan, by filter slot (0 cutoff, 1 resonance,
    // 2 drive, 3 key tracking, 4 output, 5 vowel).
    static void calculateFilterTargetValuesInto (FilterValues& values, const AssignmentSnapshot& snapshot,
                                                 const EnvelopeValues& envelopes, const LfoValues& lfos,
                                                 const MacroValues& macros, const PerformanceValues& performance) noexcept;

    // The same with stereo sides for the slots in activeMask; the sides of
    // the other used slots are copies of the mono values.
    static void calculateFilterTargetAndStereoSideValuesInto (FilterValues& values, FilterValues& left, FilterValues& right,
                                                              const AssignmentSnapshot& snapshot, const EnvelopeValues& envelopes,
                                                              const LfoValues& lfos, const LfoValues& lfoLeft, const LfoValues& lfoRight,
                                                              const MacroValues& macros, const PerformanceValues& performance,
                                                              std::uint8_t activeMask) noexcept;

    // The VoicePitch plan into the eight pitch slots. Inline: a voice on its
    // pitch road runs it on every sample, mostly for one plain route.
    static void calculatePitchTargetValuesInto (PitchValues& values, const AssignmentSnapshot& snapshot,
                                                const EnvelopeValues& envelopes, const LfoValues& lfos,
                                                const MacroValues& macros, const PerformanceValues& performance) noexcept
    {
        const auto& plan = getEvaluationPlan (snapshot, EvaluationScope::VoicePitch);

        // One plain route to one target, the usual pitch modulation: the general
        // walk's sum from 0 and clamp without the walks.
        if (plan.routes.size() == 1 && plan.targets.size() == 1 && plan.expressions.empty())
        {
            const auto& route = plan.routes.front();
            const auto& target = plan.targets.front();
            if (route.pitchSlot == target.pitchSlot && target.pitchSlot < numPitchSlots)
            {
                using namespace evaluator_arithmetic;
                float sum = 0.0f;
                sum += plainContribution (sourceByKind (route.sourceKind, route.sourceIndex, envelopes, lfos, macros, performance), route);
                values[target.pitchSlot] = clampValue (sum, target.min, target.max);
                return;
            }
        }

        calculatePitchPlanInto (values, plan, envelopes, lfos, macros, performance);
    }

    // The filter slots (0-2) fed by an LFO whose left or right value differs
    // from its mono value (a NaN counts as different); 0 when no LFO drives
    // cutoff, resonance or drive.
    static std::uint8_t getActiveStereoFilterTargetMask (const AssignmentSnapshot& snapshot, const LfoValues& lfos,
                                                         const LfoValues& lfoLeft, const LfoValues& lfoRight) noexcept;

    // The sources a plan reads (its routes' sources and their via sources), one bit per source id.
    static std::uint32_t getSourceMask (const EvaluationPlan& plan) noexcept;

    // The sources in mask hold the same bits in a and b: a plan reading only
    // those gives the same values from either (evaluation is a pure function
    // of the bits it reads).
    static bool sameSources (const SourceValueArray& a, const SourceValueArray& b, std::uint32_t mask) noexcept
    {
        for (; mask != 0; mask &= mask - 1)
        {
            const auto i = static_cast<std::size_t> (std::countr_zero (mask));
            if (std::bit_cast<std::uint32_t> (a[i]) != std::bit_cast<std::uint32_t> (b[i]))
                return false;
        }
        return true;
    }

private:
    // The whole VoicePitch plan (calculatePitchTargetValuesInto's general walk).
    static void calculatePitchPlanInto (PitchValues& values, const EvaluationPlan& plan, const EnvelopeValues& envelopes,
                                        const LfoValues& lfos, const MacroValues& macros, const PerformanceValues& performance) noexcept;
};

} // namespace marlume::modulation
