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

private:
    std::size_t countAtStart;
    bool wasCounting;
};

} // namespace marlume::test
