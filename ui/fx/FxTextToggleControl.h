#pragma once

#include "ui/fx/FxTextMenuControl.h"

namespace marlume::ui
{
/**
    A small choice parameter as a text switch that cycles on every click: a
    pair such as "FREE"/"SYNC" shows the label of the current index, a single
    label such as "L/R LINK" is a lamp at alpha 0.45 while off. Three or more
    labels cycle through all of them, fewer through 0 and 1. A popup-menu
    press opens the parameter's MIDI-learn menu. The display follows the
    parameter. Message thread, except parameterChanged (any thread).
*/
class FxTextToggleControl final : public juce::Component,
                                  public juce::AudioProcessorValueTreeState::Listener,
                                  public FxPolledControl
{
public:
    FxTextToggleControl (juce::AudioProcessorValueTreeState& state, const char* parameterId, juce::StringArray labels,
                         juce::Colour colour, ControlHost& host);
    ~FxTextToggleControl() override;

    FxTextMenuControl::MenuButton& getButton() noexcept { return button; }
    int getCurrentIndex() const noexcept { return currentIndex.load (std::memory_order_relaxed); }

    /** Writes the next index (one gesture); the display waits for the parameter. */
    void advance();

    bool applyPendingUpdate() override;
    void parameterChanged (const juce::String& parameterId, float newValue) override;
    void mouseDown (const juce::MouseEvent& event) override;
    void resized() override;

private:
    int cycleLength() const noexcept { return labels.size() >= 3 ? labels.size() : 2; }
    void updateButton();

    juce::AudioProcessorValueTreeState& state;
    const juce::String parameterId;
    const juce::StringArray labels;
    ControlHost& host;
    FxTextMenuControl::MenuButton button;
    std::atomic<int> currentIndex { 0 };
    FxPendingUpdate pendingUpdate;
};
} // namespace marlume::ui
