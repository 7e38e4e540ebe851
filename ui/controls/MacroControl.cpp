#include "ui/controls/MacroControl.h"

#include "ui/look/EditorPalette.h"
#include "ui/look/MarlumeFonts.h"
#include "ui/look/MarlumeRotaryLookAndFeel.h"

namespace marlume::ui
{
void MacroControl::SourceHandle::paint (juce::Graphics& g)
{
    const auto area = getLocalBounds().toFloat().reduced (1.0f);
    g.setColour (accentColour.withAlpha (isMouseOver() ? 0.95f : 0.75f));
    g.fillRoundedRectangle (area, juce::jmin (area.getHeight(), area.getWidth()) * 0.5f);
}

void MacroControl::SourceHandle::mouseDown (const juce::MouseEvent&)
{
    macro.host.showSourceAssignmentsMenu (macro.source, this, macro.parameterId);
}

MacroControl::MacroControl (juce::AudioProcessorValueTreeState& parameterState, const juce::String& id,
                            const juce::String& label, ControlHost& editor, int sourceIndex)
    : parameterId (id), source (sourceIndex), host (editor), knob (parameterState, id, editor)
{
    setComponentID (id);
    knob.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    knob.setColour (juce::Slider::rotarySliderFillColourId, accentColour);
    knob.setColour (juce::Slider::rotarySliderOutlineColourId, panelOutlineColour.withAlpha (0.55f));
    knob.setColour (juce::Slider::thumbColourId, darkControlColour);
    addAndMakeVisible (knob);
    addAndMakeVisible (sourceHandle);

    nameLabel.setText (label, juce::dontSendNotification);
    nameLabel.setJustificationType (juce::Justification::centred);
    nameLabel.setFont (MarlumeFonts::interRegular (12.5f));
    nameLabel.setColour (juce::Label::textColourId, textColour);
    nameLabel.setInterceptsMouseClicks (false, false);
    nameLabel.setBorderSize ({});
    addAndMakeVisible (nameLabel);
}

MacroControl::~MacroControl()
{
    knob.setLookAndFeel (nullptr);
}

void MacroControl::enableSynth36FilmstripStyle()
{
    if (synth36Style)
        return;
    synth36Style = true;
    knob.getProperties().set ("synth36Filmstrip", true);
    knob.setLookAndFeel (&getMarlumeRotaryLookAndFeel());
    knob.setRotaryParameters (juce::MathConstants<float>::pi * 1.25f, juce::MathConstants<float>::pi * 2.75f, true);
    knob.setMouseDragSensitivity (180);
    repaint();
}

void MacroControl::setSynth36LayoutBounds (juce::Rectangle<int> knobBounds, juce::Rectangle<int> handleBounds,
                                           juce::Rectangle<int> nameBounds)
{
    fixedLayout = true;
    knob.setBounds (knobBounds);
    sourceHandle.setBounds (handleBounds);
    nameLabel.setBounds (nameBounds);
    nameLabel.setVisible (! nameBounds.isEmpty());
}

void MacroControl::resized()
{
    if (fixedLayout)
        return;
    auto area = getLocalBounds();
    sourceHandle.setBounds (area.removeFromTop (juce::jmin (area.getHeight(), 12)).withSizeKeepingCentre (juce::jmin (area.getWidth(), 27), 10));
    nameLabel.setBounds (area.removeFromBottom (juce::jmin (area.getHeight(), 18)));
    const auto side = juce::jmin (area.getWidth(), area.getHeight());
    knob.setBounds (area.withSizeKeepingCentre (side, side));
}
} // namespace marlume::ui
