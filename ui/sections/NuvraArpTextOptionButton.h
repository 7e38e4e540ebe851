#pragma once

#include "ui/controls/ControlHost.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace marlume::ui
{
/**
    A word button of the arpeggiator page bound to one parameter. Kind 0
    toggles it, kind 1 sets it to the on value, kind 3 selects an option
    index; each click is one complete gesture, and the button is lit while
    the parameter holds what its click would set. It keeps the bounds given
    at construction. Message thread.
*/
class NuvraArpTextOptionButton final : public juce::Button
{
public:
    enum Kind
    {
        toggleKind = 0,
        setKind = 1,
        optionKind = 3
    };

    NuvraArpTextOptionButton (juce::AudioProcessorValueTreeState& parameterState, const juce::String& parameterId,
                              const juce::String& text, juce::Rectangle<int> bounds, int kind, ControlHost& editor,
                              bool onValue, int optionIndex, bool leftAligned);
    ~NuvraArpTextOptionButton() override;

    const juce::String& getParameterId() const noexcept { return parameterId; }
    juce::Rectangle<int> getFixedBounds() const noexcept { return fixedBounds; }
    int getKind() const noexcept { return kind; }

    void clicked() override;

protected:
    void paintButton (juce::Graphics& g, bool highlighted, bool down) override;

private:
    void parameterMoved (float plainValue);

    const juce::String parameterId;
    const juce::Rectangle<int> fixedBounds;
    const int kind;
    const bool onValue;
    const int optionIndex;
    const bool leftAligned;
    float currentValue = 0.0f;
    std::unique_ptr<juce::ParameterAttachment> attachment;
};
} // namespace marlume::ui
