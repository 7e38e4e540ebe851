#include "synth/voice/VoiceWavePositionRuns.h"

#include "synth/ModulatedVoiceParameters.h"

#include <algorithm>

namespace marlume::synth
{
unsigned VoiceWavePositionRuns::startRun (const VoiceModulationStage& modulation) noexcept
{
    rendered = 0;
    next = filled = 0;
    const int n = std::min (modulation.routeRunStartedLength(), runChunk);
    if (n <= 0)
        return 0;

    for (std::size_t k = 0; k < 2; ++k)
    {
        if ((eligible & (1u << k)) == 0)
            continue;
        const auto* values = modulation.routeRunSlotValues (modulation::voiceSlotForTarget (static_cast<std::uint32_t> (11 + k)));
        if (values == nullptr)
            continue;

        // The positions the voice's application would hand over, sample by sample.
        const auto base = bases[k]->wavePosition;
        for (int s = 0; s < n; ++s)
            positions[(std::size_t) s] = ModulatedVoiceParameters::clampedSum (base, values[s], 0.0f, 1.0f);
        vcos[k]->renderWavePositionRun (positions.data(), samples[k].data(), n);
        rendered |= 1u << k;
        sampleCount += static_cast<std::uint64_t> (n);
    }

    if (rendered != 0)
        filled = n;
    return rendered;
}
} // namespace marlume::synth
