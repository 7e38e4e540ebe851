#include "synth/voice/VoiceBlockPlanner.h"

#include "synth/VoiceModulationRouting.h"

#include <algorithm>
#include <cstring>

namespace marlume::synth
{
namespace
{
constexpr std::uint32_t bit (int group) noexcept
{
    return 1u << group;
}

bool sameBits (float a, float b) noexcept
{
    std::uint32_t x, y;
    std::memcpy (&x, &a, sizeof x);
    std::memcpy (&y, &b, sizeof y);
    return x == y;
}
} // namespace

void VoiceBlockPlanner::prepare (const Call& call, bool enabled) noexcept
{
    using R = VoiceModulationRouting;
    auto& plan = current;
    plan.advanceUnread = true;
    plan.settledEnvelopes = false;
    plan.mixerFrameFixed = false;
    plan.filter1GainsFixed = false;
    plan.filter2GainsFixed = false;
    plan.vcoBlockAdvance = {false, false};
    plan.noiseSilent = false;
    plan.subSilent = false;
    plan.silentSamplesOwed = 0;
    plan.vcoAhead = {false, false};
    plan.aheadNext = plan.aheadFilled = 0;
    plan.aheadSidesMatch = {false, false};
    plan.noiseAhead = false;
    plan.noiseAheadNext = plan.noiseAheadFilled = 0;
    if (!enabled)
        return;

    const auto envelopeMask = call.envelopeMask;

    // Envelopes 2-4 that no route reads produce nothing the call uses: they
    // are fast-forwarded at once. With a modulation display the last sample
    // computes all four, so they stop one sample short of it.
    if (call.envelopesUnmodulated && (envelopeMask & 0x0eu) != 0x0eu)
    {
        const int n = call.displaysLastSample ? call.numSamples - 1 : call.numSamples;
        for (int k = 1; k < 4; ++k)
            if ((envelopeMask & (1u << k)) == 0 && n >= 1)
                envelopes.getEnvelope (k).advanceWithoutOutput (n);
        plan.advanceUnread = false;
    }

    // Envelopes resting in sustain repeat one frame until the next call.
    if (call.envelopesUnmodulated && call.lfosUnmodulated)
    {
        bool looping = false;
        for (int k = 0; k < 4; ++k)
            looping = looping || ((envelopeMask & (1u << k)) != 0 && envelopes.getEnvelope (k).isLoopActive());
        if (!looping)
            plan.settledEnvelopes = envelopes.prepareSettledSustainFrame (envelopeMask, plan.settledFrame);
    }

    // Idle ramps give the same frame and gains on every sample. Only the
    // parameter application can retarget the mixer inside a call, and only
    // for a modulated or dirty mixer group or on a note's first sample.
    const auto activeGroups = call.activeGroups;
    const bool mixerHeld = !call.firstSample && (activeGroups & bit (R::mixerGroup)) == 0 && !mixer.isRamping();
    if (mixerHeld)
    {
        plan.mixerFrame = mixer.getNextControlFrame();
        plan.mixerFrameFixed = true;
    }
    if (!filter1Input.isRamping())
    {
        plan.filter1Gains = filter1Input.getNextGains();
        plan.filter1GainsFixed = true;
    }
    if (call.filter2Enabled && !filter2Input.isRamping())
    {
        plan.filter2Gains = filter2Input.getNextGains();
        plan.filter2GainsFixed = true;
    }

    // Silent noise and a silent sub give 0 on every sample; they move on
    // once, after the samples (or before the voice ends), as far as they went.
    const bool pitchHeld = call.pitchHeld;
    plan.noiseSilent = pitchHeld && (activeGroups & bit (R::noiseGroup)) == 0 && noise.isSilentAndSettled();
    plan.subSilent = call.subPitchHeld && (activeGroups & bit (R::subGroup)) == 0 && sub.isSilentAndSettled();

    // Sounding noise that no application retargets in the call gives the
    // same samples whenever they are drawn: the pitch ratio the pitch
    // updates hand it is not read while it is settled on one type.
    plan.noiseAhead = !plan.noiseSilent && !call.firstSample && (activeGroups & bit (R::noiseGroup)) == 0 && noise.canRenderSettledRun();

    planVcos (call, 0x3u);
}

void VoiceBlockPlanner::releaseHeldGroups (const Call& call, std::uint32_t heldGroups) noexcept
{
    using R = VoiceModulationRouting;
    constexpr std::uint32_t vco1Groups = bit (R::vco1WavePosition) | bit (R::vco1Drift) | bit (R::vco1Unison) | bit (R::vco1Phase) | bit (R::vco1Pan);
    heldGroups &= call.activeGroups;
    unsigned vcos = 0;
    for (unsigned k = 0; k < 2; ++k)
        if ((heldGroups & (vco1Groups << k)) != 0)
            vcos |= 1u << k;
    if (vcos == 0)
        return;

    auto released = call;
    released.activeGroups &= ~heldGroups;
    planVcos (released, vcos);
}

void VoiceBlockPlanner::planVcos (const Call& call, unsigned which) noexcept
{
    using R = VoiceModulationRouting;
    auto& plan = current;
    const auto activeGroups = call.activeGroups;

    // A VCO at level 0 (VCO 2 only without phase modulation) whose settings
    // and pitch hold still for the call is advanced once after the loops.
    if (plan.mixerFrameFixed && call.pitchHeld)
    {
        const float gains[2] = {plan.mixerFrame.vco1Gain, plan.mixerFrame.vco2Gain};
        constexpr std::uint32_t vco1Groups = bit (R::vco1WavePosition) | bit (R::vco1Drift) | bit (R::vco1Unison) | bit (R::vco1Phase) | bit (R::vco1Pan);
        for (std::size_t k = 0; k < 2; ++k)
        {
            if ((which & (1u << k)) == 0)
                continue;
            const auto own = vco1Groups << k;
            if (gains[k] == 0.0f && (k == 0 || !call.pmActive) && (activeGroups & own) == 0 && !vcos[k]->isPitchRamping())
                plan.vcoBlockAdvance[k] = vcos[k]->prepareSettledMonoAdvanceWithoutOutput();

            // A sounding VCO that nothing but its own samples move in this call
            // renders them ahead. A voice that ends inside the call resets its
            // VCOs, so samples rendered past its end are neither heard nor kept.
            if (gains[k] != 0.0f && !call.pmActive && (activeGroups & own) == 0)
                plan.vcoAhead[k] = vcos[k]->canRenderSettledMonoRun() || vcos[k]->canRenderStaticLanesRun() || vcos[k]->canRenderSampleRun();
        }
    }
}

bool VoiceBlockPlanner::sourcesHeldWhileEnvelopesMove (bool pmActive, bool filter2Enabled) const noexcept
{
    const auto& p = current;
    if (!(p.mixerFrameFixed && p.filter1GainsFixed && p.noiseSilent && p.subSilent) || pmActive || (filter2Enabled && !p.filter2GainsFixed))
        return false;

    // Each VCO is either read ahead or, silent, advanced after the loops.
    const float gains[2] = {p.mixerFrame.vco1Gain, p.mixerFrame.vco2Gain};
    for (std::size_t k = 0; k < 2; ++k)
        if (!(gains[k] != 0.0f ? p.vcoAhead[k] : p.vcoBlockAdvance[k]))
            return false;
    return true;
}

void VoiceBlockPlanner::renderAheadChunk (int remaining) noexcept
{
    auto& p = current;
    const int n = std::clamp (remaining, 1, aheadChunk);
    for (std::size_t k = 0; k < 2; ++k)
        if (p.vcoAhead[k])
        {
            p.aheadSidesMatch[k] = false;
            if (vcos[k]->canRenderSettledMonoRun())
            {
                // Each side is the one table value times its lane gain, then
                // its pan gain; the run changes neither gain. Equal gains
                // give equal sides.
                vcos[k]->renderSettledMonoRun (aheadSamples[k].data(), n);
                const auto& vco = *vcos[k];
                p.aheadSidesMatch[k] = sameBits (vco.getLaneGainLeft (0), vco.getLaneGainRight (0))
                                       && sameBits (vco.getPanGainLeft(), vco.getPanGainRight());
            }
            else if (vcos[k]->canRenderStaticLanesRun())
                vcos[k]->renderStaticLanesRun (aheadSamples[k].data(), n);
            else
                vcos[k]->renderSampleRun (aheadSamples[k].data(), n);
            aheadSampleCount += static_cast<std::uint64_t> (n);
        }
    p.aheadNext = 0;
    p.aheadFilled = n;
}

} // namespace marlume::synth
