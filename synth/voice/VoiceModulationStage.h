#pragma once

#include "modulation/AssignmentSnapshot.h"
#include "modulation/ModulationMatrix.h"
#include "modulation/MultiEnvelopeEngine.h"
#include "modulation/MultiLfoEngine.h"
#include "modulation/SnapshotEvaluator.h"
#include "synth/ModulatedVoiceParameters.h"
#include "synth/SharedLfoFrameBlock.h"
#include "synth/SynthControlBlock.h"
#include "synth/VoiceModulationRouting.h"
#include "synth/voice/VoiceBlockPlanner.h"
#include "synth/voice/VoiceDisplayPublisher.h"
#include "synth/voice/VoicePerformanceSources.h"
#include "synth/voice/VoiceRouteProgram.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>

namespace marlume::synth
{
/**
    A voice's modulation: its four envelopes and four LFOs (the per-voice
    ones run here, the shared ones come from the engine's block), the macros,
    and the routes evaluated over them into the sample's target values.

    Per sample, advance() first modulates the envelope and LFO parameters
    when routes reach them (each from the sources of the sample before),
    then takes the envelope frame the block plan gives, the LFO frame, and
    evaluates the voice's routes; filter targets with stereo LFO sides get
    a left and a right set as well. Target 0 is the amplifier level:
    envelope 1 at its velocity scaling, plus what other routes add.

    Threads: audio thread only. No allocation, no lock.
*/
class VoiceModulationStage
{
public:
    using TargetArray = modulation::VoiceTargetStateArray<float>;

    /** The target sets of one sample: left and right are the centre's unless stereo sides apply. */
    struct Sides
    {
        const TargetArray* left = nullptr;
        const TargetArray* right = nullptr;
    };

    explicit VoiceModulationStage (const VoicePerformanceSources& performance) noexcept
        : performance (performance)
    {
    }

    void prepare (double sampleRate) noexcept
    {
        envelopes.setSampleRate (sampleRate);
        lfos.prepare (sampleRate);
    }

    //==============================================================================
    // Settings
    void setEnvelopeParameters (const std::array<modulation::EnvelopeParameters, 4>& parameters) noexcept;
    void setLfoParameters (const std::array<modulation::LfoParameters, 4>& parameters) noexcept;
    const std::array<modulation::LfoParameters, 4>& getLfoParameters() const noexcept { return lfoParameters; }
    void setTempoBpm (double bpm) noexcept;
    double getTempoBpm() const noexcept { return tempoBpm; }
    void setMacroValues (const std::array<float, 8>& values) noexcept { macroValues = values; }
    void setEnvelopeLoopSettings (const modulation::EnvelopeLoopSettingsSet& loops) noexcept { envelopes.setLoopSettings (loops); }
    void setSharedLfoFrameBlock (const SharedLfoFrameBlock* block) noexcept { sharedLfoFrameBlock = block; }
    /** The routes change: every target set starts from 0. */
    void clearTargets() noexcept;

    //==============================================================================
    // Notes
    void startNote (float velocity) noexcept;
    /** Release; true when the amplifier envelope still sounds. */
    bool releaseNote() noexcept;
    void beginStealFade() noexcept { envelopes.prepareVoiceStealFade(); }
    void clearNote() noexcept;
    /** The amplifier envelope (envelope 1) has ended: the voice is free. */
    bool amplifierIdle() const noexcept
    {
        // Within a route run the envelopes have gone ahead: envelope 1 ends,
        // if at all, on the run's last sample.
        if (runNext > 0 && runNext < runLength)
            return false;
        return envelopes.getEnvelope (0).getStage() == modulation::EnvelopeStage::Idle;
    }

