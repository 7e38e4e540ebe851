/*
 * Passes values between a control and a parameter, converting at the border: plain towards the
 * control, normalised towards the parameter. Incoming changes meet in one atomic value and one
 * flag, so several writes between two calls of applyPendingChange produce a single callback with
 * the latest value.
 */
#include "ui/controls/FrameParameterAttachment.h"

#include <cmath>

namespace marlume::ui
{
FrameParameterAttachment::FrameParameterAttachment (juce::RangedAudioParameter& p, std::function<void (float)> callback,
                                                    juce::UndoManager* undo)
    : parameter (p), undoManager (undo), onChange (std::move (callback))
{
    latestValue.store (parameter.getValue(), std::memory_order_relaxed);
    parameter.addListener (this);
}

FrameParameterAttachment::~FrameParameterAttachment()
{
    parameter.removeListener (this);
}

void FrameParameterAttachment::sendInitialUpdate()
{
    latestValue.store (parameter.getValue(), std::memory_order_relaxed);
    // applyPendingChange returns early without a raised flag, so it is raised here even though
    // nothing has changed.
    pending.mark();
    applyPendingChange();
}

float FrameParameterAttachment::normalise (float plainValue) const
{
    return parameter.convertTo0to1 (plainValue);
}

void FrameParameterAttachment::setValueAsCompleteGesture (float plainValue)
{
    const auto value = normalise (plainValue);
    if (parameter.getValue() == value)
        return;
    beginGesture();
    // The listener runs inside this call, so on the owner's thread the control's callback has
    // finished before the gesture ends.
    parameter.setValueNotifyingHost (value);
    endGesture();
}

void FrameParameterAttachment::beginGesture()
{
    if (undoManager != nullptr)
        undoManager->beginNewTransaction();
    parameter.beginChangeGesture();
}

void FrameParameterAttachment::setValueAsPartOfGesture (float plainValue)
{
    const auto value = normalise (plainValue);
    if (parameter.getValue() != value)
        parameter.setValueNotifyingHost (value);
}

void FrameParameterAttachment::endGesture()
{
    parameter.endChangeGesture();
}

void FrameParameterAttachment::parameterValueChanged (int, float newValue)
{
    // The value goes in before the flag goes up; in the reverse order the owner could take the
    // flag and still read the previous value.
    latestValue.store (newValue, std::memory_order_relaxed);
    pending.mark();
    if (pending.onOwnerThread())
        applyPendingChange();
}

bool FrameParameterAttachment::applyPendingChange()
{
    // The flag is taken before the value is loaded, so a change arriving in between raises it
    // again and is picked up by the next call.
    if (! pending.take())
        return false;
    // A host may send anything: the control sees a value of the parameter's
    // range, the value the parameter kept when the one sent is not finite.
    auto value = latestValue.load (std::memory_order_relaxed);
    if (! std::isfinite (value))
        value = parameter.getValue();
    // A sent 1.3 becomes 1.0; the default is used only when the parameter's own value is not
    // finite either.
    value = std::isfinite (value) ? juce::jlimit (0.0f, 1.0f, value) : parameter.getDefaultValue();
    if (onChange != nullptr)
        onChange (parameter.convertFrom0to1 (value));
    return true;
}
} // namespace marlume::ui
