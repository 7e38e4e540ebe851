/*
 * Connects a slider to the parameter found under its id. The constructor names the slider after
 * the id, puts the parameter's reset value and typed-entry data on it, then creates the attachment
 * that carries values both ways. After that, refreshUiFrame applies changes waiting in the
 * attachment, and mouseDown takes out menu clicks before the base slider sees them.
 */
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
    configureInteraction (*this, parameterState, parameterId);

    if (auto* parameter = parameterState.getParameter (parameterId))
        attachment = std::make_unique<FrameSliderAttachment> (*parameter, *this, parameterState.undoManager);
    else
        setEnabled (false);
}

ParameterSlider::~ParameterSlider()
{
    // The attachment was given this slider by reference, so it goes while the slider is still
    // whole.
    attachment.reset();
    setLookAndFeel (nullptr);
}

void ParameterSlider::configureInteraction (juce::Slider& slider, juce::AudioProcessorValueTreeState& parameterState,
                                            const juce::String& parameterId)
{
    slider.setScrollWheelEnabled (false);
    slider.setSliderSnapsToMousePosition (false);
    slider.setVelocityModeParameters (0.62, 1, 0.05, true, juce::ModifierKeys::commandModifier);

    // Without a ranged parameter the slider keeps the wheel and velocity settings above but gets
    // no reset value and no typed-entry properties.
    auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (parameterState.getParameter (parameterId));
    if (parameter == nullptr)
        return;

    // getDefaultValue is normalised to 0..1, while the slider works in the parameter's own range,
    // so it is converted first.
    slider.setDoubleClickReturnValue (true, parameter->convertFrom0to1 (parameter->getDefaultValue()),
                                      juce::ModifierKeys::altModifier);
    auto& properties = slider.getProperties();
    properties.set ("numericParameterName", parameter->getName (128));
    properties.set ("numericParameterUnit", parameter->getLabel());
    if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (parameter))
    {
        juce::Array<juce::var> names;
        for (const auto& name : choice->choices)
            names.add (name);
        properties.set ("numericParameterChoices", names);
    }
}

void ParameterSlider::refreshUiFrame (double)
{
    if (attachment != nullptr)
        attachment->applyPendingChange();
}

void ParameterSlider::mouseDown (const juce::MouseEvent& event)
{
    if (event.mods.isPopupMenu())
    {
        // The component name serves as the parameter id here, so renaming the slider would send
        // the menu a wrong id.
        if (! ownsPopupMenu)
            host.showMidiLearnMenu (getName(), this);
        return;
    }
    WheelSafeSlider::mouseDown (event);
}
} // namespace marlume::ui
