#pragma once

#include "modulation/AssignmentSnapshot.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace marlume::modulation
{

// Hands compiled modulation snapshots from the message thread to the audio
// thread without locks and without the audio thread ever freeing memory.
//
// Exactly one writer (the message thread: publish, collectRetired, the
// counters, construction and destruction) and exactly one reader (the audio
// thread: acquire and the guard's release).
//
// The reader protects the snapshot it uses with a single hazard pointer:
// acquire() loads `published`, exchanges the hazard to it, and re-checks
// `published`; only when that is unchanged is the snapshot safe. The writer
// exchanges `published` first and reads the hazard afterwards, so with
// sequentially consistent ordering it either sees the reader's hazard or the
// reader sees the new pointer and retries. Replaced snapshots wait in the
// writer's retired list until the hazard no longer names them and are freed
// there, on the writer's thread. Every snapshot is owned by exactly one of
// `current` and `retired` until it is freed.
//
// One hazard slot means one protected snapshot: the guard of the newest
// acquire(). Releasing or overwriting an older guard never clears the hazard
// (otherwise `guard = exchange.acquire()` would unprotect the new guard when
// both name the same, unchanged snapshot), and an older guard must not be
// read once a newer one exists.
//
// New snapshots are recognised by their generation (set here at publish,
// never reused within an exchange), never by address: a freed snapshot's
// address can come back for a later one.
class AssignmentSnapshotExchange
{
public:
    // A move-only protection of one acquired snapshot for one block.
    class ReadGuard
    {
    public:
        ReadGuard() noexcept = default;
        ReadGuard (ReadGuard&& other) noexcept;
        ReadGuard& operator= (ReadGuard&& other) noexcept;
        ReadGuard (const ReadGuard&) = delete;
        ReadGuard& operator= (const ReadGuard&) = delete;
        ~ReadGuard();

        // The protected snapshot, null when empty. Audio thread.
        const AssignmentSnapshot* get() const noexcept { return snapshot; }

        // Clears the hazard when it still names this guard's snapshot. Audio thread.
        void release() noexcept;

    private:
        friend class AssignmentSnapshotExchange;
        ReadGuard (AssignmentSnapshotExchange* e, const AssignmentSnapshot* s, std::uint64_t n) noexcept
            : exchange (e), snapshot (s), acquisition (n) {}

        AssignmentSnapshotExchange* exchange = nullptr;
        const AssignmentSnapshot* snapshot = nullptr;
        std::uint64_t acquisition = 0;
    };

    // Publishes the built-in-only snapshot (generation 0). Message thread.
    AssignmentSnapshotExchange();

    // The reader must have stopped. Frees everything. Message thread.
    ~AssignmentSnapshotExchange();

    AssignmentSnapshotExchange (const AssignmentSnapshotExchange&) = delete;
    AssignmentSnapshotExchange& operator= (const AssignmentSnapshotExchange&) = delete;

    // False when the snapshot equals the current one (nothing changes but
    // the retired list; the generation stays); otherwise gives it the next
    // generation, publishes it and returns true. Message thread.
    bool publish (AssignmentSnapshot snapshot);

    // Frees every retired snapshot the reader does not name. Message thread.
    void collectRetired();

    // Resolved routes of the published snapshot. Message thread.
    std::uint64_t getPublishedAssignmentCount() const noexcept { return publishedAssignmentCount; }

    // Generation of the published snapshot. Message thread.
    std::uint64_t getPublishedGeneration() const noexcept { return current != nullptr ? current->generation : 0; }

    // Snapshots waiting to be freed. Message thread.
    std::size_t getNumRetired() const noexcept { return retired.size(); }

    // The snapshot for this block, protected until the guard is released.
    // Never allocates or blocks; retries only while a publication races with
    // it. Audio thread (the only reader).
    ReadGuard acquire() noexcept;

    // Clears the hazard with a compare-and-swap when it still names the
    // snapshot. Audio thread.
    void releaseReadHazard (const AssignmentSnapshot* snapshot) noexcept;

private:
    void releaseGuard (const AssignmentSnapshot* snapshot, std::uint64_t acquisition) noexcept;

    std::atomic<const AssignmentSnapshot*> published { nullptr };
    std::atomic<const AssignmentSnapshot*> readHazard { nullptr };
    std::uint64_t publishedAssignmentCount = 0;
    std::unique_ptr<const AssignmentSnapshot> current;
    std::vector<std::unique_ptr<const AssignmentSnapshot>> retired;
    std::uint64_t lastGeneration = 0;

    // Number of acquire() calls; reader thread only.
    std::uint64_t readerAcquisitions = 0;
};

} // namespace marlume::modulation
