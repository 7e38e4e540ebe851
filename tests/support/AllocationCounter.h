#pragma once

#include <cstddef>

namespace marlume::test
{

/** Counts the global operator new calls made on this thread while alive.
    The replacement operators live in AllocationCounter.cpp; they are the only
    replacement in the unit-test executable. */
class ScopedAllocationCounter
{
public:
    ScopedAllocationCounter() noexcept;
    ~ScopedAllocationCounter();

    ScopedAllocationCounter (const ScopedAllocationCounter&) = delete;
    ScopedAllocationCounter& operator= (const ScopedAllocationCounter&) = delete;

    std::size_t getCount() const noexcept;

private:
    std::size_t countAtStart;
    bool wasCounting;
};

} // namespace marlume::test
