#pragma once

#include <cstddef>

namespace marlume::test
{

/** Counts the pthread mutex acquisitions (lock and trylock) made on this
    thread while alive: juce::CriticalSection, std::mutex and every other
    blocking lock of the process go through them. The interposed functions
    live in LockCounter.cpp and forward to the C library. */
class ScopedLockCounter
{
public:
    ScopedLockCounter() noexcept;
    ~ScopedLockCounter();

    ScopedLockCounter (const ScopedLockCounter&) = delete;
    ScopedLockCounter& operator= (const ScopedLockCounter&) = delete;

    std::size_t getCount() const noexcept;

    /** Leaves acquisitions of this mutex uncounted on this thread while the
        counter lives (up to four of them): a lock the code under test is
        allowed to take, such as a juce::CriticalSection that JUCE holds
        around each rendered block (its pthread mutex is its only member). */
    void allow (const void* mutex) noexcept;

private:
    std::size_t countAtStart;
    bool wasCounting;
    int allowedAtStart;
};

} // namespace marlume::test
