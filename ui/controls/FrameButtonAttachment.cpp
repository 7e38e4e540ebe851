/*
 * Keeps a button and a parameter in step in both directions, with ignoreCallbacks breaking the
 * loop between them.
 */
#include "ui/controls/FrameButtonAttachment.h"

namespace marlume::ui
{
FrameButtonAttachment::FrameButtonAttachment (juce::RangedAudioParameter& parameter, juce::Button& b, juce::UndoManager* undoManager)
    : button (b), attachment (parameter, [this] (float value) { setValue (value); }, undoManager)
{
    attachment.sendInitialUpdate();
    button.addListener (this);
}

FrameButtonAttachment::~FrameButtonAttachment()
{
    button.removeListener (this);
}

void FrameButtonAttachment::setValue (float plainValue)
{
    // The synchronous notification reaches buttonClicked before setToggleState returns; without
    // the guard, a parameter change would be written back as a new gesture.
    const juce::ScopedValueSetter<bool> applying (ignoreCallbacks, true);
    button.setToggleState (plainValue >= 0.5f, juce::sendNotificationSync);
}

void FrameButtonAttachment::buttonClicked (juce::Button*)
{
    if (! ignoreCallbacks)
        attachment.setValueAsCompleteGesture (button.getToggleState() ? 1.0f : 0.0f);
}
} // namespace marlume::ui
