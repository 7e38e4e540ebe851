#pragma once

#include "ui/controls/ControlHost.h"
#include "ui/controls/PendingComponent.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace marlume::ui
{
/** The XY pad with its two source handles (X first). Message thread. */
class XYPadControl final : public PendingComponent
{
public:
    XYPadControl (juce::AudioProcessorValueTreeState& state, ControlHost&)
        : PendingComponent ("XYPadControl"), parameterState (state)
    {
        addChildComponent (sourceHandles[0]);
        addChildComponent (sourceHandles[1]);
    }

    void refreshForUiFrame() {}

    bool compact = false;
    juce::Component& getSourceHandle (int index) noexcept { return sourceHandles[index == 0 ? 0 : 1]; }

    void resized() override
    {
        sourceHandles[0].setBounds (compact ? juce::Rectangle<int> (87, 7, 27, 12) : juce::Rectangle<int> (97, 7, 19, 12));
        sourceHandles[1].setBounds (compact ? juce::Rectangle<int> (117, 7, 27, 12) : juce::Rectangle<int> (124, 7, 19, 12));
    }

private:
    juce::AudioProcessorValueTreeState& parameterState;
    juce::Component sourceHandles[2];
};
} // namespace marlume::ui
