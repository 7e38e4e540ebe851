#pragma once

#include "ui/controls/FrameSliderAttachment.h"
#include "ui/controls/UiFrameClient.h"
#include "ui/controls/WheelSafeSlider.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace marlume::ui
{
/**
    The output-gain strip at the bottom left of every card: "OUT" and the
    slot's gain ("+2.0 dB", "0.0 dB", "-24.0 dB") in a colour the card picks
    to read on its art; dragging up or down changes the gain (one gesture).
    Host automation from another thread shows at the editor's next frame.
    No background of its own. Message thread.
*/
class FxOutputGainControl final : public WheelSafeSlider, public UiFrameClient
{
public:
    FxOutputGainControl (juce::AudioProcessorValueTreeState& state, int slotId);

    void setTextColour (juce::Colour colour);
    juce::Colour getTextColour() const noexcept { return textColour; }
    juce::String getGainText() const { return formatGain (getValue()); }

    /** One decimal, a plus sign above zero, " dB"; never "-0.0 dB". */
    static juce::String formatGain (double decibels);

    void paint (juce::Graphics& g) override;
    void refreshUiFrame (double dt) override;

private:
    juce::Colour textColour { 0xff252923 };
    std::unique_ptr<FrameSliderAttachment> attachment;
};
} // namespace marlume::ui
