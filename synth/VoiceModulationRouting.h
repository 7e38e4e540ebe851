#pragma once

#include "common/LinearRamp.h"
#include "modulation/AssignmentSnapshot.h"
#include "modulation/LfoParameters.h"
#include "modulation/ModulationTypes.h"

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>

namespace marlume::synth
{
/**
    What one voice makes of a compiled modulation snapshot: which voice
    targets it smooths, which parameter groups the routes reach, the route
    shapes that let the render take a cheaper road (static voice, pitch only,
    filter only, noise and sub only, a single route), the single-route
    evaluators, and the per-target smoothers that turn stepwise target values
    into ramps.

    Threads: audio thread only, one per voice. No allocation, no lock.
*/
class VoiceModulationRouting
{
public:
    using TargetArray = modulation::VoiceTargetStateArray<float>;
    using Snapshot = modulation::AssignmentSnapshot;

    static constexpr int numVoiceTargets = modulation::numVoiceSlots;

    /** Which plan a smoothing pass walks. */
    enum class Stage
    {
        envelope = 0, // scope 2
        lfo = 1,      // scope 3
        filter = 2,   // scope 6
        pitch = 3,    // scope 5
        voice = 4     // scope 4
    };

    /** Parameter groups (bits of the modulated and dirty group masks). */
    enum Group : std::uint32_t
    {
        vco1WavePosition = 0,
        vco2WavePosition,
        vco1Drift,
        vco2Drift,
        vco1Unison,
        vco2Unison,
        vco1Phase,
        vco2Phase,
        vco1Pan,
        vco2Pan,
        subGroup,
        mixerGroup,
        noiseGroup,
        filterGroup,
        stereoFilterGroup
    };
    static constexpr std::uint32_t allGroups = 0x7fff;

    /** One route's arithmetic, cached for the single-route roads. */
    struct SingleRoute
    {
        bool active = false;
        modulation::CompiledRoute route{};
        bool bipolar = false;
        bool envelopeOrLfoSource = false;
        float minimum = 0.0f;
        float maximum = 0.0f;
    };

    VoiceModulationRouting() noexcept;

    /** Smoothing time in seconds of a voice target id (0: never smoothed). */
    static double smoothingSeconds (std::uint32_t target) noexcept;

    /** Ramp lengths for a sample rate (44,100 when not positive); every smoother at 0. */
    void prepare (double sampleRate) noexcept;

    /** Adopts a snapshot (null: the empty snapshot) and rebuilds everything
        derived from it. The LFO parameters decide the cutoff-sharing policy. */
    void setSnapshot (const Snapshot* snapshot, const std::array<modulation::LfoParameters, 4>& lfos) noexcept;

    /** Recomputes the cutoff-sharing policies (filter 1's, filter 2's) after the LFO modes changed. */
    void updateSharedCutoffPolicy (const std::array<modulation::LfoParameters, 4>& lfos) noexcept;

    /** Value, target and countdown 0 for every target in use. */
    void resetSmoothers() noexcept;

    /** Walks the stage's plan: with snap every smoother jumps to its value;
        otherwise smoothed targets ramp and write their smoothed values back.
        False only when every target is smoothed and nothing moved. */
    bool smoothInPlace (TargetArray& values, bool snap, Stage stage) noexcept;

    /** smoothInPlace over the voice plan without snap, leaving out the slots
        marked in skip (targets whose smoothers rest on the values they hold). */
    void smoothVoiceTargetsExcept (TargetArray& values, const std::array<bool, numVoiceTargets>& skip) noexcept
    {
        smoothVoicePlan (values, [&skip] (std::uint8_t slot) { return skip[slot]; });
    }
    /** smoothInPlace over the voice plan without snap, inline for the per-sample road. */
    void smoothVoiceTargets (TargetArray& values) noexcept
    {
        smoothVoicePlan (values, [] (std::uint8_t) { return false; });
    }

    /** The sources the stage's routes read (their own and their via sources), one bit per source id. */
    std::uint32_t stageSourceMask (Stage stage) const noexcept { return stagePlans[(std::size_t) stage].sourceMask; }