    modulation::MultiEnvelopeEngine& getEnvelopes() noexcept { return envelopes; }
    const modulation::MultiEnvelopeEngine& getEnvelopes() const noexcept { return envelopes; }
    modulation::MultiLfoEngine& getLfos() noexcept { return lfos; }
    bool hasPerVoiceLfo() const noexcept { return anyLfoPerVoice; }
    /** Off: modulated parameters are worked out on every sample even when their sources held still (tests compare). */
    void setHeldSkipsEnabled (bool enabled) noexcept { heldSkipsEnabled = enabled; }
    /** Off: a voice whose routes reach only the pitch, only filter 1, or one
        target besides the amplifier evaluates the whole voice plan all the same. */
    void setCompactStagesEnabled (bool enabled) noexcept { compactStagesEnabled = enabled; }
    /** Off: the voice plan's routes are evaluated through the snapshot's plan on every sample
        rather than through the call's route program. */
    void setRouteProgramEnabled (bool enabled) noexcept { routeProgramEnabled = enabled; }
    /** Off: the route program's slots are evaluated and smoothed sample by sample rather than a
        run of samples at a time. */
    void setRouteRunEnabled (bool enabled) noexcept { routeRunEnabled = enabled; }
    /** Off: the centre values and the stereo filter sides are evaluated in two passes over the plans. */
    void setFusedStereoModulationEnabled (bool enabled) noexcept { fusedStereoModulation = enabled; }

    //==============================================================================
    // Per call
    /** Envelope and LFO parameters that no route reaches take the knobs' values for the call
        (the output-buffer samples startSample to startSample + numSamples). */
    void beginCall (const VoiceModulationRouting& routing, const modulation::AssignmentSnapshot& snapshot, int startSample,
                    int numSamples) noexcept
    {
        callEnd = startSample + numSamples - sharedBlockStart (startSample);
        runNext = runLength = 0;
        if (!snapshot.modulatesEnvelopeParameters)
            envelopes.setParameters (envelopeParameters);
        if (!snapshot.modulatesLfoParameters)
            lfos.setParameters (lfoParameters);
        compactRoad = chooseCompactRoad (routing, snapshot);
        heldValuesReady = false;
        holdingTargets = false;
        compileRouteProgram (modulation::ModulationMatrix::getEvaluationPlan (snapshot, modulation::EvaluationScope::Voice));
        prepareRouteRun (routing, snapshot);
    }

    /** Before a call's first sample, when it is not a note's first: the
        voice plan's targets whose routes read only what holds still for the
        call (the macros, the performance sources but the audio follower, and
        the envelopes when the call's frame is settled) and whose smoothers
        rest on exactly the value those routes give keep that value for the
        call; the general road evaluates and smooths only the others. The
        amplifier's target is never held (the road rewrites it after
        smoothing). */
    void holdRestingTargets (VoiceModulationRouting& routing, const modulation::AssignmentSnapshot& snapshot,
                             const modulation::MultiEnvelopeFrame& settledFrame, bool envelopesSettled) noexcept;
    /** After the call's plan: a compact road whose sources hold still for
        the whole call keeps its first sample's values and only smooths on the
        others, which is less than a run does; runs give way to it. */
    void yieldRunsToHeldCompactRoad (const VoiceModulationRouting& routing, const modulation::AssignmentSnapshot& snapshot,
                                     bool settledEnvelopes) noexcept
    {
        if (compactRoad != CompactRoad::none && compactSourcesHeld (routing, snapshot, settledEnvelopes))
            routeRunReady = false;
    }
    /** The call holds this voice slot's value (see holdRestingTargets). */
    bool targetHeldForCall (std::size_t slot) const noexcept { return holdingTargets && slot < heldSlots.size() && heldSlots[slot]; }
    /** The sample the engine's shared LFO frames start at (startSample without them). */
    int sharedBlockStart (int startSample) const noexcept
    {
        return sharedLfoFrameBlock != nullptr ? sharedLfoFrameBlock->firstSample : startSample;
    }

