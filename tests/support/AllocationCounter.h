#pragma once

#include <cstddef>

namespace marlume::test
{

/** Counts the heap allocations made on this thread while alive: operator new
    and the C allocation functions (malloc, calloc, realloc), which JUCE's
    containers use. The replacements live in AllocationCounter.cpp; they are
    the only replacements in the unit-test executables. */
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

/** Makes every heap allocation of at least minimumBytes on this thread fail
    while alive (malloc returns null, operator new throws std::bad_alloc), to
    prove that out-of-memory paths report instead of crashing. */
class ScopedAllocationFailure
{
public:
    explicit ScopedAllocationFailure (std::size_t minimumBytes) noexcept;
    ~ScopedAllocationFailure();

    ScopedAllocationFailure (const ScopedAllocationFailure&) = delete;
    ScopedAllocationFailure& operator= (const ScopedAllocationFailure&) = delete;

private:
    std::size_t previousMinimum;
};

} // namespace marlume::test
