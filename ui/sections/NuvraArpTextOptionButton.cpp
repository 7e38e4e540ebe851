#include "ui/sections/NuvraArpTextOptionButton.h"

#include "ui/look/EditorPalette.h"
#include "ui/look/MarlumeFonts.h"

namespace marlume::ui
{
NuvraArpTextOptionButton::NuvraArpTextOptionButton (juce::AudioProcessorValueTreeState& state, const juce::String& id,
                                                    const juce::String& text, juce::Rectangle<int> bounds, int buttonKind,
                                                    ControlHost&, bool on, int option, bool left)
    : juce::Button (text), parameterId (id), fixedBounds (bounds), kind (buttonKind), onValue (on), optionIndex (option),
      leftAligned (left)
{
    setButtonText (text);
    setWantsKeyboardFocus (false);
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
    setBounds (bounds);

    if (auto* parameter = state.getParameter (id))
    {
        attachment = std::make_unique<juce::ParameterAttachment> (*parameter, [this] (float value) { parameterMoved (value); });
        attachment->sendInitialUpdate();
    }
    else
    {
        setEnabled (false);
    }
}

NuvraArpTextOptionButton::~NuvraArpTextOptionButton() = default;

void NuvraArpTextOptionButton::parameterMoved (float plainValue)
{
    currentValue = plainValue;
    const auto lit = kind == optionKind ? juce::roundToInt (plainValue) == optionIndex
                   : kind == setKind    ? (plainValue >= 0.5f) == onValue
                                        : plainValue >= 0.5f;
    setToggleState (lit, juce::dontSendNotification);
    repaint();
}

void NuvraArpTextOptionButton::clicked()
{
    if (attachment == nullptr)
        return;

    const auto target = kind == optionKind ? (float) optionIndex
                      : kind == setKind    ? (onValue ? 1.0f : 0.0f)
                                           : (currentValue >= 0.5f ? 0.0f : 1.0f);
    attachment->setValueAsCompleteGesture (target);
}

void NuvraArpTextOptionButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    const auto lit = getToggleState();

    if (getButtonText().isEmpty())
    {
        // The power switch: a chip, orange while on.
        const auto chip = getLocalBounds().toFloat().reduced (2.0f);
        g.setColour (lit ? controlPolish::orange : panelOutlineColour.withAlpha (highlighted ? 0.7f : 0.5f));
        g.fillRoundedRectangle (chip, chip.getHeight() * 0.5f);
        g.setColour (juce::Colours::white.withAlpha (0.9f));
        const auto knobSide = chip.getHeight() - 4.0f;
        g.fillEllipse (lit ? chip.getRight() - knobSide - 2.0f : chip.getX() + 2.0f, chip.getY() + 2.0f, knobSide, knobSide);
        return;
    }

    g.setColour (textColour.withAlpha (lit ? 1.0f : down ? 0.9f : highlighted ? 0.7f : 0.5f));
    g.setFont (lit ? MarlumeFonts::interSemiBold (12.5f) : MarlumeFonts::interRegular (12.5f));
    g.drawText (getButtonText(), getLocalBounds(), leftAligned ? juce::Justification::centredLeft : juce::Justification::centred, true);
}
} // namespace marlume::ui
