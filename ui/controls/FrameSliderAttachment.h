#pragma once

#include "ui/controls/FrameParameterAttachment.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace marlume::ui
{
/**
    A slider bound to a host parameter through a FrameParameterAttachment:
    the slider takes the parameter's range (with its interval and skew), its
    default as the double-click value and the parameter's own text both ways;
    a drag is one gesture, every move inside it a write; the parameter's
    changes set the slider without writing back. Changes from another thread
    reach the slider when the owner calls applyPendingChange at a frame.
    Message thread.
*/
class FrameSliderAttachment final : private juce::Slider::Listener
{
public:
    FrameSliderAttachment (juce::RangedAudioParameter& parameter, juce::Slider& slider, juce::UndoManager* undoManager = nullptr);
    ~FrameSliderAttachment() override;

    /** True when a change from another thread was applied. */
    bool applyPendingChange() { return attachment.applyPendingChange(); }
    bool hasPendingChange() const noexcept { return attachment.hasPendingChange(); }

private:
    void setValue (float plainValue);
    void sliderValueChanged (juce::Slider*) override;
    void sliderDragStarted (juce::Slider*) override { attachment.beginGesture(); }
    void sliderDragEnded (juce::Slider*) override { attachment.endGesture(); }

    juce::Slider& slider;
    FrameParameterAttachment attachment;
    bool ignoreCallbacks = false;
};
} // namespace marlume::ui