    //==============================================================================
    // Per sample
    /** One sample of the general road through the voice's routes (sampleIndex
        in the engine's block; displaySample: the modulation display wants
        this sample's sources). */
    [[gnu::always_inline]] Sides advance (VoiceModulationRouting& routing, const modulation::AssignmentSnapshot& snapshot,
                                          modulation::SourceValueArray& sources,
                                          int sampleIndex, bool firstSample, bool displaySample, std::uint8_t envelopeMask,
                                          VoiceBlockPlanner& planner, VoiceDisplayPublisher& display) noexcept
    {
        using modulation::EvaluationScope;
        using modulation::ModulationMatrix;
        if (routeRunReady && !firstSample && !displaySample
            && (runNext < runLength || startRouteRun (routing, snapshot, sampleIndex, display.wantsModulationSources(), planner, envelopeMask)))
            return advanceRun();
        runNext = runLength = 0;

        const bool envelopeParametersModulated = snapshot.modulatesEnvelopeParameters;
        const bool lfoParametersModulated = snapshot.modulatesLfoParameters;

        // Envelope and LFO parameters, when routes modulate them (the LFOs'
        // from the sources after the envelopes' step, gathered again below).
        if (envelopeParametersModulated)
        {
            gatherSources (sources);
            modulateEnvelopeParameters (routing, snapshot, sources, firstSample);
        }

        envelopeFrame = planner.nextEnvelopeFrame (envelopeMask, displaySample);

        if (lfoParametersModulated)
        {
            gatherSources (sources);
            modulateLfoParameters (routing, snapshot, sources, firstSample);
        }

        advanceLfoFrame (displaySample ? std::uint8_t (0x0f) : snapshot.lfoVoiceMask, sampleIndex);

        // The display sees the last sample's sources.
        if (displaySample)
        {
            gatherSources (sources);
            display.publishModulationSources (sources.data(), sources.size());
        }

        // The routes.
        Sides sides{&targetValues, &targetValues};
        if (routing.staticVoiceRoutes)
        {
            targetValues[0] = envelopeFrame.velocityScaled[0];
            return sides;
        }

        const auto& env = envelopeFrame.depthScaled;
        const auto& performanceValues = performance.values();
        if (compactRoad != CompactRoad::none
            && advanceCompact (routing, snapshot, firstSample, !displaySample && compactSourcesHeld (routing, snapshot, planner.plan().settledEnvelopes)))
            return sides;

        bool stereo = false;
        if (snapshot.hasStereoFilterModulation)
        {
            const auto active = ModulationMatrix::getActiveStereoFilterTargetMask (snapshot, lfoFrame.values, lfoFrame.left, lfoFrame.right);
            if (active != 0)
            {
                if (fusedStereoModulation)
                    ModulationMatrix::calculateTargetAndStereoFilterSideValuesInto (
                        targetValues, leftSideTargetValues, rightSideTargetValues, snapshot, env, lfoFrame.values,
                        lfoFrame.left, lfoFrame.right, macroValues, performanceValues, EvaluationScope::Voice, active);
                else
                {
                    ModulationMatrix::calculateTargetValuesInto (targetValues, snapshot, env, lfoFrame.values, macroValues,
                                                                 performanceValues, EvaluationScope::Voice);
                    ModulationMatrix::calculateStereoFilterSideValuesInto (leftSideTargetValues, rightSideTargetValues, snapshot, env,
                                                                           lfoFrame.left, lfoFrame.right, macroValues, performanceValues);
                }
                sides = {&leftSideTargetValues, &rightSideTargetValues};
                stereo = true;
            }
        }
        if (holdingTargets && !stereo)
        {
            if (routeProgram.isReady())
                routeProgram.evaluate (targetValues);
            else
                modulation::SnapshotEvaluator::calculatePlainVoiceRoutesInto (
                    targetValues, {movingRoutes.data(), (std::size_t) movingRouteCount}, {movingTargets.data(), (std::size_t) movingTargetCount},
                    env, lfoFrame.values, macroValues, performanceValues);
            routing.smoothVoiceTargetsExcept (targetValues, heldSlots);
            ++heldTargetSamples;
        }
        else if (!stereo && !firstSample && routeProgram.isReady())
        {
            routeProgram.evaluate (targetValues);
            routing.smoothVoiceTargets (targetValues);
            ++routeProgramSamples;
        }
        else
        {
            if (!stereo)
                ModulationMatrix::calculateTargetValuesInto (targetValues, snapshot, env, lfoFrame.values, macroValues,
                                                             performanceValues, EvaluationScope::Voice);

            routing.smoothInPlace (targetValues, firstSample, VoiceModulationRouting::Stage::voice);
        }

        const auto d = targetValues[0] - std::clamp (env[0], 0.0f, 1.0f);
        targetValues[0] = d == 0.0f ? envelopeFrame.velocityScaled[0]
                                    : std::clamp (d + envelopeFrame.velocityScaled[0], 0.0f, 1.0f);
        return sides;
    }

