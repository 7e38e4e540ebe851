#pragma once

#include "ui/controls/ControlHost.h"
#include "ui/controls/PendingComponent.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace marlume::ui
{
/** The sub oscillator's waveform selector. Message thread. */
class SubWaveformSelectorControl final : public PendingComponent
{
public:
    SubWaveformSelectorControl (juce::AudioProcessorValueTreeState& state, ControlHost&)
        : PendingComponent ("SubWaveformSelectorControl"), parameterState (state) {}

private:
    juce::AudioProcessorValueTreeState& parameterState;
};
} // namespace marlume::ui
