#pragma once

#include "synth/SharedPanGainCache.h"
#include "synth/SynthControlBlock.h"
#include "synth/VcoOscillator.h"
#include "synth/VoiceModulationRouting.h"
#include "synth/voice/VoiceModulationStage.h"
#include "synth/voice/VoiceRouteProgram.h"

#include <array>

namespace marlume::synth
{
/**
    The samples of a route run rendered ahead for a VCO that only its wave
    position and pan routes move, or none. When a run starts, its smoothed
    route values are known for all its samples; such a VCO takes the run's
    positions and pans and renders the run's samples in one call, and the
    voice's application leaves its position and pan alone for those
    samples. A VCO qualifies for a call when nothing else can reach it
    inside the call: no other of its route groups, no owed application, a
    fixed level above 0, a pitch that holds still and no phase modulation
    (the voice decides, see beginCall). The samples are those the
    per-sample road gives, bit for bit.

    Threads: audio thread only. No allocation, no lock.
*/
class VoiceWavePositionRuns
{
public:
    VoiceWavePositionRuns (VcoOscillator& vco1, VcoOscillator& vco2, const VcoParameters& vco1Parameters,
                           const VcoParameters& vco2Parameters) noexcept
        : vcos{&vco1, &vco2}
        , bases{&vco1Parameters, &vco2Parameters}
    {
    }

    /** The engine's pan entries, which the VCOs' runs take and leave route pans and gains in (null: none). */
    void setSharedPanGains (SharedPanGainCache* cache) noexcept { sharedPanGains = cache; }

    /** Off: the route's positions are handed over and rendered sample by sample (tests compare). */
    void setEnabled (bool enabled) noexcept { runsEnabled = enabled; }

    /** Before a call's samples: the VCOs (bit k: VCO k + 1) whose runs may
        be rendered ahead, and the voice's modulated route groups, whose
        wave position and pan groups say which values each VCO's runs carry. */
    void beginCall (unsigned vcoMask, std::uint32_t modulatedGroups) noexcept
    {
        eligible = runsEnabled ? vcoMask & 3u : 0u;
        positionRoutes = panRoutes = 0;
        for (unsigned k = 0; k < 2; ++k)
        {
            positionRoutes |= ((modulatedGroups >> (VoiceModulationRouting::vco1WavePosition + k)) & 1u) << k;
            panRoutes |= ((modulatedGroups >> (VoiceModulationRouting::vco1Pan + k)) & 1u) << k;
        }
        rendered = 0;
        next = filled = 0;
    }

    /** Some VCO of the call may take runs (beginCall). */
    bool anyEligible() const noexcept { return eligible != 0; }

    /** After a sample's modulation: on a route run's first sample, each
        eligible VCO whose routed values the run carries renders the run's
        samples. index: the sample's index within the engine's block.
        Returns the VCOs whose position and pan this sample's application
        must leave alone. */
    unsigned beginSample (const VoiceModulationStage& modulation, int index) noexcept
    {
        if (eligible == 0)
            return 0;
        if (next < filled)
            return rendered;
        return startRun (modulation, index);
    }

    /** This sample's outputs of the VCOs rendered ahead, into ahead (the others are left as they are). */
    void takeSamples (std::array<const VcoStereoSample*, 2>& ahead) noexcept
    {
        if (rendered == 0)
            return;
        const auto i = static_cast<std::size_t> (next++);
        for (std::size_t k = 0; k < 2; ++k)
            if ((rendered & (1u << k)) != 0)
                ahead[k] = &samples[k][i];
    }

    /** Samples rendered ahead so far (each VCO counted). */
    std::uint64_t getSamplesForDebug() const noexcept { return sampleCount; }

private:
    unsigned startRun (const VoiceModulationStage& modulation, int index) noexcept;
    /** pans[0 .. n): the knob-space pans of vco's base and a route's values
        for the samples from index on, taken from the shared entries where
        these hold them. */
    void routePans (int vco, const float* values, int n, int index) noexcept;

    static constexpr int runChunk = VoiceRouteProgram::runChunk;

    std::array<VcoOscillator*, 2> vcos;
    std::array<const VcoParameters*, 2> bases;
    SharedPanGainCache* sharedPanGains = nullptr;
    bool runsEnabled = true;
    unsigned eligible = 0;
    unsigned positionRoutes = 0;
    unsigned panRoutes = 0;
    unsigned rendered = 0;
    int next = 0;
    int filled = 0;
    std::array<float, runChunk> positions{};
    std::array<float, runChunk> pans{};
    std::array<std::array<VcoStereoSample, runChunk>, 2> samples{};
    std::uint64_t sampleCount = 0;
};
} // namespace marlume::synth
