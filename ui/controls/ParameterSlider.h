#pragma once

#include "ui/controls/ControlHost.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace marlume::ui
{
/**
    A slider bound to one host parameter: its component name is the
    parameter id, its properties carry the drawing flags, and JUCE's
    attachment turns drags into gestures the host records and follows host
    automation back. A popup-menu click opens the parameter's MIDI-learn menu
    instead of moving it. Without such a parameter the slider stays unbound
    and disabled. Message thread.
*/
class ParameterSlider final : public juce::Slider
{
public:
    ParameterSlider (juce::AudioProcessorValueTreeState& parameterState, const juce::String& parameterId, ControlHost& host);
    ~ParameterSlider() override;

    bool isBound() const noexcept { return attachment != nullptr; }
    void mouseDown (const juce::MouseEvent& event) override;

private:
    ControlHost& host;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> attachment;
};
} // namespace marlume::ui
