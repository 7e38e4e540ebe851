#pragma once

#include "ui/controls/FrameParameterAttachment.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace marlume::ui
{
/**
    A toggle button bound to a host parameter through a
    FrameParameterAttachment: on at 0.5 and above; a click writes the
    button's new state as one gesture; the parameter's changes set the
    button without writing back. Changes from another thread reach the
    button when the owner calls applyPendingChange at a frame.
    Message thread.
*/
class FrameButtonAttachment final : private juce::Button::Listener
{
public:
    FrameButtonAttachment (juce::RangedAudioParameter& parameter, juce::Button& button, juce::UndoManager* undoManager = nullptr);
    ~FrameButtonAttachment() override;

    bool applyPendingChange() { return attachment.applyPendingChange(); }
    bool hasPendingChange() const noexcept { return attachment.hasPendingChange(); }

private:
    void setValue (float plainValue);
    void buttonClicked (juce::Button*) override;

    juce::Button& button;
    FrameParameterAttachment attachment;
    bool ignoreCallbacks = false;
};
} // namespace marlume::ui