    /** Every ramped target of the stage rests on a finite target: a smoothing
        pass over the values it wrote last, from the same route values, writes
        the same values and leaves every smoother as it is. */
    bool stageSmoothersAtRest (Stage stage) const noexcept
    {
        const auto& p = stagePlans[(std::size_t) stage];
        for (int k = 0; k < p.count; ++k)
        {
            const auto& t = p.targets[(std::size_t) k];
            if (t.jumps)
                continue;
            const auto& smoother = targetSmoothers[t.slot];
            if (smoother.isSmoothing() || !std::isfinite (smoother.getTargetValue()))
                return false;
        }
        return true;
    }
    /** The sources the voice plan's routes to a slot read (their via sources included), one bit per source id. */
    std::uint32_t voiceSlotSourceMask (std::size_t slot) const noexcept { return slot < voiceSlotSources.size() ? voiceSlotSources[slot] : ~0u; }
    /** A smoothing pass handed value for the slot gives it back and leaves
        the smoother as it is: the smoother rests on exactly that target (a
        NaN never rests: the pass takes it up as a new target). */
    bool slotRestsAt (std::size_t slot, float value) const noexcept
    {
        const auto& smoother = targetSmoothers[slot];
        return value == value && !smoother.isSmoothing()
               && std::bit_cast<std::uint32_t> (smoother.getTargetValue()) == std::bit_cast<std::uint32_t> (value);
    }
    bool smoothCompactFilterInPlace (std::array<float, 6>& values, bool snap, bool targetsChanged) noexcept;
    /** What smoothInPlace does to one target of the voice plan (slot), the others left alone. */
    bool smoothSingleInPlace (TargetArray& values, std::size_t slot, bool snap) noexcept
    {
        const auto& p = stagePlans[(std::size_t) Stage::voice];
        bool jumps = !smoothingEnabled[slot];
        for (int k = 0; k < p.count; ++k)
            if (p.targets[(std::size_t) k].slot == slot)
                jumps = p.targets[(std::size_t) k].jumps;
        if (snap || jumps)
        {
            targetSmoothers[slot].setCurrentAndTargetValue (values[slot]);
            return true;
        }
        return smoothOne (slot, values[slot], true);
    }
    /** Inline: the voice's per-sample pitch road runs it on every sample. */
    [[gnu::always_inline]] bool smoothCompactPitchInPlace (std::array<float, 8>& values, TargetArray& centre, bool snap,
                                                           bool targetsChanged) noexcept
    {
        bool changed = snap && compactPitch.anyTargets;

        for (int k = 0; k < compactPitch.count; ++k)
        {
            const auto& t = compactPitch.targets[(std::size_t) k];
            const auto slot = t.slot;
            auto& v = values[t.pitchSlot];
            if (snap || t.lands)
            {
                const bool moved = targetSmoothers[slot].getTargetValue() != v;
                targetSmoothers[slot].setCurrentAndTargetValue (v);
                changed |= moved;
            }
            else if (!t.smoothed)
                changed = true;
            else
                changed |= smoothOne (slot, v, targetsChanged);

            centre[slot] = v;
        }

        return changed;
    }
    /** n samples of what smoothVoiceTargets does to one slot of the voice
        plan, values[0..n) the route values in, the smoothed values out. */
    void smoothVoiceSlotRun (std::uint8_t slot, float* values, int n) noexcept
    {
        if (n <= 0 || slot >= numVoiceTargets)
            return;
        // The ramp lives in registers for the run.
        auto smoother = targetSmoothers[slot];
        if (voiceSlotJumps[slot])
            smoother.setCurrentAndTargetValue (values[n - 1]);
        else
            for (int s = 0; s < n; ++s)
                smoothWith (smoother, values[s], true);
        targetSmoothers[slot] = smoother;
    }

    /** The cached route's value for these sources: clamp (amount × s', min, max). */
    static float evaluate (const SingleRoute& route, const modulation::EnvelopeValues& envelopes,
                           const modulation::LfoValues& lfos, const modulation::MacroValues& macros,
                           const modulation::PerformanceValues& performance) noexcept;
    static float resolveSourceValue (const SingleRoute& route, float sourceValue) noexcept;

    const Snapshot& getSnapshot() const noexcept { return *snapshot; }

    /** The voice routes reach nothing but the amplifier, the VCO groups (wave
        positions, drifts, unison, phases, pans) and filter 1 with its stereo
        sides: nothing between the sources and filter 1's output but filter 1. */
    bool oscillatorsAndFilter1Only() const noexcept
    {
        constexpr std::uint32_t allowed = 0x3ffu | (1u << filterGroup) | (1u << stereoFilterGroup);
        return (modulatedGroupMask & ~allowed) == 0 && !pitchTargetsModulated && !filter2TargetsModulated && !ungroupedVoiceTargetsModulated;
    }

