/*
 * Keeps a tally of heap allocations and a failing size for each thread, and puts both checks in
 * front of glibc's allocator. The scoped objects at the end only switch this thread-local state
 * and put the earlier state back when they die. They must therefore be destroyed on the thread
 * that made them, in reverse order of creation.
 */
#include "tests/support/AllocationCounter.h"

#include <cstdlib>
#include <new>

// Every heap allocation of the test executable passes through here: the C
// allocation functions (which JUCE's containers use) are replaced by ones that
// count and then call glibc's own, and the global operator new allocates
// through them. Aligned operator new counts itself.
extern "C"
{
// The replacements below need these entry points, since calling malloc from within malloc would
// recurse without end.
void* __libc_malloc (std::size_t);
void* __libc_calloc (std::size_t, std::size_t);
void* __libc_realloc (void*, std::size_t);
void __libc_free (void*);
}

namespace
{
thread_local bool countingOnThisThread = false;
thread_local std::size_t allocationsOnThisThread = 0;
// The largest size_t, so ordinary requests pass. With 1024 here, a request for 1023 bytes succeeds
// and one for 1024 fails.
thread_local std::size_t failAllocationsFrom = static_cast<std::size_t> (-1);

bool mustFail (std::size_t size) noexcept
{
    return size >= failAllocationsFrom;
}

void noteAllocation() noexcept
{
    if (countingOnThisThread)
        ++allocationsOnThisThread;
}

// Does not count, because std::malloc resolves to the replacement below, which counts and applies
// the failing size; counting here too would count each new twice.
void* allocate (std::size_t size)
{
    // malloc may return null for zero bytes, but operator new must not, so one byte is requested.
    if (auto* memory = std::malloc (size == 0 ? 1 : size))
        return memory;

    throw std::bad_alloc();
}

void* allocateAligned (std::size_t size, std::align_val_t alignment)
{
    noteAllocation();

    const auto align = static_cast<std::size_t> (alignment);
    // Rounds up to a multiple of the alignment for aligned_alloc: 100 bytes at alignment 64 become
    // 128, and the failing size is compared with 128.
    const auto rounded = (size + align - 1) / align * align;

    if (mustFail (rounded))
        throw std::bad_alloc();

    if (auto* memory = std::aligned_alloc (align, rounded == 0 ? align : rounded))
        return memory;

    throw std::bad_alloc();
}
} // namespace

extern "C"
{
void* malloc (std::size_t size)
{
    // Counted before the size test, so a refused request still counts.
    noteAllocation();
    return mustFail (size) ? nullptr : __libc_malloc (size);
}

void* calloc (std::size_t count, std::size_t size)
{
    noteAllocation();
    return count != 0 && mustFail (count * size) ? nullptr : __libc_calloc (count, size);
}

void* realloc (void* memory, std::size_t size)
{
    noteAllocation();
    // A refusal leaves the old block untouched and still owned by the caller, as realloc promises.
    return mustFail (size) ? nullptr : __libc_realloc (memory, size);
}

void free (void* memory)
{
    __libc_free (memory);
}
}

void* operator new (std::size_t size) { return allocate (size); }
void* operator new[] (std::size_t size) { return allocate (size); }
void* operator new (std::size_t size, std::align_val_t alignment) { return allocateAligned (size, alignment); }
void* operator new[] (std::size_t size, std::align_val_t alignment) { return allocateAligned (size, alignment); }
void operator delete (void* memory) noexcept { std::free (memory); }
void operator delete[] (void* memory) noexcept { std::free (memory); }
void operator delete (void* memory, std::size_t) noexcept { std::free (memory); }
void operator delete[] (void* memory, std::size_t) noexcept { std::free (memory); }
void operator delete (void* memory, std::align_val_t) noexcept { std::free (memory); }
void operator delete[] (void* memory, std::align_val_t) noexcept { std::free (memory); }
void operator delete (void* memory, std::size_t, std::align_val_t) noexcept { std::free (memory); }
void operator delete[] (void* memory, std::size_t, std::align_val_t) noexcept { std::free (memory); }

namespace marlume::test
{

ScopedAllocationCounter::ScopedAllocationCounter() noexcept
    : countAtStart (allocationsOnThisThread), wasCounting (countingOnThisThread)
{
    countingOnThisThread = true;
}

ScopedAllocationCounter::~ScopedAllocationCounter()
{
    // Restoring rather than clearing lets an enclosing counter go on counting; its total includes
    // what the inner one saw.
    countingOnThisThread = wasCounting;
}

std::size_t ScopedAllocationCounter::getCount() const noexcept
{
    return allocationsOnThisThread - countAtStart;
}

ScopedAllocationFailure::ScopedAllocationFailure (std::size_t minimumBytes) noexcept
    : previousMinimum (failAllocationsFrom)
{
    // Replaces an outer limit rather than combining with it: 4096 inside 1024 lets 2000 bytes
    // through until this object ends.
    failAllocationsFrom = minimumBytes;
}

ScopedAllocationFailure::~ScopedAllocationFailure()
{
    failAllocationsFrom = previousMinimum;
}

} // namespace marlume::test