    /** One sample of a voice whose only route is a plain one from an envelope
        or an LFO to filter 1's cutoff, without stereo sides: the envelopes of
        the plan, the LFO frame, the route's value and its smoothing, as
        advance() gives them; returns the amplifier level. */
    [[gnu::always_inline]] float advanceSingleCutoff (VoiceModulationRouting& routing, const modulation::AssignmentSnapshot& snapshot,
                                                      int sampleIndex, VoiceBlockPlanner& planner, std::uint8_t envelopeMask) noexcept
    {
        envelopeFrame = planner.nextEnvelopeFrame (envelopeMask, false);
        advanceLfoFrame (snapshot.lfoVoiceMask, sampleIndex);
        const auto& single = routing.singleFilterCutoffRoute;
        const auto slot = single.route.voiceSlot;
        targetValues[slot] = singleRouteValue (single, envelopeFrame.depthScaled, lfoFrame.values, macroValues, performance.values());
        routing.smoothSingleInPlace (targetValues, slot, false);
        targetValues[0] = envelopeFrame.velocityScaled[0];
        return targetValues[0];
    }

    /** One sample of a voice whose routes are static and whose LFOs nothing reads: the envelopes
        of the plan and the per-voice LFOs' unread step; returns the amplifier level. */
    [[gnu::always_inline]] float advanceStatic (VoiceBlockPlanner& planner, std::uint8_t envelopeMask) noexcept
    {
        envelopeFrame = planner.nextEnvelopeFrame (envelopeMask, false);
        if (anyLfoPerVoice)
            lfos.advanceUnread (modulation::LfoRenderScope::polyOnly, 1);
        targetValues[0] = envelopeFrame.velocityScaled[0];
        return targetValues[0];
    }
    /** A call whose envelopes rest in frame for all its samples; returns the amplifier level. */
    float holdEnvelopeFrame (const modulation::MultiEnvelopeFrame& frame) noexcept
    {
        envelopeFrame = frame;
        targetValues[0] = envelopeFrame.velocityScaled[0];
        return targetValues[0];
    }
    /** The per-voice LFOs' frame catches up with their unread steps. */
    void catchUpLfoFrame() noexcept
    {
        if (anyLfoPerVoice)
            lfoFrame = lfos.getFrame();
    }

