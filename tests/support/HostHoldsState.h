#pragma once

#include <juce_core/juce_core.h>

#include <future>
#include <thread>
#include <utility>

namespace marlume::test
{
/** Holds a lock on another thread, as a host's save or restore holds the
    processor's state lock, from construction until release() or
    destruction; the constructor returns once the lock is held. */
class HostHoldsState
{
public:
    explicit HostHoldsState (const juce::CriticalSection& lock)
        : holder ([this, &lock] {
              const juce::ScopedLock held (lock);
              lockHeld.set_value();
              released.get_future().wait();
          })
    {
        lockHeld.get_future().wait();
    }

    /** The state lock of a processor (anything with getStateLock()). */
    template <typename Owner, typename = decltype (std::declval<Owner&>().getStateLock())>
    explicit HostHoldsState (Owner& owner) : HostHoldsState (owner.getStateLock())
    {
    }

    ~HostHoldsState() { release(); }

    /** Lets the lock go and waits for the holding thread to end. */
    void release()
    {
        if (! holder.joinable())
            return;
        released.set_value();
        holder.join();
    }

private:
    std::promise<void> lockHeld, released;
    std::thread holder;
};
} // namespace marlume::test
