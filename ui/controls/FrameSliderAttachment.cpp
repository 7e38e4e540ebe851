/*
 * Sets a slider up from a parameter, then keeps the two in step. The constructor's order matters:
 * text functions and range come first, then the initial value, and the listener last, so that none
 * of the setup is written back to the parameter. Afterwards setValue carries the parameter's
 * changes in under ignoreCallbacks, and the slider's moves go out as parts of the gesture its drag
 * opened.
 */
#include "ui/controls/FrameSliderAttachment.h"

namespace marlume::ui
{
namespace
{
/** The parameter's range over the slider's current bounds, so the slider's
    own range changes keep the parameter's mapping, interval and skew. */
juce::NormalisableRange<double> sliderRangeOf (const juce::NormalisableRange<float>& parameterRange)
{
    // The lambda owns a copy of the range, so it does not depend on the argument's lifetime. The
    // returned reference points into that copy and is used up within each caller's expression.
    auto withBounds = [range = parameterRange] (double start, double end) mutable -> juce::NormalisableRange<float>& {
        range.start = (float) start;
        range.end = (float) end;
        return range;
    };
    auto from0to1 = [withBounds] (double start, double end, double normalised) mutable {
        return (double) withBounds (start, end).convertFrom0to1 ((float) normalised);
    };
    auto to0to1 = [withBounds] (double start, double end, double mapped) mutable {
        return (double) withBounds (start, end).convertTo0to1 ((float) mapped);
    };
    auto snap = [withBounds] (double start, double end, double mapped) mutable {
        return (double) withBounds (start, end).snapToLegalValue ((float) mapped);
    };
    juce::NormalisableRange<double> range { (double) parameterRange.start, (double) parameterRange.end, std::move (from0to1),
                                            std::move (to0to1), std::move (snap) };
    // The conversions above go through the three functions, but the slider also reads the interval
    // itself, for instance to choose how many decimals it shows.
    range.interval = parameterRange.interval;
    range.skew = parameterRange.skew;
    range.symmetricSkew = parameterRange.symmetricSkew;
    return range;
}
} // namespace

FrameSliderAttachment::FrameSliderAttachment (juce::RangedAudioParameter& parameter, juce::Slider& s, juce::UndoManager* undoManager)
    : slider (s), attachment (parameter, [this] (float value) { setValue (value); }, undoManager)
{
    // Both text functions hold the parameter by reference and stay on the slider after this
    // attachment is gone, so the parameter must outlive their last use.
    slider.valueFromTextFunction = [&parameter] (const juce::String& text) {
        return (double) parameter.convertFrom0to1 (parameter.getValueForText (text));
    };
    slider.textFromValueFunction = [&parameter] (double value) {
        return parameter.getText (parameter.convertTo0to1 ((float) value), 0);
    };
    slider.setDoubleClickReturnValue (true, parameter.convertFrom0to1 (parameter.getDefaultValue()));
    // The range must be in place before the initial update, since the slider would otherwise limit
    // the value to its previous range.
    slider.setNormalisableRange (sliderRangeOf (parameter.getNormalisableRange()));

    attachment.sendInitialUpdate();
    // If the initial value equals the slider's current one, setValue notifies nobody, so the
    // slider's own hook is called explicitly.
    slider.valueChanged();
    slider.addListener (this);
}

FrameSliderAttachment::~FrameSliderAttachment()
{
    slider.removeListener (this);
}

void FrameSliderAttachment::setValue (float plainValue)
{
    // The synchronous notification comes back through sliderValueChanged, which must not write the
    // value to the parameter again.
    const juce::ScopedValueSetter<bool> applying (ignoreCallbacks, true);
    slider.setValue (plainValue, juce::sendNotificationSync);
}

void FrameSliderAttachment::sliderValueChanged (juce::Slider*)
{
    if (! ignoreCallbacks)
        attachment.setValueAsPartOfGesture ((float) slider.getValue());
}
} // namespace marlume::ui
