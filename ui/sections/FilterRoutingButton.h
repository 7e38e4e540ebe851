#pragma once

#include "ui/controls/PendingComponent.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace marlume::ui
{
/** The serial / parallel routing switch of the two voice filters. Message thread. */
class FilterRoutingButton final : public PendingComponent
{
public:
    explicit FilterRoutingButton (juce::AudioProcessorValueTreeState& state)
        : PendingComponent ("FilterRoutingButton"), parameterState (state) {}

private:
    juce::AudioProcessorValueTreeState& parameterState;
};
} // namespace marlume::ui
