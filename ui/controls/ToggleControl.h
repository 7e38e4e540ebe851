#pragma once

#include "ui/controls/ControlHost.h"
#include "ui/controls/FrameButtonAttachment.h"
#include "ui/controls/MarlumeTextButton.h"
#include "ui/controls/UiFrameClient.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace marlume::ui
{
/** A switch parameter: a text button bound to it (each click is one
    gesture; automation moves the button, from another thread at the
    editor's next frame). Message thread. */
class ToggleControl final : public juce::Component, public UiFrameClient
{
public:
    ToggleControl (juce::AudioProcessorValueTreeState& parameterState, const juce::String& parameterId,
                   const juce::String& label, ControlHost& editor);
    ~ToggleControl() override;

    const juce::String& getParameterId() const noexcept { return parameterId; }
    MarlumeTextButton& getButton() noexcept { return button; }

    /** Caption styles the fixed layout switches on; a second call replaces
        the captions and repaints. */
    void enableCompactTextStyle (juce::String offText, juce::String onText);
    void enableHouseChipTextStyle (juce::String offText, juce::String onText);
    void enableSyncWordTextStyle (juce::String word, int underlineWidth);

    void resized() override;
    /** Shows a parameter change that arrived from another thread. */
    void refreshUiFrame (double dt) override;

private:
    const juce::String parameterId;
    MarlumeTextButton button;
    std::unique_ptr<FrameButtonAttachment> attachment;
};
} // namespace marlume::ui
