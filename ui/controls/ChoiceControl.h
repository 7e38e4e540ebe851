#pragma once

#include "ui/controls/ControlHost.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace marlume::ui
{
/**
    A choice parameter: its label over a combo box bound to the parameter
    (a choice is one gesture the host records), or, in the compact cycle
    style, the current item as text that a click advances. A popup-menu click
    opens the parameter's MIDI-learn menu. Message thread.
*/
class ChoiceControl final : public juce::Component
{
public:
    ChoiceControl (juce::AudioProcessorValueTreeState& parameterState, const juce::String& parameterId,
                   const juce::String& label, const juce::StringArray& items, ControlHost& editor);
    ~ChoiceControl() override;

    const juce::String& getParameterId() const noexcept { return parameterId; }
    juce::ComboBox& getComboBox() noexcept { return comboBox; }
    bool isCompactCycleStyle() const noexcept { return compactCycleStyle; }
    bool hasInlineText() const noexcept { return inlineText; }

    /** Turns the compact cycle style on (once per flag value): hides the
        combo box, shows the pointing hand, lays out and repaints. */
    void enableCompactCycleStyle (bool inlineTextFlag);

    void paint (juce::Graphics& g) override;
    void resized() override;
    void mouseDown (const juce::MouseEvent& event) override;

private:
    juce::AudioProcessorValueTreeState& parameterState;
    const juce::String parameterId;
    ControlHost& host;
    juce::Label nameLabel;
    juce::ComboBox comboBox;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ComboBoxAttachment> attachment;
    bool compactCycleStyle = false;
    bool inlineText = false;
};
} // namespace marlume::ui
