#pragma once

#include "modulation/MultiEnvelopeEngine.h"
#include "synth/NoiseGenerator.h"
#include "synth/OscillatorMixer.h"
#include "synth/SubOscillator.h"
#include "synth/VcoOscillator.h"
#include "synth/filter/FilterInputRouter.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace marlume::synth
{
/**
    What one render call of a voice fixes before its first sample, and the
    samples it renders ahead.

    Envelopes 2-4 that no route reads are fast-forwarded at once
    (advanceUnread false); envelopes resting in sustain give one frame for
    the call; idle mixer and filter input ramps give one frame and one set of
    gains; a VCO at level 0 whose pitch and settings hold still is advanced
    once after the loops instead of per sample; a sounding one whose pitch,
    gain and settings hold still renders its samples ahead, a chunk at a
    time; silent noise and a silent sub move on once, as far as the samples
    went. Each choice gives the samples the per-sample road gives.

    The voice owns the sources; the planner keeps references to them.

    Threads: audio thread only. No allocation, no lock.
*/
class VoiceBlockPlanner
{
public:
    static constexpr int aheadChunk = 64;

    struct Plan
    {
        bool advanceUnread = true;
        bool settledEnvelopes = false;
        modulation::MultiEnvelopeFrame settledFrame{};
        bool mixerFrameFixed = false;
        OscillatorMixerFrame mixerFrame{};
        bool filter1GainsFixed = false;
        std::array<float, FilterInputRouter::numSources> filter1Gains{};
        bool filter2GainsFixed = false;
        std::array<float, FilterInputRouter::numSources> filter2Gains{};
        std::array<bool, 2> vcoBlockAdvance{};
        bool noiseSilent = false;
        bool subSilent = false;
        /** VCO k renders the call's samples ahead, a chunk at a time. */
        std::array<bool, 2> vcoAhead{};
        int aheadNext = 0;         // the next sample of the chunk to hand out
        int aheadFilled = 0;       // samples in the chunk
        /** VCO k's chunk holds the same bits on both sides of every sample,
            known from how it was rendered (false: not known). */
        std::array<bool, 2> aheadSidesMatch{};
        int silentSamplesOwed = 0; // samples the silent noise and sub still have to move on
        /** The sounding noise renders the call's samples ahead, a chunk at a time. */
        bool noiseAhead = false;
        int noiseAheadNext = 0;
        int noiseAheadFilled = 0;
    };

    /** What the voice knows of the call. */
    struct Call
    {
        int numSamples = 0;
        bool pmActive = false;
        /** Envelope and LFO parameters follow no route. */
        bool envelopesUnmodulated = false;
        bool lfosUnmodulated = false;
        /** The envelopes the routes read (bit k: envelope k + 1; envelope 1 always). */
        std::uint8_t envelopeMask = 1;
        /** The last sample computes all four envelopes for the modulation display. */
        bool displaysLastSample = false;
        /** Route groups that are modulated or owe an application (VoiceModulationRouting's bits). */
        std::uint32_t activeGroups = 0;
        bool firstSample = false;
        /** Pitch, glide and wheels hold still for the call. */
        bool pitchHeld = false;
        /** The sub's frequency holds still for the call (the pitch does, or its updates leave the sub alone). */
        bool subPitchHeld = false;
        bool filter2Enabled = false;
    };

    VoiceBlockPlanner (modulation::MultiEnvelopeEngine& envelopes, OscillatorMixer& mixer, FilterInputRouter& filter1Input,
                       FilterInputRouter& filter2Input, VcoOscillator& vco1, VcoOscillator& vco2, NoiseGenerator& noise,
                       SubOscillator& sub) noexcept
        : envelopes (envelopes)
        , mixer (mixer)
        , filter1Input (filter1Input)
        , filter2Input (filter2Input)
        , vcos{&vco1, &vco2}
        , noise (noise)
        , sub (sub)
    {
    }

    /** Forgets the last call's plan; with enabled (the default) decides the next one. */
    void prepare (const Call& call, bool enabled) noexcept;
    /** After an enabled prepare: route groups of call.activeGroups that the
        voice found to hold still for the whole call (every sample applies
        the value its VCO already has) no longer keep their VCO from the
        plan's shortcuts. */
    void releaseHeldGroups (const Call& call, std::uint32_t heldGroups) noexcept;
    Plan& plan() noexcept { return current; }
    const Plan& plan() const noexcept { return current; }

    /** The envelope frame of one sample under the plan (all four on the display's sample). */
    modulation::MultiEnvelopeFrame nextEnvelopeFrame (std::uint8_t mask, bool displaySample) noexcept
    {
        // The display's sample computes all four envelopes: the settled ones give
        // their sustain again, the fast-forwarded ones their first value.
        if (displaySample)
            return envelopes.getNextFrame (0x0f, false);
        if (current.settledEnvelopes)
            return current.settledFrame;
        return envelopes.getNextFrame (mask, current.advanceUnread);
    }

    /** n samples (at most MultiEnvelopeEngine::maxFrameRun) of
        nextEnvelopeFrame (mask, false), stopping after the sample on which
        envelope 1 goes idle; returns the samples taken. The depth-scaled
        values of mask's envelopes go to depthScaled, envelope 1's
        velocity-scaled ones to firstVelocityScaled, the last sample's frame
        to last. */
    int nextEnvelopeFrames (std::uint8_t mask, int n, const std::array<float*, 4>& depthScaled, float* firstVelocityScaled,
                            modulation::MultiEnvelopeFrame& last) noexcept
    {
        if (!current.settledEnvelopes)
        {
            n = envelopes.getNextFrames (mask, current.advanceUnread, n, depthScaled, firstVelocityScaled);
            last = envelopes.getFrame();
            return n;
        }
        n = std::clamp (n, 0, modulation::MultiEnvelopeEngine::maxFrameRun);
        last = current.settledFrame;
        for (std::size_t k = 0; k < 4; ++k)
            if (((mask | 1u) & (1u << k)) != 0)
                std::fill_n (depthScaled[k], n, last.depthScaled[k]);
        std::fill_n (firstVelocityScaled, n, last.velocityScaled[0]);
        return n;
    }

    /** The plan fixes every source of a call but the VCOs it renders ahead
        (settled envelopes, mixer frame and input gains, silent noise and sub,
        filter 2's gains when it is on, no phase modulation). */
    bool sourcesHeldForCall (bool pmActive, bool filter2Enabled) const noexcept
    {
        return current.settledEnvelopes && sourcesHeldWhileEnvelopesMove (pmActive, filter2Enabled);
    }
    /** As sourcesHeldForCall, but for the envelopes, which may move. */
    bool sourcesHeldWhileEnvelopesMove (bool pmActive, bool filter2Enabled) const noexcept;

    /** This sample's VCO outputs rendered ahead (null for a VCO that is not),
        rendering the next chunk of at most remaining samples when one is due. */
    std::array<const VcoStereoSample*, 2> takeAheadSamples (int remaining) noexcept
    {
        auto& p = current;
        if (!p.vcoAhead[0] && !p.vcoAhead[1])
            return {nullptr, nullptr};
        if (p.aheadNext >= p.aheadFilled)
            renderAheadChunk (remaining);
        const auto i = static_cast<std::size_t> (p.aheadNext++);
        return {p.vcoAhead[0] ? &aheadSamples[0][i] : nullptr, p.vcoAhead[1] ? &aheadSamples[1][i] : nullptr};
    }
    /** This sample of the sounding noise: rendered ahead under the plan
        (the next chunk of at most remaining samples when one is due), else
        read in place. A voice that ends inside the call resets its noise, so
        samples rendered past its end are neither heard nor kept. */
    OscillatorStereoSample takeNoiseSample (int remaining) noexcept
    {
        auto& p = current;
        if (!p.noiseAhead)
            return noise.getNextStereoSample();
        if (p.noiseAheadNext >= p.noiseAheadFilled)
        {
            p.noiseAheadFilled = std::clamp (remaining, 1, aheadChunk);
            p.noiseAheadNext = 0;
            noise.renderSettledRun (aheadNoise.data(), p.noiseAheadFilled);
            aheadNoiseCount += static_cast<std::uint64_t> (p.noiseAheadFilled);
        }
        return aheadNoise[(std::size_t) p.noiseAheadNext++];
    }
    /** How many noise samples were rendered ahead. */
    std::uint64_t getAheadNoiseSamplesForDebug() const noexcept { return aheadNoiseCount; }

    /** The next chunk of the VCOs rendered ahead, at most remaining samples. */
    void renderAheadChunk (int remaining) noexcept;
    /** VCO k's samples of the current chunk. */
    const VcoStereoSample* aheadChunkSamples (std::size_t k) const noexcept { return aheadSamples[k].data(); }

    /** The silent VCOs of the plan catch up once with the call's samples. */
    void advanceSilentVcos (int numSamples) noexcept
    {
        for (std::size_t k = 0; k < 2; ++k)
            if (current.vcoBlockAdvance[k])
                vcos[k]->advancePreparedSettledMonoWithoutOutput (numSamples);
    }

    /** The next call leaves a silent noise source's catch-up to the caller (see MarlumeVoice). */
    void leaveSilentNoiseCatchUpToCaller() noexcept { silentNoiseCatchUpLeft = true; }
    NoiseGenerator* takeSilentNoiseCatchUp (int& samples) noexcept
    {
        samples = silentNoiseOwed;
        silentNoiseOwed = 0;
        silentNoiseCatchUpLeft = false;
        return samples > 0 ? &noise : nullptr;
    }
    /** Brings a silent noise generator and sub oscillator up to the samples rendered so far. */
    void catchUpSilentSources (bool voiceEnds) noexcept
    {
        auto& p = current;
        if (p.noiseSilent)
        {
            if (silentNoiseCatchUpLeft && !voiceEnds)
                silentNoiseOwed += p.silentSamplesOwed;
            else
                noise.advanceSilent (p.silentSamplesOwed);
        }
        if (p.subSilent)
            sub.advanceSilent (p.silentSamplesOwed);
        p.silentSamplesOwed = 0;
    }

    /** How many samples the VCOs rendered ahead (each VCO counted). */
    std::uint64_t getAheadSamplesForDebug() const noexcept { return aheadSampleCount; }

private:
    /** The block advance of silent VCOs and the run ahead of sounding ones, for the VCOs in which (bit k: VCO k + 1). */
    void planVcos (const Call& call, unsigned which) noexcept;

    modulation::MultiEnvelopeEngine& envelopes;
    OscillatorMixer& mixer;
    FilterInputRouter& filter1Input;
    FilterInputRouter& filter2Input;
    std::array<VcoOscillator*, 2> vcos;
    NoiseGenerator& noise;
    SubOscillator& sub;

    Plan current;
    std::array<std::array<VcoStereoSample, aheadChunk>, 2> aheadSamples{};
    std::uint64_t aheadSampleCount = 0;
    std::array<OscillatorStereoSample, aheadChunk> aheadNoise{};
    std::uint64_t aheadNoiseCount = 0;
    bool silentNoiseCatchUpLeft = false;
    int silentNoiseOwed = 0;
};
} // namespace marlume::synth
