#pragma once

#include "ui/controls/PendingUpdateFlag.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <functional>

namespace marlume::ui
{
/**
    Binds one control to one host parameter, as JUCE's ParameterAttachment
    does on the message thread (gestures, an undo transaction at each
    gesture's start, complete-gesture writes that skip unchanged values,
    plain values in and out), but takes the parameter's changes without
    posting anything: the host may write a parameter on its audio thread,
    where a posted message would take the message queue's lock and allocate.

    The parameter listener stores the normalised value in an atomic and
    raises a flag; applyPendingChange, which the control's owner calls at
    each of the editor's frames, hands the latest value to the callback on
    the message thread. A change made on the thread that built the
    attachment (the user's own edits, undo, a restore on the message thread)
    reaches the callback at once, as before. Nothing is left behind when the
    attachment goes: removing the listener waits for a callback in flight,
    and a pending flag dies with it.

    Message thread, except the listener (any thread: two atomic stores).
*/
class FrameParameterAttachment final : private juce::AudioProcessorParameter::Listener
{
public:
    /** `onChange` receives plain (denormalised) values. */
    FrameParameterAttachment (juce::RangedAudioParameter& parameter, std::function<void (float)> onChange,
                              juce::UndoManager* undoManager = nullptr);
    ~FrameParameterAttachment() override;

    /** Calls the callback with the parameter's current value. */
    void sendInitialUpdate();

    /** Begins a gesture, writes, ends it; nothing when the value is unchanged. */
    void setValueAsCompleteGesture (float plainValue);
    /** A new undo transaction, then the host's gesture start. */
    void beginGesture();
    /** Writes inside a gesture; nothing when the value is unchanged. */
    void setValueAsPartOfGesture (float plainValue);
    void endGesture();

    /** Hands a change that arrived since the last call to the callback;
        true when there was one. */
    bool applyPendingChange();
    bool hasPendingChange() const noexcept { return pending.isMarked(); }

    juce::RangedAudioParameter& getParameter() const noexcept { return parameter; }

private:
    void parameterValueChanged (int parameterIndex, float newValue) override;
    void parameterGestureChanged (int, bool) override {}
    float normalise (float plainValue) const;

    juce::RangedAudioParameter& parameter;
    juce::UndoManager* const undoManager;
    const std::function<void (float)> onChange;
    std::atomic<float> latestValue { 0.0f };
    PendingUpdateFlag pending;
};
} // namespace marlume::ui
