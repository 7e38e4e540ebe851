#pragma once

#include "ui/controls/PendingUpdateFlag.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

namespace marlume::ui
{
/**
    How the card controls read and write a choice parameter by its id: the
    index shown is the raw value rounded to the nearest integer (ties to
    even) and clamped into the control's choices; a write looks the
    parameter up, clamps the index the same way and sets it in one change
    gesture. A control never shows its own write: its display follows the
    parameter callback. Missing parameters write nothing.
*/
struct FxChoiceBinding
{
    /** The index of a raw value among `count` choices (0 for a non-finite
        value and for no choices). Any thread. */
    static int indexFor (float raw, int count) noexcept;

    /** The current index of the parameter, 0 when it does not exist. */
    static int read (juce::AudioProcessorValueTreeState& state, const juce::String& parameterId, int count);

    /** Writes `index` (clamped) in one gesture; false when the parameter is missing. */
    static bool write (juce::AudioProcessorValueTreeState& state, const juce::String& parameterId, int index, int count);

    /** Writes a plain value (converted with the parameter's range) in one gesture. */
    static bool writePlain (juce::AudioProcessorValueTreeState& state, const juce::String& parameterId, float value);

    /** A menu's answer for `owner` that is dropped when the owner is gone or
        when a host restore or a preset load replaced the parameter state
        (its tree) while the menu was open: the menu offered the old state's
        choices, and its answer must not land in the new one. */
    template <typename Owner, typename Answer>
    static auto answerForOpenState (Owner& owner, juce::AudioProcessorValueTreeState& state, Answer answer)
    {
        return [self = juce::Component::SafePointer<Owner> (&owner), &state, opened = state.state, answer] (int result) {
            if (self != nullptr && state.state == opened)
                answer (*self, result);
        };
    }
};

/** A card control's share of the editor-wide pending flag: its listener
    marks, the rack viewport has every card take it at each frame. */
using FxPendingUpdate = PendingUpdateFlag;

/** A card control that follows its parameters through an FxPendingUpdate. */
class FxPolledControl
{
public:
    virtual ~FxPolledControl() = default;
    /** Applies what the listener left; true when there was something. Message thread. */
    virtual bool applyPendingUpdate() = 0;
};
} // namespace marlume::ui
