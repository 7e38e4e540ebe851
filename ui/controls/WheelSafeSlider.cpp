/*
 * Adjusts how a JUCE slider reacts to the mouse and how its travel maps to values. Each press is
 * either a typed-entry click, which is kept from the base slider until release, or an ordinary
 * drag. The two mapping methods are inverses of each other and must change together, or the knob
 * would jump when grabbed.
 */
#include "ui/controls/WheelSafeSlider.h"

#include "ui/controls/NumericParameterInput.h"

#include <cmath>

namespace marlume::ui
{
WheelSafeSlider::WheelSafeSlider()
{
    setVelocityModeParameters (0.62, 1, 0.05, true, juce::ModifierKeys::commandModifier);
    setScrollWheelEnabled (false);
}

void WheelSafeSlider::setMidMapping (double value, double exponent)
{
    // Unusable arguments switch the mapping off. The mid value must be above zero because the
    // curve starts at 0 and has to rise to it.
    useMidMapping = std::isfinite (value) && std::isfinite (exponent) && value > 0.0;
    midValue = value;
    midExponent = exponent;
}

void WheelSafeSlider::mouseDown (const juce::MouseEvent& event)
{
    lastModifiers = event.mods;
    if (event.mods.isShiftDown() && ! event.mods.isCtrlDown() && ! event.mods.isRightButtonDown()
        && ! event.mods.isPopupMenu())
    {
        // Remembered until release, because the base slider never saw this press and must not get
        // its drag or mouse-up either.
        numericEntryClick = true;
        showNumericEntry();
        return;
    }
    numericEntryClick = false;
    juce::Slider::mouseDown (event);
}

void WheelSafeSlider::mouseDrag (const juce::MouseEvent& event)
{
    lastModifiers = event.mods;
    if (! numericEntryClick)
        juce::Slider::mouseDrag (event);
}

void WheelSafeSlider::mouseUp (const juce::MouseEvent& event)
{
    if (numericEntryClick)
    {
        numericEntryClick = false;
        return;
    }
    juce::Slider::mouseUp (event);
}

void WheelSafeSlider::mouseDoubleClick (const juce::MouseEvent& event)
{
    // A Shift double-click is part of typed entry, so it must not also reset the value.
    if (! event.mods.isShiftDown())
        juce::Slider::mouseDoubleClick (event);
}

void WheelSafeSlider::mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) {}

double WheelSafeSlider::midCurve (double a) const noexcept
{
    // The curve gives 0 at a = 0 and midValue at a = 1, where its slope is midExponent times
    // midValue. With mid value 0.5 and exponent 1, a = 0.5 gives 0.5 * 0.25 * 1.5 = 0.1875.
    return midValue * a * a * ((midExponent - 2.0) * a + (3.0 - midExponent));
}

double WheelSafeSlider::proportionOfLengthToValue (double proportion)
{
    if (useMidMapping && proportion < 0.5)
        return midCurve (juce::jlimit (0.0, 1.0, 2.0 * proportion));
    return juce::Slider::proportionOfLengthToValue (proportion);
}

double WheelSafeSlider::valueToProportionOfLength (double value)
{
    if (! useMidMapping || value >= midValue)
        return juce::Slider::valueToProportionOfLength (value);
    if (! (value > 0.0))
        return 0.0;

    // Inverts the cubic by halving the interval 40 times. This relies on the curve rising over
    // 0..1, which holds for exponents from 0 to 3.
    double low = 0.0, high = 1.0;
    for (int step = 0; step < 40; ++step)
    {
        const auto middle = 0.5 * (low + high);
        if (midCurve (middle) < value)
            low = middle;
        else
            high = middle;
    }
    // Halved once more because the curve covers only the lower half of the travel.
    return 0.5 * (low + high) / 2.0;
}

double WheelSafeSlider::snapValue (double attemptedValue, juce::Slider::DragMode dragMode)
{
    // The modifiers come from the last press or drag, since this callback receives no mouse event.
    if (dragMode != juce::Slider::notDragging && snapToWholeValues && ! lastModifiers.isCommandDown())
        return std::round (attemptedValue); // halves away from zero
    return attemptedValue;
}

void WheelSafeSlider::showNumericEntry()
{
    NumericParameterInput::launch (*this);
}
} // namespace marlume::ui