    /** The sample's target values (centre). */
    const TargetArray& targets() const noexcept { return targetValues; }
    /** How many samples took the compact road's values from the call's first evaluation. */
    std::uint64_t getHeldCompactSamplesForDebug() const noexcept { return heldCompactSamples; }
    /** How many samples evaluated the single pitch route the voice cached. */
    std::uint64_t getSinglePitchRouteSamplesForDebug() const noexcept { return singlePitchRouteSamples; }
    /** How many samples took the call's route program for the whole voice plan. */
    std::uint64_t getRouteProgramSamplesForDebug() const noexcept { return routeProgramSamples; }
    /** How many samples evaluated and smoothed only the targets the call did not hold. */
    std::uint64_t getHeldTargetSamplesForDebug() const noexcept { return heldTargetSamples; }
    /** How many samples took their run slots' values from a run evaluated ahead. */
    std::uint64_t getRouteRunSamplesForDebug() const noexcept { return routeRunSamples; }
    /** After advance(): on the first sample of a route run, the run's length; 0 on any other sample. */
    int routeRunStartedLength() const noexcept { return runNext == 1 ? runLength : 0; }
    /** The current run's smoothed values of a voice slot from its first
        sample on, or null when the run does not evaluate the slot. */
    const float* routeRunSlotValues (std::size_t slot) const noexcept
    {
        for (int k = 0; k < routeProgram.slotCount(); ++k)
            if (routeProgram.slot (k) == slot)
                return runValues[(std::size_t) k].data();
        return nullptr;
    }

private:
    /** The narrower roads through a voice plan that holds, besides the
        amplifier's own envelope 1 route, only pitch routes, only filter 1
        routes, or a single route: each writes the values and moves the
        smoothers the whole plan would, for fewer routes. */
    enum class CompactRoad : std::uint8_t
    {
        none,
        pitch,
        singleRoute,
        filter
    };
    CompactRoad chooseCompactRoad (const VoiceModulationRouting& routing, const modulation::AssignmentSnapshot& snapshot) noexcept;

    /** Whether every source the call's compact road reads holds still for the
        whole call: macros and performance sources always do (they change
        between calls), envelopes while the call's plan holds them settled,
        LFOs never. */
    bool compactSourcesHeld (const VoiceModulationRouting& routing, const modulation::AssignmentSnapshot& snapshot,
                             bool settledEnvelopes) const noexcept
    {
        if (!compactStagesEnabled || snapshot.usesAudioFollower)
            return false;
        switch (compactRoad)
        {
            case CompactRoad::pitch:
                return snapshot.lfoPitchMask == 0 && (snapshot.envelopePitchMask == 0 || settledEnvelopes);
            case CompactRoad::singleRoute:
                switch (static_cast<modulation::SourceKind> (routing.singleUserVoiceRoute.route.sourceKind))
                {
                    case modulation::SourceKind::envelope: return settledEnvelopes;
                    case modulation::SourceKind::lfo: return false;
                    case modulation::SourceKind::macro:
                    case modulation::SourceKind::performance: return true;
                }
                return false;
            case CompactRoad::filter:
                return !snapshot.filterNeedsEnvelopeOrLfo && snapshot.filterPlan.expressions.empty();
            case CompactRoad::none:
                break;
        }
        return false;
    }

    /** values from held when reuse, else from evaluate (and kept in held when the sources hold still). */
    template <typename Values, typename Evaluate>
    [[gnu::always_inline]] static void evaluateOrReuse (Values& values, Values& held, bool heldSources, bool reuse, Evaluate&& evaluate) noexcept
    {
        if (reuse)
        {
            values = held;
            return;
        }
        evaluate();
        if (heldSources)
            held = values;
    }

