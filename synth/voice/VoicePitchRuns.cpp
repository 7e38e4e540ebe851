#include "synth/voice/VoicePitchRuns.h"

#include <algorithm>

namespace marlume::synth
{
void VoicePitchRuns::beginCall (const VoiceBlockPlanner::Plan& plan, const VoiceModulationRouting& routing, std::uint32_t activeGroups,
                                const VoicePitchStage& pitch, bool pmActive, unsigned aheadAlready) noexcept
{
    using R = VoiceModulationRouting;
    eligible = silentEligible = rendered = stepped = 0;
    next = filled = 0;

    // The pitch moves, on the four-sample cadence alone: no landed steps
    // (set on every sample), no moving wheel (its own cadence).
    if (!runsEnabled || pmActive || !plan.mixerFrameFixed || !(routing.pitchTargetsModulated || pitch.isGliding())
        || routing.getSnapshot().semitoneStepPitchMask != 0 || !pitch.wheelsHoldStill())
        return;

    // Nothing but the pitch reaches the VCO inside the call, and its level is
    // fixed: heard, or 0 with the voice stepping it on every sample.
    constexpr std::uint32_t vco1Groups = (1u << R::vco1WavePosition) | (1u << R::vco1Drift) | (1u << R::vco1Unison) | (1u << R::vco1Phase)
                                         | (1u << R::vco1Pan);
    const float gains[2] = {plan.mixerFrame.vco1Gain, plan.mixerFrame.vco2Gain};
    for (unsigned k = 0; k < 2; ++k)
    {
        if ((aheadAlready & (1u << k)) != 0 || (activeGroups & (vco1Groups << k)) != 0)
            continue;
        if (gains[k] != 0.0f && !plan.vcoAhead[k])
            eligible |= 1u << k;
        else if (gains[k] == 0.0f && !plan.vcoBlockAdvance[k])
            silentEligible |= 1u << k;
    }
}

void VoicePitchRuns::renderStretch (int sampleIndex, int remaining) noexcept
{
    // The stretch ends where the next pitch update may land, or with the call.
    const int n = std::clamp (std::min (updateSpacing - sampleIndex % updateSpacing, remaining), 1, updateSpacing);
    rendered = stepped = 0;
    for (std::size_t k = 0; k < 2; ++k)
    {
        if ((eligible & (1u << k)) != 0 && vcos[k]->canRenderStaticTableRun())
        {
            vcos[k]->renderStaticTableRun (samples[k].data(), n);
            rendered |= 1u << k;
            sampleCount += static_cast<std::uint64_t> (n);
        }
        else if ((silentEligible & (1u << k)) != 0)
        {
            vcos[k]->advanceWithoutOutputRun (n);
            stepped |= 1u << k;
            steppedCount += static_cast<std::uint64_t> (n);
        }
    }
    next = 0;
    filled = n;
}
} // namespace marlume::synth
