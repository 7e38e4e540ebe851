#include "plugin/CompoundEditGate.h"

namespace marlume::product
{
CompoundEditGate::CompoundEditGate (juce::AudioProcessorValueTreeState& parameterState, juce::UndoManager& undo,
                                    juce::CriticalSection& lock, std::atomic<bool>& compoundEditActive) noexcept
    : parameters (parameterState), undoManager (undo), stateLock (lock), flag (compoundEditActive)
{
}

CompoundEditGate::CompoundEdit::CompoundEdit (CompoundEdit&& other) noexcept
    : gate (std::exchange (other.gate, nullptr))
{
}

CompoundEditGate::CompoundEdit::~CompoundEdit()
{
    if (gate != nullptr)
        gate->finish();
}

bool CompoundEditGate::CompoundEdit::hasOpenedStep() const noexcept
{
    return gate != nullptr && gate->stepOpened;
}

CompoundEditGate::CompoundEdit CompoundEditGate::begin (const juce::String& name)
{
    // Another command's edit (or a rack or wavetable operation) is open:
    // this one's writes belong to it.
    if (editOpen || flag.load())
        return CompoundEdit (nullptr);

    CompoundEdit edit (this);
    editOpen = true;
    stepOpened = openStep (name);

    if (! stepOpened)
    {
        pendingName = name;
        pending.store (true);
    }

    return edit;
}

bool CompoundEditGate::openStep (const juce::String& name)
{
    const juce::ScopedTryLock lock (stateLock);
    if (! lock.isLocked())
        return false;

    // Earlier writes still waiting in the parameters belong to the step
    // before this one.
    parameters.copyState();
    undoManager.beginNewTransaction (name);
    flag.store (true);
    return true;
}

bool CompoundEditGate::openPendingStepForGesture()
{
    if (! pending.load() || ! juce::MessageManager::existsAndIsCurrentThread())
        return false;

    if (! openStep (pendingName))
        return false;

    pending.store (false);
    stepOpened = true;
    return true;
}

void CompoundEditGate::finish()
{
    pending.store (false);
    pendingName = {};

    if (stepOpened)
    {
        // Record the last writes in this step, then let gestures open their
        // own again. While a save or restore holds the state, the values
        // reach the tree with the next flush instead.
        const juce::ScopedTryLock lock (stateLock);
        if (lock.isLocked())
            parameters.copyState();
        flag.store (false);
    }

    stepOpened = false;
    editOpen = false;
}
} // namespace marlume::product
