#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace marlume::ui
{
/**
    The slider of every knob and value control. The mouse wheel does nothing
    (scrolling a page never changes a sound); Shift-click opens typed entry of
    an exact value (NumericParameterInput) instead of starting a drag; coarse
    pitch knobs snap to whole semitones while dragging unless Command (Ctrl)
    is held; and the lower half of the travel may follow a cubic curve up to a
    chosen mid value (the master volume's). Message thread.
*/
class WheelSafeSlider : public juce::Slider
{
public:
    WheelSafeSlider();

    /** Text of the current value in the entry box; empty by default. */
    std::function<juce::String (double)> numericDisplayFormatter;

    /** Reads typed text (text, current value, result); false refuses it. */
    std::function<bool (const juce::String&, double, double&)> numericValueParser;

    /** Shapes the lower half of the travel so that it reaches `value` at mid
        travel with the given curve exponent. */
    void setMidMapping (double value, double exponent);
    bool hasMidMapping() const noexcept { return useMidMapping; }

    void setSnapToWholeValues (bool shouldSnap) noexcept { snapToWholeValues = shouldSnap; }
    bool getSnapToWholeValues() const noexcept { return snapToWholeValues; }

    void mouseDown (const juce::MouseEvent& event) override;
    void mouseDrag (const juce::MouseEvent& event) override;
    void mouseUp (const juce::MouseEvent& event) override;
    void mouseDoubleClick (const juce::MouseEvent& event) override;
    void mouseWheelMove (const juce::MouseEvent& event, const juce::MouseWheelDetails& wheel) override;

    double proportionOfLengthToValue (double proportion) override;
    double valueToProportionOfLength (double value) override;
    double snapValue (double attemptedValue, juce::Slider::DragMode dragMode) override;

    /** Opens the typed-entry call-out for this slider (what Shift-click does). */
    void showNumericEntry();

private:
    double midValue = 0.5;
    double midExponent = 1.0;
    bool useMidMapping = false;
    bool snapToWholeValues = false;
    bool numericEntryClick = false;
    juce::ModifierKeys lastModifiers;

    double midCurve (double a) const noexcept;
};
} // namespace marlume::ui
