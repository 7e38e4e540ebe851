#pragma once

#include "ui/controls/ParameterSlider.h"

namespace marlume::ui
{
/**
    The rate knob of an arpeggiator (generative, or classic when `classic`),
    bound to its synced rate; its external value label shows the value while
    dragged and the caption otherwise. Message thread.
*/
class NuvraArpRateControl final : public juce::Component
{
public:
    NuvraArpRateControl (juce::AudioProcessorValueTreeState& parameterState, ControlHost& editor, bool classic);

    bool isClassic() const noexcept { return classic; }
    ParameterSlider& getKnob() noexcept { return knob; }
    juce::Label& getCaptionLabel() noexcept { return captionLabel; }

    void setExternalValueLabel (juce::Label* label, const juce::String& caption);
    juce::Label* getExternalValueLabel() const noexcept { return externalValueLabel; }
    const juce::String& getExternalValueCaption() const noexcept { return externalValueCaption; }

    bool compact = false;

    void resized() override;

private:
    void showValueOrCaption (bool showValue);

    juce::AudioProcessorValueTreeState& parameterState;
    const bool classic;
    ParameterSlider knob;
    juce::Label captionLabel;
    juce::Component captionStrip, rateSelector;
    juce::Label* externalValueLabel = nullptr;
    juce::String externalValueCaption;
};
} // namespace marlume::ui
