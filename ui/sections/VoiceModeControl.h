#pragma once

#include "ui/controls/ControlHost.h"
#include "ui/controls/PendingComponent.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace marlume::ui
{
/** The voice mode and voice count display of the Voice section. Message thread. */
class VoiceModeControl final : public PendingComponent
{
public:
    VoiceModeControl (juce::AudioProcessorValueTreeState& state, ControlHost&)
        : PendingComponent ("VoiceModeControl"), parameterState (state) {}

    /** Switches to the compact synthesiser layout of the voice count. */
    void setSynthCompactMode (bool compact)
    {
        synthCompact = compact;
        getProperties().set ("synthCompactVoiceCount", compact);
    }
    bool isSynthCompactMode() const noexcept { return synthCompact; }
    juce::AudioProcessorValueTreeState& getParameterState() noexcept { return parameterState; }

private:
    juce::AudioProcessorValueTreeState& parameterState;
    bool synthCompact = false;
};
} // namespace marlume::ui
