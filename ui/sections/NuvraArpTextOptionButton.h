#pragma once

#include "ui/controls/ControlHost.h"
#include "ui/controls/UiFrameClient.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace marlume::ui
{
/**
    A small button of the arpeggiator page bound to one parameter: the power
    and resampling switches, the Free/Sync words, "Latch" and the engine
    selector's two segments.

    | Kind | Drawn as              | Selected when                 | A click writes                   |
    |------|-----------------------|-------------------------------|----------------------------------|
    | 0    | toggle switch         | value >= 0.5                  | 0 when value >= 0.5, else 1      |
    | 1    | boolean option text   | (value >= 0.5) == on value    | the on value (1 or 0)            |
    | 2    | choice option text    | round (value) == choice index | the choice index                 |
    | 3    | selector segment      | round (value) == choice index | the choice index                 |

    "value" is the parameter's plain value. Each click is one complete host
    gesture, written even when it changes nothing; a popup-menu click (right
    button or Ctrl) opens the MIDI-learn menu and writes nothing. A parameter
    id the state does not hold paints as off and ignores clicks, but still
    offers the menu. The frame walk repaints it when the value moves. The
    layout bounds are where the shell places it. Message thread.
*/
class NuvraArpTextOptionButton final : public juce::Button,
                                       public UiFrameClient
{
public:
    enum Kind
    {
        toggleSwitch = 0,
        booleanOption = 1,
        choiceOption = 2,
        selectorSegment = 3
    };

    NuvraArpTextOptionButton (juce::AudioProcessorValueTreeState& parameterState, const juce::String& parameterId,
                              const juce::String& text, juce::Rectangle<int> bounds, int kind, ControlHost& editor,
                              bool onValue, int choiceIndex, bool leftAligned);
    ~NuvraArpTextOptionButton() override;

    const juce::String& getParameterId() const noexcept { return parameterId; }
    juce::Rectangle<int> getFixedBounds() const noexcept { return layoutBounds; }
    Kind getKind() const noexcept { return kind; }

    /** The parameter's plain value, 0 without a parameter. */
    float readValue() const noexcept;
    /** Whether the value shows this button selected (the Kind table). */
    bool isSelectedFor (float value) const noexcept;
    /** What the shown text reads: the caption, or ON/OFF for a switch without one. */
    juce::String getShownText() const;

    void clicked() override;
    void mouseDown (const juce::MouseEvent& event) override;
    void mouseUp (const juce::MouseEvent& event) override;
    void refreshUiFrame (double dt) override;

protected:
    void paintButton (juce::Graphics& g, bool highlighted, bool down) override;

private:
    float lastShownValue = -1.0f;
    ControlHost& host;
    const juce::String parameterId;
    const juce::String caption;
    const juce::Rectangle<int> layoutBounds;
    juce::RangedAudioParameter* const parameter;
    const Kind kind;
    const bool onValue;
    const int choiceIndex;
    const bool leftAligned;
};
} // namespace marlume::ui
