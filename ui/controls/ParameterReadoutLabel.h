#pragma once

#include "ui/controls/FrameParameterAttachment.h"
#include "ui/controls/UiFrameClient.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace marlume::ui
{
/**
    A label whose text is a host parameter's value in words: `textOf`
    receives the plain value at construction, at once for a change on the
    message thread, and at the editor's next frame for one from any other
    thread. Without a parameter the label stays empty. Message thread.
*/
class ParameterReadoutLabel final : public juce::Label, public UiFrameClient
{
public:
    ParameterReadoutLabel (juce::RangedAudioParameter* parameter, std::function<juce::String (float)> textOf);
    ~ParameterReadoutLabel() override;

    void refreshUiFrame (double dt) override;

private:
    const std::function<juce::String (float)> textOf;
    std::unique_ptr<FrameParameterAttachment> attachment;
};
} // namespace marlume::ui
