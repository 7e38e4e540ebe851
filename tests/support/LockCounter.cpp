/*
 * Replaces the process's pthread mutex lock functions with versions that count and then forward to
 * the C library. Counting happens only on a thread where a ScopedLockCounter is alive; its state
 * is thread-local, so it needs no lock itself.
 */
#include "tests/support/LockCounter.h"

#include <atomic>
#include <dlfcn.h>
#include <pthread.h>

namespace
{
thread_local bool countingOnThisThread = false;
thread_local std::size_t locksOnThisThread = 0;
thread_local const void* allowedMutexes[4] {};
thread_local int numAllowedMutexes = 0;

using MutexFunction = int (*) (pthread_mutex_t*);

// Resolved lazily without a guarded static, whose guard could itself lock.
MutexFunction findNext (std::atomic<MutexFunction>& cache, const char* name) noexcept
{
    // Threads may race here harmlessly: each looks up and stores the same address.
    auto function = cache.load (std::memory_order_acquire);

    if (function == nullptr)
    {
        // RTLD_NEXT skips this executable's own definition, which would otherwise call itself
        // forever.
        function = reinterpret_cast<MutexFunction> (dlsym (RTLD_NEXT, name));
        cache.store (function, std::memory_order_release);
    }

    return function;
}

std::atomic<MutexFunction> nextLock { nullptr };
std::atomic<MutexFunction> nextTryLock { nullptr };

void countLock (const void* mutex) noexcept
{
    if (! countingOnThisThread)
        return;

    for (int i = 0; i < numAllowedMutexes; ++i)
        if (allowedMutexes[i] == mutex)
            return;

    ++locksOnThisThread;
}
} // namespace

// The executable's definitions take precedence over the C library's for the
// whole process; they count and forward.
extern "C" int pthread_mutex_lock (pthread_mutex_t* mutex) noexcept
{
    countLock (mutex);
    return findNext (nextLock, "pthread_mutex_lock") (mutex);
}

extern "C" int pthread_mutex_trylock (pthread_mutex_t* mutex) noexcept
{
    countLock (mutex);
    return findNext (nextTryLock, "pthread_mutex_trylock") (mutex);
}

namespace marlume::test
{

// Remembers the outer state so that counters can nest.
ScopedLockCounter::ScopedLockCounter() noexcept
    : countAtStart (locksOnThisThread), wasCounting (countingOnThisThread), allowedAtStart (numAllowedMutexes)
{
    countingOnThisThread = true;
}

ScopedLockCounter::~ScopedLockCounter()
{
    countingOnThisThread = wasCounting;
    // Drops only the mutexes allowed since this counter began.
    numAllowedMutexes = allowedAtStart;
}

void ScopedLockCounter::allow (const void* mutex) noexcept
{
    // A fifth mutex is ignored and stays counted.
    if (numAllowedMutexes < 4)
        allowedMutexes[numAllowedMutexes++] = mutex;
}

std::size_t ScopedLockCounter::getCount() const noexcept
{
    // The thread's total is never reset: started at 3, now 5, gives 2.
    return locksOnThisThread - countAtStart;
}

} // namespace marlume::test
