#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <atomic>

namespace marlume::product
{
/**
    Tells the processor's timer whether the state tree changed since it last
    published from it, so an idle session does no publication work.

    It listens to the parameter state's tree, which every edit, undo and
    redo, preset load and host restore writes (the tree's own listeners move
    with `AudioProcessorValueTreeState::replaceState`, and a replacement is
    reported as a redirection). Parameter values are left out: the parameter
    nodes' properties follow the host parameters, which the engine reads
    itself; the one parameter family the rack layout reads (the effects' bypass)
    is marked by the processor's parameter listener through `markRackChanged`.

    Two consumers take their flag separately: the modulation publication
    (routes, user wavetables, custom LFO shapes, expansion settings) and the
    rack synchronisation. A flag is taken (cleared) before the work it asks
    for, and a consumer whose work did not go through marks it again.

    Threads: tree callbacks arrive on the thread that writes the tree (the
    message thread, or the host's thread during a restore), always under the
    processor's state-work lock; `markRackChanged` may come from the audio
    thread (automation); the flags are atomics, so any thread may mark and
    the timer takes them under the lock.
*/
class StateChangeTracker final : private juce::ValueTree::Listener
{
public:
    /** Starts listening; both flags start raised. */
    explicit StateChangeTracker (juce::ValueTree& stateToWatch);
    ~StateChangeTracker() override;

    StateChangeTracker (const StateChangeTracker&) = delete;
    StateChangeTracker& operator= (const StateChangeTracker&) = delete;

    /** Raises both flags. */
    void markAllChanged() noexcept;

    /** Any thread, lock-free. */
    void markRackChanged() noexcept { rackChanged.store (true, std::memory_order_release); }

    /** Clears the flag and returns whether it was raised. */
    bool takeModulationChange() noexcept { return modulationChanged.exchange (false, std::memory_order_acq_rel); }
    bool takeRackChange() noexcept { return rackChanged.exchange (false, std::memory_order_acq_rel); }

    /** Whether either flag is raised, leaving both as they are. */
    bool hasPendingChange() const noexcept
    {
        return modulationChanged.load (std::memory_order_acquire) || rackChanged.load (std::memory_order_acquire);
    }

private:
    void valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property) override;
    void valueTreeChildAdded (juce::ValueTree&, juce::ValueTree&) override { markAllChanged(); }
    void valueTreeChildRemoved (juce::ValueTree&, juce::ValueTree&, int) override { markAllChanged(); }
    void valueTreeChildOrderChanged (juce::ValueTree&, int, int) override { markAllChanged(); }
    void valueTreeRedirected (juce::ValueTree&) override { markAllChanged(); }

    juce::ValueTree& state;
    std::atomic<bool> modulationChanged { true };
    std::atomic<bool> rackChanged { true };
};
} // namespace marlume::product
