#pragma once

// Counts heap allocations, frees and mutex locks made by the calling thread
// while a trap is armed on it. Linked only into the realtime test binary,
// which replaces the global operator new/delete and interposes
// pthread_mutex_lock for the purpose.
namespace marlume::testing
{

struct RealtimeViolations
{
    long allocations = 0;
    long frees = 0;
    long locks = 0;
};

// Arms the trap on the calling thread until the object is destroyed.
class ScopedRealtimeTrap
{
public:
    ScopedRealtimeTrap() noexcept;
    ~ScopedRealtimeTrap();

    ScopedRealtimeTrap (const ScopedRealtimeTrap&) = delete;
    ScopedRealtimeTrap& operator= (const ScopedRealtimeTrap&) = delete;

    // What the calling thread did since the trap was armed.
    RealtimeViolations getViolations() const noexcept;
};

} // namespace marlume::testing