    // Shapes and masks of the current snapshot.
    bool staticVoiceRoutes = true;
    bool filterOnlyModulation = false;
    bool pitchOnlyModulation = false;
    bool noiseSubOnlyModulation = false;
    bool pitchTargetsModulated = false;
    bool filterDynamicTargetsModulated = false;
    bool filter2TargetsModulated = false;
    // A voice route reaches a target other than the amplifier that belongs
    // to no parameter group and is no pitch target.
    bool ungroupedVoiceTargetsModulated = false;
    bool useSharedCutoffMappingCache = false;
    bool useSharedFilter2CutoffMappingCache = false;
    std::uint32_t modulatedGroupMask = 0;
    std::uint8_t filterTargetBits = 0;
    std::uint8_t subTargetBits = 0;
    std::uint8_t noiseTargetBits = 0;

    SingleRoute singleFilterCutoffRoute;
    SingleRoute singlePitchRoute;
    SingleRoute singleUserVoiceRoute;

    std::array<dsp::LinearRamp, numVoiceTargets> targetSmoothers;
    std::array<bool, numVoiceTargets> smoothingEnabled{};
    std::array<bool, numVoiceTargets> smoothedTargetInUse{};

private:
    // Called for every smoothed target on every sample: inline, and a smoother
    // at rest that is handed its own target again returns at once.
    bool smoothOne (std::size_t slot, float& value, bool takeNewTarget) noexcept
    {
        return smoothWith (targetSmoothers[slot], value, takeNewTarget);
    }
    [[gnu::always_inline]] static bool smoothWith (dsp::LinearRamp& smoother, float& value, bool takeNewTarget) noexcept
    {
        const bool wasMoving = smoother.isSmoothing();
        const auto oldTarget = smoother.getTargetValue();
        if (!wasMoving && oldTarget == oldTarget && (!takeNewTarget || value == oldTarget))
        {
            value = oldTarget;
            return false;
        }

        if (takeNewTarget)
            smoother.setTargetValue (value);

        value = smoother.getNextValue();
        return wasMoving || smoother.isSmoothing() || smoother.getTargetValue() != oldTarget;
    }
    template <typename Skip>
    [[gnu::always_inline]] void smoothVoicePlan (TargetArray& values, Skip&& skip) noexcept
    {
        const auto& p = stagePlans[(std::size_t) Stage::voice];
        for (int k = 0; k < p.count; ++k)
        {
            const auto& t = p.targets[(std::size_t) k];
            if (skip (t.slot))
                continue;
            if (t.jumps)
                targetSmoothers[t.slot].setCurrentAndTargetValue (values[t.slot]);
            else
                smoothOne (t.slot, values[t.slot], true);
        }
    }
    void rebuildStaticUsage() noexcept;
    void rebuildStagePlans() noexcept;

    /** A stage plan's targets with a voice slot, in plan order: each jumps
        (a coarse pitch landing or a target without smoothing) or ramps. */
    struct StageTarget
    {
        std::uint8_t slot = 0;
        bool jumps = false;
    };
    struct StagePlan
    {
        std::array<StageTarget, numVoiceTargets> targets{};
        int count = 0;
        bool anyTargets = false; // targets without a voice slot included
        std::uint32_t sourceMask = 0;
    };
    std::array<StagePlan, 5> stagePlans{};
    /** The pitch plan's targets with a voice and a pitch slot, in plan order,
        for smoothCompactPitchInPlace: each lands (a coarse landing), or
        ramps when smoothed, or passes its value through. */
    struct CompactPitchTarget
    {
        std::uint8_t slot = 0;
        std::uint8_t pitchSlot = 0;
        bool lands = false;
        bool smoothed = false;
    };
    struct CompactPitchPlan
    {
        std::array<CompactPitchTarget, modulation::numPitchSlots> targets{};
        int count = 0;
        bool anyTargets = false; // targets without a slot included
    };
    CompactPitchPlan compactPitch{};
    // The voice plan's slots that jump to their values rather than ramp.
    std::array<bool, numVoiceTargets> voiceSlotJumps{};
    std::array<std::uint32_t, numVoiceTargets> voiceSlotSources{};

    const Snapshot* snapshot = nullptr;
};
} // namespace marlume::synth
