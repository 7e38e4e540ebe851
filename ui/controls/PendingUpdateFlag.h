#pragma once

#include <juce_core/juce_core.h>

#include <atomic>

namespace marlume::ui
{
/**
    What a parameter listener leaves for the message thread. The listener
    may run on any thread (host automation arrives on the audio thread),
    where posting a message would take the message queue's lock and may
    allocate: so it stores its values in atomics and raises this flag, and
    the owner takes it at the editor's next frame. When the callback runs on
    the thread that built the owner (the message thread) the owner may apply
    it at once. Asking JUCE's message manager which thread this is would take
    a lock; the owner's thread id, kept at construction, answers without one.
*/
class PendingUpdateFlag
{
public:
    /** Any thread; lock-free, allocates nothing. */
    void mark() noexcept { pending.store (true, std::memory_order_release); }
    /** True once per mark (the caller applies what the listener stored). */
    bool take() noexcept { return pending.exchange (false, std::memory_order_acq_rel); }
    bool isMarked() const noexcept { return pending.load (std::memory_order_acquire); }

    /** True on the thread that built the owner. */
    bool onOwnerThread() const noexcept { return juce::Thread::getCurrentThreadId() == ownerThread; }

private:
    std::atomic<bool> pending { false };
    const juce::Thread::ThreadID ownerThread = juce::Thread::getCurrentThreadId();
};
} // namespace marlume::ui
