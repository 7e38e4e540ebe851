#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

namespace marlume::product
{
/**
    Named undo steps that the parameter gestures made inside them join.

    An editor command that writes several parameters (a pattern reset, a
    playback-mode switch, a paint drag) opens one `CompoundEdit` around its
    gestures. While it lives, the compound-edit flag is raised, so the
    processor's gesture hook opens no unnamed step of its own and every write
    lands in the named one. Leaving the scope flushes the parameter values
    into the state, so the last writes are recorded in this step too, and
    lowers the flag.

    When a host save or restore holds the state lock, the step cannot open
    at once. The writes still go, but they never join an earlier step: the
    first gesture start on the message thread that finds the lock free opens
    the named step, and the rest join it.

    An edit begun while another is open joins the outer one. Message thread.
*/
class CompoundEditGate
{
public:
    CompoundEditGate (juce::AudioProcessorValueTreeState& parameters, juce::UndoManager& undoManager,
                      juce::CriticalSection& stateLock, std::atomic<bool>& compoundEditActive) noexcept;

    class CompoundEdit
    {
    public:
        CompoundEdit (CompoundEdit&& other) noexcept;
        CompoundEdit& operator= (CompoundEdit&&) = delete;
        CompoundEdit (const CompoundEdit&) = delete;
        CompoundEdit& operator= (const CompoundEdit&) = delete;
        ~CompoundEdit();

        /** True once this edit's named step is open (at once, or from the
            first gesture after a busy start). False for a nested edit. */
        bool hasOpenedStep() const noexcept;

    private:
        friend class CompoundEditGate;
        explicit CompoundEdit (CompoundEditGate* owningGate) noexcept : gate (owningGate) {}
        CompoundEditGate* gate = nullptr;
    };

    /** Opens the named step (see the class comment). Keep the result alive
        for as long as the command writes. */
    [[nodiscard]] CompoundEdit begin (const juce::String& name);

    /** The gesture hook's first question: true when a busy compound edit
        just opened its named step for this gesture (the hook then does
        nothing else). Any thread; acts on the message thread only. */
    bool openPendingStepForGesture();

    bool isOpen() const noexcept { return editOpen; }

private:
    bool openStep (const juce::String& name);
    void finish();

    juce::AudioProcessorValueTreeState& parameters;
    juce::UndoManager& undoManager;
    juce::CriticalSection& stateLock;
    std::atomic<bool>& flag;

    // The outermost open edit, and what it still has to do.
    bool editOpen = false;
    juce::String pendingName;
    bool stepOpened = false;
    std::atomic<bool> pending { false };
};
} // namespace marlume::product
