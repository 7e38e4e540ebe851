#include "synth/voice/VoiceWavePositionRuns.h"

#include "synth/ModulatedVoiceParameters.h"

#include <algorithm>

namespace marlume::synth
{
unsigned VoiceWavePositionRuns::startRun (const VoiceModulationStage& modulation, int index) noexcept
{
    rendered = 0;
    next = filled = 0;
    const int n = std::min (modulation.routeRunStartedLength(), runChunk);
    if (n <= 0)
        return 0;

    for (std::size_t k = 0; k < 2; ++k)
    {
        const auto vco = 1u << k;
        if ((eligible & vco) == 0)
            continue;

        // Every routed value of the VCO must come with the run.
        const float* positionValues = nullptr;
        const float* panValues = nullptr;
        if ((positionRoutes & vco) != 0
            && (positionValues = modulation.routeRunSlotValues (modulation::voiceSlotForTarget (static_cast<std::uint32_t> (11 + k)))) == nullptr)
            continue;
        if ((panRoutes & vco) != 0
            && (panValues = modulation.routeRunSlotValues (modulation::voiceSlotForTarget (static_cast<std::uint32_t> (105 + k)))) == nullptr)
            continue;

        // The positions and pans the voice's application would hand over, sample by sample.
        if (positionValues != nullptr)
        {
            const auto base = bases[k]->wavePosition;
            for (int s = 0; s < n; ++s)
                positions[(std::size_t) s] = ModulatedVoiceParameters::clampedSum (base, positionValues[s], 0.0f, 1.0f);
        }
        if (panValues != nullptr)
        {
            const auto base = bases[k]->pan;
            ModulatedVoiceParameters::knobSums (static_cast<int> (105 + k), base, panValues, pans.data(), n, -1.0f, 1.0f);
            for (int s = 0; s < n; ++s)
                pans[(std::size_t) s] = std::clamp (pans[(std::size_t) s], -1.0f, 1.0f);
        }

        // Voices panned alike by a shared source find their gains in the shared entries.
        const auto shared = panValues != nullptr && sharedPanGains != nullptr ? sharedPanGains->stretch (static_cast<int> (k), index)
                                                                             : SharedPanGainCache::Stretch{};
        vcos[k]->renderRouteRun (positionValues != nullptr ? positions.data() : nullptr, panValues != nullptr ? pans.data() : nullptr,
                                 samples[k].data(), n, shared);
        rendered |= vco;
        sampleCount += static_cast<std::uint64_t> (n);
    }

    if (rendered != 0)
        filled = n;
    return rendered;
}
} // namespace marlume::synth
