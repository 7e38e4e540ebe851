/*
 * Sends the binary's global new and delete through three helpers built on malloc and free, and
 * pthread_mutex_lock through a wrapper, each adding to a per-thread count only while that thread's
 * flag is set. A ScopedRealtimeTrap holds no data: constructing it zeroes the counts and sets the
 * flag, destroying it clears the flag. Call getViolations on the thread that armed the trap.
 */
#include "RealtimeTrap.h"

#include <dlfcn.h>
#include <pthread.h>

#include <cstdlib>
#include <new>

namespace marlume::testing
{
namespace
{
// Traps on one thread must not be nested, as they share this flag and the counts.
thread_local bool armed = false;
thread_local RealtimeViolations violations;

void* allocateOrThrow (std::size_t size)
{
    if (armed)
        ++violations.allocations;

    // malloc may answer a size of 0 with null, which would pass for a failure here.
    if (auto* p = std::malloc (size == 0 ? 1 : size))
        return p;

    throw std::bad_alloc();
}

void* allocateAligned (std::size_t size, std::align_val_t alignment)
{
    if (armed)
        ++violations.allocations;

    const auto a = static_cast<std::size_t> (alignment);
    // aligned_alloc expects a multiple of the alignment: 100 bytes at 64 become 163 / 64 * 64 =
    // 128, and 0 becomes 64.
    const auto rounded = ((size == 0 ? 1 : size) + a - 1) / a * a;

    if (auto* p = std::aligned_alloc (a, rounded))
        return p;

    throw std::bad_alloc();
}

void release (void* p) noexcept
{
    if (p != nullptr && armed)
        ++violations.frees;

    std::free (p);
}
} // namespace

ScopedRealtimeTrap::ScopedRealtimeTrap() noexcept
{
    violations = {};
    armed = true;
}

ScopedRealtimeTrap::~ScopedRealtimeTrap()
{
    armed = false;
}

RealtimeViolations ScopedRealtimeTrap::getViolations() const noexcept
{
    return violations;
}

} // namespace marlume::testing

//==============================================================================
// Replacements of the global allocation functions for this binary only.
void* operator new (std::size_t size) { return marlume::testing::allocateOrThrow (size); }
void* operator new[] (std::size_t size) { return marlume::testing::allocateOrThrow (size); }
void* operator new (std::size_t size, std::align_val_t a) { return marlume::testing::allocateAligned (size, a); }
void* operator new[] (std::size_t size, std::align_val_t a) { return marlume::testing::allocateAligned (size, a); }
void operator delete (void* p) noexcept { marlume::testing::release (p); }
void operator delete[] (void* p) noexcept { marlume::testing::release (p); }
void operator delete (void* p, std::size_t) noexcept { marlume::testing::release (p); }
void operator delete[] (void* p, std::size_t) noexcept { marlume::testing::release (p); }
void operator delete (void* p, std::align_val_t) noexcept { marlume::testing::release (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { marlume::testing::release (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { marlume::testing::release (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { marlume::testing::release (p); }

// Interposes the C library's mutex lock so that std::mutex, juce::CriticalSection
// and every other pthread-based lock taken on an armed thread is counted.
extern "C" int pthread_mutex_lock (pthread_mutex_t* mutex)
{
    using LockFunction = int (*) (pthread_mutex_t*);
    // RTLD_NEXT finds the definition after this one in the search order; calling the name directly
    // would recurse.
    static const auto next = reinterpret_cast<LockFunction> (dlsym (RTLD_NEXT, "pthread_mutex_lock"));

    if (marlume::testing::armed)
        ++marlume::testing::violations.locks;

    return next (mutex);
}
