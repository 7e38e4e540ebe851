/*
 * Keeps a label's text in step with a parameter through a frame attachment, whose callback formats
 * each value it receives.
 */
#include "ui/controls/ParameterReadoutLabel.h"

namespace marlume::ui
{
ParameterReadoutLabel::ParameterReadoutLabel (juce::RangedAudioParameter* parameter, std::function<juce::String (float)> text)
    : textOf (std::move (text))
{
    if (parameter == nullptr || textOf == nullptr)
        return;
    attachment = std::make_unique<FrameParameterAttachment> (
        *parameter, [this] (float value) { setText (textOf (value), juce::dontSendNotification); });
    attachment->sendInitialUpdate();
}

ParameterReadoutLabel::~ParameterReadoutLabel()
{
    // The callback uses this label and textOf, so the attachment has to go first.
    attachment.reset();
}

void ParameterReadoutLabel::refreshUiFrame (double)
{
    if (attachment != nullptr)
        attachment->applyPendingChange();
}
} // namespace marlume::ui
