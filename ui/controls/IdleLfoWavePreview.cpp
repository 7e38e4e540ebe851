#include "ui/controls/IdleLfoWavePreview.h"

#include <cmath>

namespace marlume::ui
{
IdleLfoWavePreview::IdleLfoWavePreview (juce::AudioProcessorValueTreeState& state) : parameterState (state)
{
    juce::ignoreUnused (parameterState);
}

void IdleLfoWavePreview::advance (double dt, double hostTempo, std::uint64_t noteOnCount, unsigned lfoMask)
{
    if (std::isfinite (hostTempo) && hostTempo > 0.0)
        tempo = hostTempo;

    if (noteOnCount > lastNoteOnCount)
    {
        for (int lfo = 0; lfo < 4; ++lfo)
            if ((lfoMask >> lfo) & 1u)
                started[(size_t) lfo] = true;
        clockSeconds = 0.0;
    }
    lastNoteOnCount = noteOnCount;

    if (std::isfinite (dt) && dt > 0.0)
        clockSeconds += dt;
}

void IdleLfoWavePreview::reset()
{
    started = {};
    clockSeconds = 0.0;
    lastNoteOnCount = 0;
}
} // namespace marlume::ui