    /** One sample on the call's compact road; false when this sample needs
        the whole plan (filter routes whose stereo sides differ). With
        heldSources the routes' values are those of the call's first such
        sample: only the smoothing runs per sample. */
    [[gnu::always_inline]] bool advanceCompact (VoiceModulationRouting& routing, const modulation::AssignmentSnapshot& snapshot,
                                                bool firstSample, bool heldSources) noexcept
    {
        using modulation::ModulationMatrix;
        const auto& env = envelopeFrame.depthScaled;
        const auto& performanceValues = performance.values();
        const bool reuse = heldSources && heldValuesReady;
        heldCompactSamples += reuse ? 1u : 0u;
        switch (compactRoad)
        {
            case CompactRoad::pitch:
                evaluateOrReuse (compactPitch, heldPitch, heldSources, reuse, [&]
                                 {
                                     // One plain route: the route the voice cached, without the plan.
                                     const auto& single = routing.singlePitchRoute;
                                     if (single.active && single.route.pitchSlot < compactPitch.size())
                                     {
                                         compactPitch[single.route.pitchSlot] = singleRouteValue (single, env, lfoFrame.values, macroValues, performanceValues);
                                         ++singlePitchRouteSamples;
                                     }
                                     else
                                         ModulationMatrix::calculatePitchTargetValuesInto (compactPitch, snapshot, env, lfoFrame.values, macroValues, performanceValues);
                                 });
                // With a single route the plan holds its one target: this smooths that alone.
                routing.smoothCompactPitchInPlace (compactPitch, targetValues, firstSample, true);
                break;

            case CompactRoad::singleRoute:
            {
                const auto& single = routing.singleUserVoiceRoute;
                const auto slot = single.route.voiceSlot;
                if (!reuse)
                    heldSingle = singleRouteValue (single, env, lfoFrame.values, macroValues, performanceValues);
                targetValues[slot] = heldSingle;
                routing.smoothSingleInPlace (targetValues, slot, firstSample);
                break;
            }

            case CompactRoad::filter:
            {
                if (snapshot.hasStereoFilterModulation && ModulationMatrix::getActiveStereoFilterTargetMask (snapshot, lfoFrame.values, lfoFrame.left, lfoFrame.right) != 0)
                    return false;
                evaluateOrReuse (compactFilter, heldFilter, heldSources, reuse, [&]
                                 { ModulationMatrix::calculateFilterTargetValuesInto (compactFilter, snapshot, env, lfoFrame.values, macroValues, performanceValues); });
                routing.smoothCompactFilterInPlace (compactFilter, firstSample, true);
                const auto& fp = snapshot.filterPlan;
                for (int k = 0; k < fp.targetCount; ++k)
                {
                    const auto& t = fp.targets[(std::size_t) k];
                    targetValues[compactFilterVoiceSlots[(std::size_t) k]] = compactFilter[t.filterSlot];
                }
                break;
            }

            case CompactRoad::none:
                return false;
        }
        heldValuesReady = heldSources;

        // The amplifier's own route gives envelope 1 at its velocity scaling.
        targetValues[0] = envelopeFrame.velocityScaled[0];
        return true;
    }

    /** One plain route's value as the plan computes it: a sum from 0, clamped to the target's range. */
    static float singleRouteValue (const VoiceModulationRouting::SingleRoute& single, const modulation::EnvelopeValues& envelopes,
                                   const modulation::LfoValues& lfos, const modulation::MacroValues& macros,
                                   const modulation::PerformanceValues& performanceValues) noexcept
    {
        const auto& route = single.route;
        float source = 0.0f;
        switch (static_cast<modulation::SourceKind> (route.sourceKind))
        {
            case modulation::SourceKind::envelope: source = envelopes[route.sourceIndex & 3u]; break;
            case modulation::SourceKind::lfo: source = lfos[route.sourceIndex & 3u]; break;
            case modulation::SourceKind::macro: source = macros[route.sourceIndex & 7u]; break;
            case modulation::SourceKind::performance:
                source = route.sourceIndex < performanceValues.size() ? performanceValues[route.sourceIndex] : 0.0f;
                break;
        }
        const auto x = source < 0.0f ? 0.0f : (1.0f < source ? 1.0f : source);
        float value = 0.0f;
        value += (route.polarity == 1 ? 2.0f * x - 1.0f : x) * route.amount;
        return value < single.minimum ? single.minimum : (single.maximum < value ? single.maximum : value);
    }

