#pragma once

#include "ui/controls/ControlHost.h"
#include "ui/controls/FrameSliderAttachment.h"
#include "ui/controls/UiFrameClient.h"
#include "ui/controls/WheelSafeSlider.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace marlume::ui
{
/**
    A wheel-safe slider bound to one host parameter: its component name is
    the parameter id, its properties carry the drawing flags and the
    parameter's name, unit and choices for typed entry, and its attachment
    turns drags into gestures the host records (one undo step each) and
    follows host automation back: a change from another thread shows at the
    editor's next frame, one on the message thread at once. Double-click and Alt-click return to the parameter's default. A
    popup-menu click opens the parameter's MIDI-learn menu instead of moving
    it (controls with a menu of their own listen for it first and set
    `ownsPopupMenu`). Without such a parameter the slider stays unbound and
    disabled. Message thread.
*/
class ParameterSlider final : public WheelSafeSlider, public UiFrameClient
{
public:
    ParameterSlider (juce::AudioProcessorValueTreeState& parameterState, const juce::String& parameterId, ControlHost& host);
    ~ParameterSlider() override;

    bool isBound() const noexcept { return attachment != nullptr; }
    void mouseDown (const juce::MouseEvent& event) override;

    /** Shows a parameter change that arrived from another thread. */
    void refreshUiFrame (double dt) override;

    /** Wheel off, velocity mode, reset to the default on double- and
        Alt-click, and the name, unit and choices that typed entry reads. */
    static void configureInteraction (juce::Slider& slider, juce::AudioProcessorValueTreeState& parameterState,
                                      const juce::String& parameterId);

    /** The owner opens a menu of its own on a popup-menu click. */
    bool ownsPopupMenu = false;

private:
    ControlHost& host;
    std::unique_ptr<FrameSliderAttachment> attachment;
};
} // namespace marlume::ui
