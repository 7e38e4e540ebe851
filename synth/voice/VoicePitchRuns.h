#pragma once

#include "synth/VcoOscillator.h"
#include "synth/VoiceModulationRouting.h"
#include "synth/voice/VoiceBlockPlanner.h"
#include "synth/voice/VoicePitchStage.h"

#include <array>
#include <cstdint>

namespace marlume::synth
{
/**
    The samples of a sounding VCO rendered ahead between two pitch updates
    while its pitch moves (a pitch route, a glide). Inside a render call the
    voice sets the oscillators' pitch only on every fourth sample of the
    call (counted from its first) when neither a landed pitch step nor a
    moving pitch wheel forces it sooner; in between only the VCO's own
    samples move it, when no route group of its own is active, its level is
    fixed above 0 and phase modulation is off (the voice decides, see
    beginCall). On the first sample of each such stretch, after that
    sample's pitch update, the VCO renders the stretch in one call: the
    samples the per-sample road gives, bit for bit.

    A VCO at level 0 that the voice steps on every sample (not advanced
    after the loops) is stepped over the same stretch in one call when
    nothing else reaches it; takeSamples then hands out a 0 sample for it,
    which tells the voice that it was stepped already.

    Threads: audio thread only. No allocation, no lock.
*/
class VoicePitchRuns
{
public:
    /** The pitch is set at most every this many samples of a call. */
    static constexpr int updateSpacing = 4;

    VoicePitchRuns (VcoOscillator& vco1, VcoOscillator& vco2) noexcept
        : vcos{&vco1, &vco2}
    {
    }

    /** Off: every sample is read in place (tests compare). */
    void setEnabled (bool enabled) noexcept { runsEnabled = enabled; }

    /** Before a call's samples, after its plan: which VCOs may render
        stretches ahead in this call. activeGroups: the route groups the
        call applies (modulated or owed); aheadAlready (bit k: VCO k + 1):
        VCOs whose samples come ahead some other way. */
    void beginCall (const VoiceBlockPlanner::Plan& plan, const VoiceModulationRouting& routing, std::uint32_t activeGroups,
                    const VoicePitchStage& pitch, bool pmActive, unsigned aheadAlready) noexcept;

    /** Some VCO of the call may take stretches (beginCall). */
    bool anyEligible() const noexcept { return (eligible | silentEligible) != 0; }

    /** After the sample's pitch update: this sample's outputs of the VCOs
        rendered ahead, into ahead (the others are left as they are);
        sampleIndex counts from the call's first sample, remaining samples
        are left in the call (this one included). */
    void takeSamples (std::array<const VcoStereoSample*, 2>& ahead, int sampleIndex, int remaining) noexcept
    {
        if (next >= filled)
            renderStretch (sampleIndex, remaining);
        const auto i = static_cast<std::size_t> (next++);
        for (std::size_t k = 0; k < 2; ++k)
        {
            if ((rendered & (1u << k)) != 0)
                ahead[k] = &samples[k][i];
            else if ((stepped & (1u << k)) != 0)
                ahead[k] = &silentSample;
        }
    }

    /** Samples rendered ahead so far (each VCO counted). */
    std::uint64_t getSamplesForDebug() const noexcept { return sampleCount; }
    /** Samples of silent VCOs stepped ahead so far (each VCO counted). */
    std::uint64_t getSteppedSamplesForDebug() const noexcept { return steppedCount; }

private:
    void renderStretch (int sampleIndex, int remaining) noexcept;

    std::array<VcoOscillator*, 2> vcos;
    bool runsEnabled = true;
    unsigned eligible = 0;
    unsigned silentEligible = 0;
    unsigned rendered = 0;
    unsigned stepped = 0;
    int next = 0;
    int filled = 0;
    std::array<std::array<VcoStereoSample, updateSpacing>, 2> samples{};
    std::uint64_t sampleCount = 0;
    std::uint64_t steppedCount = 0;
    VcoStereoSample silentSample{};
};
} // namespace marlume::synth
