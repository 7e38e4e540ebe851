#include "ui/sections/NuvraArpRateControl.h"

#include "ui/look/EditorPalette.h"
#include "ui/look/MarlumeFonts.h"

namespace marlume::ui
{
NuvraArpRateControl::NuvraArpRateControl (juce::AudioProcessorValueTreeState& state, ControlHost& editor, bool isClassic)
    : parameterState (state), classic (isClassic), knob (state, isClassic ? "classic_arp_rate" : "nuvra_arp_rate", editor)
{
    setComponentID (isClassic ? "classic_arp_rate_control" : "nuvra_arp_rate_control");
    knob.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    knob.setColour (juce::Slider::rotarySliderFillColourId, textColour);
    knob.setColour (juce::Slider::rotarySliderOutlineColourId, panelOutlineColour.withAlpha (0.55f));
    knob.setColour (juce::Slider::thumbColourId, darkControlColour);
    knob.onDragStart = [this] { showValueOrCaption (true); };
    knob.onValueChange = [this] { if (knob.isMouseButtonDown()) showValueOrCaption (true); };
    knob.onDragEnd = [this] { showValueOrCaption (false); };
    addAndMakeVisible (knob);

    captionLabel.setText ("Rate", juce::dontSendNotification);
    captionLabel.setFont (MarlumeFonts::interRegular (12.5f));
    captionLabel.setColour (juce::Label::textColourId, textColour);
    captionLabel.setJustificationType (juce::Justification::centred);
    captionLabel.setInterceptsMouseClicks (false, false);
    addAndMakeVisible (captionLabel);
    addAndMakeVisible (captionStrip);
    addAndMakeVisible (rateSelector);
    captionStrip.setInterceptsMouseClicks (false, false);
    rateSelector.setInterceptsMouseClicks (false, false);
}

void NuvraArpRateControl::setExternalValueLabel (juce::Label* label, const juce::String& caption)
{
    externalValueLabel = label;
    externalValueCaption = caption;
    captionLabel.setText (caption, juce::dontSendNotification);
    showValueOrCaption (false);
}

void NuvraArpRateControl::showValueOrCaption (bool showValue)
{
    if (externalValueLabel == nullptr)
        return;
    juce::String text = externalValueCaption;
    if (showValue)
        if (auto* parameter = parameterState.getParameter (knob.getName()))
            text = parameter->getCurrentValueAsText();
    externalValueLabel->setText (text, juce::dontSendNotification);
}

void NuvraArpRateControl::resized()
{
    if (compact)
    {
        knob.setBounds (10, 10, 64, 64);
        captionStrip.setBounds ({});
        rateSelector.setBounds ({});
        captionLabel.setBounds ({});
        return;
    }

    auto area = getLocalBounds();
    captionLabel.setBounds (area.removeFromTop (juce::jmin (area.getHeight(), 18)));
    captionStrip.setBounds (captionLabel.getBounds());
    rateSelector.setBounds (area.removeFromBottom (juce::jmin (area.getHeight(), 20)).withSizeKeepingCentre (juce::jmin (area.getWidth(), 58), 20));
    const auto side = juce::jmin (area.getWidth(), area.getHeight());
    knob.setBounds (area.withSizeKeepingCentre (side, side));
}
} // namespace marlume::ui
