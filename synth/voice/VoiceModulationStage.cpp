#include "synth/voice/VoiceModulationStage.h"

namespace marlume::synth
{
namespace
{
using Params = ModulatedVoiceParameters;

/** The envelopes (lfo false) or LFOs whose parameters the plan's targets reach, one bit each. */
std::uint32_t touchedBy (const modulation::EvaluationPlan& plan, bool lfo) noexcept
{
    std::uint32_t mask = 0;
    for (const auto& t : plan.targets)
    {
        const int id = t.target;
        if (!lfo)
        {
            if (id >= 28 && id <= 47)
                mask |= 1u << ((id - 28) / 5);
            else if (id >= 76 && id <= 79)
                mask |= 1u << (id - 76);
            else if (id >= 101 && id <= 104)
                mask |= 1u << (id - 101);
        }
        else
        {
            if (id >= 48 && id <= 75)
                mask |= 1u << ((id - 48) / 7);
            else if (id >= 80 && id <= 83)
                mask |= 1u << (id - 80);
        }
    }
    return mask;
}
} // namespace

VoiceModulationStage::CompactRoad VoiceModulationStage::chooseCompactRoad (const VoiceModulationRouting& routing,
                                                                          const modulation::AssignmentSnapshot& snapshot) noexcept
{
    if (!compactStagesEnabled || routing.staticVoiceRoutes || snapshot.modulatesEnvelopeParameters || snapshot.modulatesLfoParameters)
        return CompactRoad::none;
    if (routing.pitchOnlyModulation)
        return CompactRoad::pitch;

    const auto& voicePlan = modulation::ModulationMatrix::getEvaluationPlan (snapshot, modulation::EvaluationScope::Voice);
    const auto& single = routing.singleUserVoiceRoute;
    if (single.active && voicePlan.expressions.empty() && single.route.voiceSlot < modulation::numVoiceSlots)
        return CompactRoad::singleRoute;

    // Filter 1 alone: every target of the voice plan but the amplifier has a
    // slot in the compact filter plan (filter 2's targets have none).
    if (!routing.filterOnlyModulation || !voicePlan.expressions.empty() || !snapshot.filterPlan.expressions.empty())
        return CompactRoad::none;
    const auto& fp = snapshot.filterPlan;
    int filterTargets = 0;
    for (const auto& t : voicePlan.targets)
    {
        if (t.target == 0)
            continue;
        if (t.filterSlot >= modulation::numFilterSlots || t.voiceSlot >= modulation::numVoiceSlots)
            return CompactRoad::none;
        ++filterTargets;
    }
    if (filterTargets != fp.targetCount)
        return CompactRoad::none;
    for (int k = 0; k < fp.targetCount; ++k)
    {
        const auto slot = modulation::voiceSlotForTarget (fp.targets[(std::size_t) k].target);
        if (slot >= modulation::numVoiceSlots || fp.targets[(std::size_t) k].filterSlot >= modulation::numFilterSlots)
            return CompactRoad::none;
        compactFilterVoiceSlots[(std::size_t) k] = slot;
    }
    return CompactRoad::filter;
}

void VoiceModulationStage::holdRestingTargets (VoiceModulationRouting& routing, const modulation::AssignmentSnapshot& snapshot,
                                               const modulation::MultiEnvelopeFrame& settledFrame, bool envelopesSettled) noexcept
{
    holdingTargets = false;
    const auto& plan = modulation::ModulationMatrix::getEvaluationPlan (snapshot, modulation::EvaluationScope::Voice);
    if (!heldSkipsEnabled || routing.staticVoiceRoutes || snapshot.hasStereoFilterModulation || !plan.expressions.empty()
        || plan.routes.size() > (std::size_t) maxMovingRecords || plan.targets.size() > (std::size_t) maxMovingRecords)
        return;

    constexpr std::uint32_t envelopeSources = 0x0fu, lfoSources = 0xf0u, audioFollower = 1u << 27;
    const auto unheld = lfoSources | audioFollower | (envelopesSettled ? 0u : envelopeSources);

    // The values the routes give throughout the call: those of the sources it holds.
    TargetArray values{};
    modulation::ModulationMatrix::calculateTargetValuesInto (values, snapshot, settledFrame.depthScaled, lfoFrame.values, macroValues,
                                                             performance.values(), modulation::EvaluationScope::Voice);
    heldSlots.fill (false);
    bool any = false;
    for (const auto& t : plan.targets)
    {
        const auto slot = t.voiceSlot;
        if (slot == 0 || slot >= heldSlots.size() || (routing.voiceSlotSourceMask (slot) & unheld) != 0 || !routing.slotRestsAt (slot, values[slot]))
            continue;
        heldSlots[slot] = true;
        targetValues[slot] = values[slot];
        any = true;
    }
    if (!any)
        return;

    movingRouteCount = movingTargetCount = 0;
    for (const auto& r : plan.routes)
        if (r.voiceSlot >= heldSlots.size() || !heldSlots[r.voiceSlot])
            movingRoutes[(std::size_t) movingRouteCount++] = r;
    for (const auto& t : plan.targets)
        if (t.voiceSlot >= heldSlots.size() || !heldSlots[t.voiceSlot])
            movingTargets[(std::size_t) movingTargetCount++] = t;
    holdingTargets = true;
    if (routeProgramEnabled)
        routeProgram.compile ({movingRoutes.data(), (std::size_t) movingRouteCount}, {movingTargets.data(), (std::size_t) movingTargetCount},
                              {&envelopeFrame.depthScaled, &lfoFrame.values, &macroValues, &performance.values()});
    prepareRouteRun (routing, snapshot);
}

void VoiceModulationStage::prepareRouteRun (const VoiceModulationRouting& routing, const modulation::AssignmentSnapshot& snapshot) noexcept
{
    routeRunReady = false;
    runNext = runLength = 0;
    // A compact road's routes are the voice plan's: a run gives their
    // values and smooths them as the road would, so it goes first there too
    // unless the road's sources hold still (see yieldRunsToHeldCompactRoad).
    if (!routeRunEnabled || !routeProgram.isReady() || routing.staticVoiceRoutes
        || snapshot.modulatesEnvelopeParameters || !routeProgram.fitsRun())
        return;

    // LFO parameters modulated only from what holds still for the call (the
    // macros, the performance sources but the audio follower) leave the LFOs
    // as they are on every sample once their smoothers rest (see startRouteRun).
    constexpr std::uint32_t envelopeAndLfoSources = 0xffu, audioFollower = 1u << 27;
    if (snapshot.modulatesLfoParameters
        && (!heldSkipsEnabled || (routing.stageSourceMask (VoiceModulationRouting::Stage::lfo) & (envelopeAndLfoSources | audioFollower)) != 0))
        return;

    // Each LFO the run reads is one the samples step or read: a per-voice
    // one in the voice's mask, or a shared one from the engine's block.
    const auto lfoMask = snapshot.lfoVoiceMask;
    const auto shared = sharedLfoFrameBlock != nullptr ? sharedLfoBits : 0u;
    const auto readable = lfoMask & (shared | (anyLfoPerVoice ? ~sharedLfoBits : 0u));
    if ((routeProgram.lfoMask() & ~readable) != 0)
        return;
    // Stereo sides are told apart ahead only from the engine's block.
    if (snapshot.hasStereoFilterModulation)
    {
        const auto& fp = snapshot.filterPlan;
        for (std::uint8_t i = 0; i < fp.activeLfoCount && i < modulation::numLfoSources; ++i)
            if (((lfoMask & shared) & (1u << (fp.activeLfos[i].lfo & 3u))) == 0)
                return;
    }

    routeRunReady = true;
}

bool VoiceModulationStage::startRouteRun (VoiceModulationRouting& routing, const modulation::AssignmentSnapshot& snapshot, int sampleIndex,
                                          bool displayWantsLast, VoiceBlockPlanner& planner, std::uint8_t envelopeMask) noexcept
{
    // Modulated LFO parameters: the general road's sample would find the
    // sources it last took them from and resting smoothers, and leave them.
    if (snapshot.modulatesLfoParameters)
    {
        using Stage = VoiceModulationRouting::Stage;
        modulation::SourceValueArray now;
        gatherSources (now);
        if (!heldSkipsEnabled || !lfoParametersHeld || !modulation::SnapshotEvaluator::sameSources (now, lfoScopeSources, routing.stageSourceMask (Stage::lfo))
            || !routing.stageSmoothersAtRest (Stage::lfo))
            return false;
    }

    const int i = sampleIndex;
    int n = std::min (VoiceRouteProgram::runChunk, callEnd - i - (displayWantsLast ? 1 : 0));
    const auto lfoMask = snapshot.lfoVoiceMask;
    const auto sharedRead = sharedLfoFrameBlock != nullptr ? unsigned (lfoMask) & sharedLfoBits : 0u;
    if (sharedRead != 0)
    {
        // Inside the block's samples only (the samples read 0.5 outside them).
        const auto& block = *sharedLfoFrameBlock;
        if (i < 0)
            return false;
        n = std::min (n, block.numSamples - i);
        for (unsigned bits = sharedRead; bits != 0; bits &= bits - 1)
        {
            const int k = std::countr_zero (bits);
            for (const auto* v : {&block.centre (k), &block.left (k), &block.right (k)})
                n = std::min (n, (int) v->size() - i);
        }
    }
    if (n <= 0)
        return false;

    // Samples whose stereo sides differ from the centre take the general road.
    if (snapshot.hasStereoFilterModulation)
    {
        const auto& fp = snapshot.filterPlan;
        const auto& block = *sharedLfoFrameBlock;
        for (std::uint8_t a = 0; a < fp.activeLfoCount && a < modulation::numLfoSources; ++a)
        {
            const int k = fp.activeLfos[a].lfo & 3;
            const auto* c = block.centre (k).data() + i;
            const auto* l = block.left (k).data() + i;
            const auto* r = block.right (k).data() + i;
            for (int s = 0; s < n; ++s)
                if (!(l[s] == c[s]) || !(r[s] == c[s]))
                {
                    n = s;
                    break;
                }
        }
        if (n <= 0)
            return false;
    }

    // The envelopes through the run, up to the sample on which the amplifier's
    // ends; the frame is the run's last. Envelopes the plan does not step keep
    // their frame values through the run.
    std::array<float*, 4> envelopeRun{};
    for (std::size_t k = 0; k < 4; ++k)
        envelopeRun[k] = runEnvelopeValues[k].data();
    n = planner.nextEnvelopeFrames (envelopeMask, n, envelopeRun, runAmplifierLevels.data(), envelopeFrame);
    for (unsigned bits = routeProgram.envelopeMask() & ~unsigned (envelopeMask | 1u) & 0x0fu; bits != 0; bits &= bits - 1)
    {
        const auto k = (std::size_t) std::countr_zero (bits);
        std::fill_n (envelopeRun[k], n, envelopeFrame.depthScaled[k]);
    }
    std::array<const float*, 4> envelopeValues{};
    for (std::size_t k = 0; k < 4; ++k)
        envelopeValues[k] = runEnvelopeValues[k].data();

    // The LFOs through the run: the per-voice ones step, the shared ones are read in place.
    std::array<const float*, 4> lfoValues{};
    if (anyLfoPerVoice)
    {
        // The run reads only LFOs in the mask (see prepareRouteRun).
        modulation::MultiLfoEngine::FrameSpan span;
        for (std::size_t k = 0; k < 4; ++k)
            span.centre[k] = perVoiceLfoRun[k].data();
        lfos.getNextFrames (modulation::LfoRenderScope::polyOnly, lfoMask, n, span);
        lfoFrame = lfos.getFrame();
        for (std::size_t k = 0; k < 4; ++k)
            lfoValues[k] = perVoiceLfoRun[k].data();
    }
    for (unsigned bits = sharedRead; bits != 0; bits &= bits - 1)
    {
        const int k = std::countr_zero (bits);
        lfoValues[(std::size_t) k] = sharedLfoFrameBlock->centre (k).data() + i;
    }
    // The frame the samples leave behind: that of the run's last sample.
    readSharedLfos (lfoMask, i + n - 1);

    routeProgram.evaluateRun (envelopeValues, lfoValues, n, runValues);
    for (int k = 0; k < routeProgram.slotCount(); ++k)
        routing.smoothVoiceSlotRun (routeProgram.slot (k), runValues[(std::size_t) k].data(), n);
    runNext = 0;
    runLength = n;
    (holdingTargets ? heldTargetSamples : routeProgramSamples) += static_cast<std::uint64_t> (n);
    routeRunSamples += static_cast<std::uint64_t> (n);
    return true;
}

void VoiceModulationStage::setEnvelopeParameters (const std::array<modulation::EnvelopeParameters, 4>& p) noexcept
{
    envelopeParameters = p;
    envelopes.setParameters (p);
}

void VoiceModulationStage::setLfoParameters (const std::array<modulation::LfoParameters, 4>& p) noexcept
{
    lfoParametersHeld = false;
    lfoParameters = p;
    anyLfoPerVoice = std::any_of (p.begin(), p.end(), [] (const auto& l)
                                  { return l.mode == 1; });
    sharedLfoBits = 0;
    for (int k = 0; k < 4; ++k)
        if (p[(std::size_t)k].mode != 1)
            sharedLfoBits |= 1u << k;
    lfos.setParameters (p);
}

void VoiceModulationStage::setTempoBpm (double bpm) noexcept
{
    tempoBpm = bpm > 0.0 ? std::clamp (bpm, 20.0, 300.0) : 120.0;
    lfos.setTempoBpm (tempoBpm);
}

void VoiceModulationStage::clearTargets() noexcept
{
    lfoParametersHeld = false;
    targetValues.fill (0.0f);
    leftSideTargetValues.fill (0.0f);
    rightSideTargetValues.fill (0.0f);
    envelopeScopeTargetValues.fill (0.0f);
    lfoScopeTargetValues.fill (0.0f);
}

void VoiceModulationStage::startNote (float velocity) noexcept
{
    runNext = runLength = 0;
    lfoParametersHeld = false;
    envelopes.resetToIdle();
    envelopes.setParameters (envelopeParameters);
    envelopes.noteOn (velocity);
    envelopeFrame = {};

    lfos.setParameters (lfoParameters);
    lfos.setTempoBpm (tempoBpm);
    lfos.reset();
    lfos.noteOn();
    lfoFrame = lfos.getFrame();
}

bool VoiceModulationStage::releaseNote() noexcept
{
    envelopes.noteOff();
    return !amplifierIdle();
}

void VoiceModulationStage::clearNote() noexcept
{
    runNext = runLength = 0;
    lfoParametersHeld = false;
    envelopes.resetToIdle();
    envelopeFrame = {};
    lfos.reset();
    lfoFrame = {};
}

void VoiceModulationStage::modulateEnvelopeParameters (VoiceModulationRouting& routing, const modulation::AssignmentSnapshot& snapshot,
                                                       const modulation::SourceValueArray& sources, bool firstSample) noexcept
{
    using modulation::EvaluationScope;
    using modulation::ModulationMatrix;
    ModulationMatrix::calculateTargetValuesInto (envelopeScopeTargetValues, snapshot, sources, EvaluationScope::VoiceEnvelope);
    routing.smoothInPlace (envelopeScopeTargetValues, firstSample, VoiceModulationRouting::Stage::envelope);
    const auto& plan = ModulationMatrix::getEvaluationPlan (snapshot, EvaluationScope::VoiceEnvelope);
    const auto mask = touchedBy (plan, false);
    auto copy = envelopeParameters;
    for (int k = 0; k < 4; ++k)
        if ((mask & (1u << k)) != 0)
            copy[(std::size_t)k] = Params::modulatedEnvelope (copy[(std::size_t)k], k, envelopeScopeTargetValues);
    envelopes.setParametersMasked (copy, mask);
}

void VoiceModulationStage::modulateLfoParameters (VoiceModulationRouting& routing, const modulation::AssignmentSnapshot& snapshot,
                                                  const modulation::SourceValueArray& sources, bool firstSample) noexcept
{
    using modulation::EvaluationScope;
    using modulation::ModulationMatrix;
    using Stage = VoiceModulationRouting::Stage;

    // The same sources (bit for bit) through resting smoothers give the values
    // and the parameter sets of the last sample, which the LFOs already hold.
    const auto sourceMask = routing.stageSourceMask (Stage::lfo);
    if (!firstSample && lfoParametersHeld && heldSkipsEnabled && modulation::SnapshotEvaluator::sameSources (sources, lfoScopeSources, sourceMask) && routing.stageSmoothersAtRest (Stage::lfo))
        return;

    ModulationMatrix::calculateTargetValuesInto (lfoScopeTargetValues, snapshot, sources, EvaluationScope::VoiceLfo);
    routing.smoothInPlace (lfoScopeTargetValues, firstSample, Stage::lfo);
    lfoScopeSources = sources;
    lfoParametersHeld = true;
    const auto& plan = ModulationMatrix::getEvaluationPlan (snapshot, EvaluationScope::VoiceLfo);
    std::uint32_t mask = 0;
    auto copy = lfoParameters;
    const auto touched = touchedBy (plan, true);
    for (int k = 0; k < 4; ++k)
        if ((touched & (1u << k)) != 0 && lfoParameters[(std::size_t)k].mode == 1)
        {
            copy[(std::size_t)k] = Params::modulatedLfo (lfoParameters[(std::size_t)k], k, lfoScopeTargetValues, lfoMemos[(std::size_t)k]);
            mask |= 1u << k;
        }
    lfos.setParametersMasked (copy, mask);
}
} // namespace marlume::synth
