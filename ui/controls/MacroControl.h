#pragma once

#include "ui/controls/ParameterSlider.h"

namespace marlume::ui
{
/**
    A macro: its knob bound to the macro's host parameter, its name, and the
    source handle from which its routes are reached (a popup-menu click on
    the handle opens the macro's destinations menu). Message thread.
*/
class MacroControl final : public juce::Component
{
public:
    MacroControl (juce::AudioProcessorValueTreeState& parameterState, const juce::String& parameterId,
                  const juce::String& label, ControlHost& editor, int source);

    const juce::String& getParameterId() const noexcept { return parameterId; }
    int getSource() const noexcept { return source; }
    ParameterSlider& getSlider() noexcept { return knob; }
    juce::Component& getSourceHandle() noexcept { return sourceHandle; }
    juce::Label& getNameLabel() noexcept { return nameLabel; }

    /** Switches to the 36-pixel synthesiser knob (rotary range and drag
        sensitivity of that style), once. */
    void enableSynth36FilmstripStyle();
    bool isSynth36FilmstripStyle() const noexcept { return synth36Style; }

    /** Places knob, source handle and name (an empty name rectangle hides it). */
    void setSynth36LayoutBounds (juce::Rectangle<int> knobBounds, juce::Rectangle<int> handleBounds,
                                 juce::Rectangle<int> nameBounds);

    /** The handle's look shows whether the macro has destinations. */
    void repaintSourceHandle() { sourceHandle.repaint(); }

    void resized() override;

private:
    class SourceHandle final : public juce::Component
    {
    public:
        SourceHandle (MacroControl& owner) : macro (owner) { setMouseCursor (juce::MouseCursor::PointingHandCursor); }
        void paint (juce::Graphics& g) override;
        void mouseDown (const juce::MouseEvent& event) override;

    private:
        MacroControl& macro;
    };

    const juce::String parameterId;
    const int source;
    ControlHost& host;
    ParameterSlider knob;
    SourceHandle sourceHandle { *this };
    juce::Label nameLabel;
    bool synth36Style = false;
    bool fixedLayout = false;
};
} // namespace marlume::ui