    /** One sample of a route run: the smoothed route values and envelope
        1's levels the run computed for it, as advance() gives them (the held
        targets keep their values; the envelope frame is already the run's
        last, which nothing reads before the run ends). The run's samples
        were counted when it started: a call takes every sample of its runs. */
    [[gnu::always_inline]] Sides advanceRun() noexcept
    {
        const auto at = static_cast<std::size_t> (runNext++);
        for (int k = 0; k < routeProgram.slotCount(); ++k)
            targetValues[routeProgram.slot (k)] = runValues[(std::size_t) k][at];

        const auto depthScaled = runEnvelopeValues[0][at], velocityScaled = runAmplifierLevels[at];
        const auto d = targetValues[0] - std::clamp (depthScaled, 0.0f, 1.0f);
        targetValues[0] = d == 0.0f ? velocityScaled : std::clamp (d + velocityScaled, 0.0f, 1.0f);
        return {&targetValues, &targetValues};
    }
    /** Whether the call's samples after its first may take route runs (see startRouteRun). */
    void prepareRouteRun (const VoiceModulationRouting& routing, const modulation::AssignmentSnapshot& snapshot) noexcept;
    /** The next run from sampleIndex on: at most runChunk samples, not past
        the call (nor its last sample when the display wants it), not past
        the shared LFO block, none whose stereo filter sides would differ
        from the centre, and none after the amplifier envelope ends; none
        while modulated LFO parameters would move. Steps
        the envelopes of the plan and the per-voice LFOs through it, then
        evaluates and smooths the route program's slots; false (nothing
        done) when no sample qualifies. */
    bool startRouteRun (VoiceModulationRouting& routing, const modulation::AssignmentSnapshot& snapshot, int sampleIndex,
                        bool displayWantsLast, VoiceBlockPlanner& planner, std::uint8_t envelopeMask) noexcept;

    /** The LFO frame: the per-voice LFOs advance; the shared ones in mask come from the engine's block. */
    [[gnu::always_inline]] void advanceLfoFrame (std::uint8_t lfoMask, int sampleIndex) noexcept
    {
        if (anyLfoPerVoice)
            lfoFrame = lfos.getNextFrame (modulation::LfoRenderScope::polyOnly, lfoMask);
        readSharedLfos (lfoMask, sampleIndex);
    }
    /** The shared LFOs in lfoMask at sampleIndex of the engine's block (0.5 outside it) into the frame. */
    [[gnu::always_inline]] void readSharedLfos (std::uint8_t lfoMask, int sampleIndex) noexcept
    {
        if (const auto read = lfoMask & sharedLfoBits; sharedLfoFrameBlock != nullptr && read != 0)
        {
            const int i = sampleIndex;
            const auto inBlock = i >= 0 && i < sharedLfoFrameBlock->numSamples;
            const auto at = [inBlock, i] (const std::vector<float>& v)
            { return inBlock && (std::size_t)i < v.size() ? v[(std::size_t)i] : 0.5f; };
            for (unsigned bits = read; bits != 0; bits &= bits - 1)
            {
                const int k = std::countr_zero (bits);
                lfoFrame.values[(std::size_t)k] = at (sharedLfoFrameBlock->centre (k));
                lfoFrame.left[(std::size_t)k] = at (sharedLfoFrameBlock->left (k));
                lfoFrame.right[(std::size_t)k] = at (sharedLfoFrameBlock->right (k));
            }
        }
    }

    /** The call's route program from routes and targets of the voice plan (none with route expressions or when switched off). */
    void compileRouteProgram (const modulation::EvaluationPlan& plan) noexcept
    {
        if (routeProgramEnabled && plan.expressions.empty())
            routeProgram.compile (plan.routes, plan.targets, {&envelopeFrame.depthScaled, &lfoFrame.values, &macroValues, &performance.values()});
        else
            routeProgram.clear();
    }

    void gatherSources (modulation::SourceValueArray& s) const noexcept
    {
        for (int k = 0; k < 4; ++k)
        {
            s[(std::size_t)k] = envelopeFrame.depthScaled[(std::size_t)k];
            s[(std::size_t) (4 + k)] = lfoFrame.values[(std::size_t)k];
        }
        const auto& performanceValues = performance.values();
        std::copy (macroValues.begin(), macroValues.end(), s.begin() + 8);
        std::copy (performanceValues.begin(), performanceValues.end(), s.begin() + 16);
    }
    void modulateEnvelopeParameters (VoiceModulationRouting& routing, const modulation::AssignmentSnapshot& snapshot,
                                     const modulation::SourceValueArray& sources, bool firstSample) noexcept;
    void modulateLfoParameters (VoiceModulationRouting& routing, const modulation::AssignmentSnapshot& snapshot,
                                const modulation::SourceValueArray& sources, bool firstSample) noexcept;

