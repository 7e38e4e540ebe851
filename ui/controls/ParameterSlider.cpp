#include "ui/controls/ParameterSlider.h"

namespace marlume::ui
{
ParameterSlider::ParameterSlider (juce::AudioProcessorValueTreeState& parameterState, const juce::String& parameterId,
                                  ControlHost& controlHost)
    : host (controlHost)
{
    setName (parameterId);
    setComponentID (parameterId);
    setTextBoxStyle (juce::Slider::NoTextBox, true, 0, 0);
    setScrollWheelEnabled (true);

    if (parameterState.getParameter (parameterId) != nullptr)
        attachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (parameterState, parameterId, *this);
    else
        setEnabled (false);
}

ParameterSlider::~ParameterSlider()
{
    attachment.reset();
    setLookAndFeel (nullptr);
}

void ParameterSlider::mouseDown (const juce::MouseEvent& event)
{
    if (event.mods.isPopupMenu())
    {
        host.showMidiLearnMenu (getName(), this);
        return;
    }
    juce::Slider::mouseDown (event);
}
} // namespace marlume::ui
