#pragma once

#include "plugin/MidiLearnExchange.h"
#include "plugin/MidiLearnManifest.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdint>
#include <functional>
#include <vector>

namespace marlume::product
{
/** One stored binding of a MIDI controller to a learnable target. */
struct MidiLearnBinding
{
    juce::String parameterId;
    /** Manifest index of parameterId, or -1 when the manifest has no such id
        (restored from a state whose target no longer exists: kept and saved
        again, but it routes nothing). */
    std::int32_t parameterIndex = -1;
    /** 0 for any channel, 1 to 16 for one channel. */
    std::int32_t channel = 0;
    /** Controller number 0 to 127. */
    std::int32_t cc = -1;
};

/**
    MIDI learn: binds incoming MIDI controllers to parameters.

    The user arms a target from the editor (beginMidiLearn). The next controller
    message the processor sees, on any channel, binds that channel and
    controller number to the target; from then on the controller moves it.
    Bindings live in the plug-in state under "midi_learn_assignments", so they
    travel with saved states and presets.

    Data flow. The audio thread's only entry is handleMidiLearnController: it
    looks up a 17 x 128 route table (row 0 = any channel, rows 1 to 16 = one
    channel each), learns into that table the moment a message meets an armed
    target, and pushes what it saw into two single-producer rings, one of
    learned bindings (4,096 slots) and one of values (8,192 slots); see
    MidiLearnExchange. The message thread, in the processor's 30 Hz timer,
    drains the rings: learned bindings enter the list of bindings (one binding
    per target, one target per channel and controller; a newer binding
    replaces the conflicting older ones), the route table is rebuilt from that
    list, values are applied to host parameters with setValueNotifyingHost or
    given to a virtual parameter's setter, and the list is written into the
    state tree without undo.

    Threads. handleMidiLearnController: audio thread, lock-free and
    allocation-free. Everything else: message-thread work. Hosts save and
    restore state from threads of their own, so the message-side functions
    serialise themselves with an internal lock that the audio thread never
    takes and that is always the innermost lock: nothing calls out while
    holding it (values are applied to parameters and virtual setters after it
    is released), so a caller may hold the processor's state lock around any
    of these calls.
*/
class MidiLearn
{
public:
    MidiLearn() = default;
    MidiLearn (const MidiLearn&) = delete;
    MidiLearn& operator= (const MidiLearn&) = delete;

    //==============================================================================
    /** Builds the manifest: every parameter with a non-empty id, once, in the
        order given (the host's). Call once, at construction. */
    void buildMidiLearnParameterManifest (const juce::Array<juce::AudioProcessorParameter*>& parameters);

    /** Adds a learnable target without a host parameter; the setter receives
        values in 0 to 1 on the message thread. False when the id is empty, the
        setter is empty or the id is taken. Bindings already stored for the id
        start routing to it. */
    bool registerMidiLearnVirtualParameter (const juce::String& id, std::function<void (float)> setter);

    int findMidiParameterIndex (const juce::String& id) const;
    int getMidiLearnManifestSize() const;

    //==============================================================================
    /** Arms the target so that the next controller message binds to it,
        replacing any armed target. An unknown id disarms and answers false. */
    bool beginMidiLearn (const juce::String& id);

    /** True when the id is known and is the armed target. */
    bool isMidiLearning (const juce::String& id) const;

    /** Removes every binding of the id (also one learned but not yet drained)
        and disarms it when it was armed. */
    void clearMidiLearn (const juce::String& id);

    /** The bound controller number, or -1 when unbound or unknown. */
    int getMidiLearnCC (const juce::String& id) const;

    /** The bound channel (0 = any channel), or -1 when unbound or unknown. */
    int getMidiLearnChannel (const juce::String& id) const;

    /** A copy of the list of bindings, in stored order. */
    std::vector<MidiLearnBinding> getMidiLearnBindings() const;

    /** Any thread: controller events lost to full rings. */
    std::uint64_t getDroppedMidiLearnControlEventCount() const noexcept { return exchange.getDroppedCount(); }

    //==============================================================================
    /** Audio thread, for every controller message of a block: channel 1 to 16
        as the message gives it, controller number, 7-bit value (all clamped).
        No lock, no allocation, no call into a parameter. */
    void handleMidiLearnController (int channel, int cc, int value) noexcept
    {
        exchange.handleController (channel, cc, value);
    }

    //==============================================================================
    /** Records one binding in the list, replacing the target's own binding and
        any binding of the same channel and controller. Refused unless the index
        is in the manifest, cc is 0 to 127 and channel 0 to 16. The route table
        is not rebuilt here. */
    void applyMidiLearnBinding (int index, int channel, int cc);

    /** Drains the learned bindings; when there were any, rebuilds the route
        table and marks the bindings dirty. */
    void applyPendingMidiLearnBindings();

    /** Drains both rings and applies the values in arrival order. The timer's
        first duty. */
    void applyPendingMidiLearnValues();

    /** Makes the route table match the list of bindings (later bindings win). */
    void rebuildMidiLearnAudioRoutes();

    /** Empties both rings. */
    void clearMidiLearnQueues();

    /** Returns whether the bindings changed since the state tree was last
        written, and clears the flag. The timer's second duty commits when true. */
    bool takeMidiLearnDirtyFlag() noexcept { return exchange.takeDirty(); }
    bool isMidiLearnDirty() const noexcept { return exchange.isDirty(); }

    /** Applies pending values, then rewrites "midi_learn_assignments" under the
        given state root from the list of bindings, without undo. */
    void commitMidiLearnAssignmentsToState (juce::ValueTree state);

    /** Replaces the list of bindings by the valid rows of the state root's
        "midi_learn_assignments" (none when it has none), empties the rings,
        rebuilds the route table and disarms. */
    void restoreMidiLearnAssignmentsFromState (const juce::ValueTree& state);

private:
    bool isRoutable (const MidiLearnBinding& binding) const;
    void replaceConflictingBindings (MidiLearnBinding binding);
    bool drainBindings();
    void recordBinding (int index, int channel, int cc);
    void rebuildRoutes();

    MidiLearnExchange exchange;

    // Message side, under messageLock.
    mutable juce::CriticalSection messageLock;
    MidiLearnManifest manifest;
    std::vector<MidiLearnBinding> bindings;
};
} // namespace marlume::product