    const VoicePerformanceSources& performance;
    const SharedLfoFrameBlock* sharedLfoFrameBlock = nullptr;

    std::array<modulation::EnvelopeParameters, 4> envelopeParameters{};
    std::array<modulation::LfoParameters, 4> lfoParameters{};
    bool anyLfoPerVoice = false;
    unsigned sharedLfoBits = 0x0f; // the LFOs the engine runs (not per voice), one bit each
    double tempoBpm = 120.0;
    std::array<float, 8> macroValues{};

    modulation::MultiEnvelopeEngine envelopes;
    modulation::MultiEnvelopeFrame envelopeFrame{};
    modulation::MultiLfoEngine lfos;
    modulation::MultiLfoFrame lfoFrame{};

    TargetArray targetValues{};
    TargetArray leftSideTargetValues{};
    TargetArray rightSideTargetValues{};
    TargetArray envelopeScopeTargetValues{};
    TargetArray lfoScopeTargetValues{};
    std::array<ModulatedVoiceParameters::LfoMemo, 4> lfoMemos{};
    // The sources the LFO parameters were last modulated from; held: the LFOs
    // still carry that modulation (nothing has set their parameters since).
    modulation::SourceValueArray lfoScopeSources{};
    bool lfoParametersHeld = false;
    bool heldSkipsEnabled = true;
    bool fusedStereoModulation = true;
    bool compactStagesEnabled = true;
    CompactRoad compactRoad = CompactRoad::none;
    std::array<float, modulation::numPitchSlots> compactPitch{};
    std::array<float, modulation::numFilterSlots> compactFilter{};
    std::array<std::uint8_t, modulation::numFilterSlots> compactFilterVoiceSlots{};
    // The compact road's values of the call, kept while its sources hold still.
    bool heldValuesReady = false;
    std::array<float, modulation::numPitchSlots> heldPitch{};
    std::array<float, modulation::numFilterSlots> heldFilter{};
    float heldSingle = 0.0f;
    std::uint64_t heldCompactSamples = 0;
    std::uint64_t singlePitchRouteSamples = 0;
    // The call's held targets of the voice plan, and the routes and targets left to evaluate.
    static constexpr int maxMovingRecords = 64;
    bool holdingTargets = false;
    std::array<bool, modulation::numVoiceSlots> heldSlots{};
    std::array<modulation::CompiledRoute, maxMovingRecords> movingRoutes{};
    std::array<modulation::CompiledTarget, maxMovingRecords> movingTargets{};
    int movingRouteCount = 0;
    int movingTargetCount = 0;
    std::uint64_t heldTargetSamples = 0;
    // The routes the call evaluates on each sample (the moving ones while targets are held).
    VoiceRouteProgram routeProgram;
    bool routeProgramEnabled = true;
    std::uint64_t routeProgramSamples = 0;
    // Route runs: the call's end (a sample index of the engine's block), the
    // run's route values, envelope 1's velocity-scaled levels, the sources it read.
    static constexpr int runChunk = VoiceRouteProgram::runChunk;
    static_assert (runChunk <= modulation::MultiEnvelopeEngine::maxFrameRun);
    bool routeRunEnabled = true;
    bool routeRunReady = false;
    int callEnd = 0;
    int runNext = 0;
    int runLength = 0;
    VoiceRouteProgram::RunValues runValues{};
    std::array<float, runChunk> runAmplifierLevels{};
    std::array<std::array<float, runChunk>, 4> runEnvelopeValues{};
    std::array<std::array<float, runChunk>, 4> perVoiceLfoRun{};
    std::uint64_t routeRunSamples = 0;
};
} // namespace marlume::synth
