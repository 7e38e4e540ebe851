#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <new>

namespace marlume::wavetable
{

class UserWavetable;

/** Result codes of a user-wavetable publication. */
enum class UserWavetablePublicationStatus : std::uint8_t
{
    published = 0,          // a new snapshot is current; revision is its revision
    unchanged = 1,          // the current snapshot already holds these two tables
    noRoom = 2,             // four snapshots are still alive; retry after the audio thread acknowledges
    allocationFailed = 3,
    revisionsExhausted = 4  // the current revision is 2^64 - 1
};

struct UserWavetablePublicationResult
{
    UserWavetablePublicationStatus status = UserWavetablePublicationStatus::unchanged;
    std::uint64_t revision = 0;
};

/** Hands the pair of user wavetables of oscillators 1 and 2 from the message
    thread to the audio thread, and frees old tables only when the audio thread
    can no longer be reading them.

    Each publication is an immutable Snapshot {revision, two shared tables}. The
    audio thread loads the current snapshot's address (acquire) and passes raw
    table pointers to the voices; it never touches a reference count, allocates
    or frees. Because the voices crossfade from the old table to the new one,
    the old table must outlive the crossfade: when the crossfade to revision r
    has ended, the audio thread stores r into acknowledgedRevision (release), and
    only then may the message thread destroy the snapshots older than r. Those
    are destroyed inside publish(), collectRetired() and replaceWhileQuiescent(),
    all on the message thread, so no table is ever freed on the audio thread.

    Storage is bounded: the initial snapshot lives inside the exchange (reused
    by replaceWhileQuiescent() when the audio thread is stopped) and at most four
    more live on the heap. When all are alive and unacknowledged, publish()
    refuses with noRoom and the caller retries later; an unacknowledged snapshot
    is never freed however often publications are refused.

    Threads: publish(), replaceWhileQuiescent() and collectRetired() on the
    message thread (serialised by the writer mutex, which the audio thread never
    takes); replaceWhileQuiescent() only while the audio thread is stopped.
    acquireCurrent() and acknowledge() on the audio thread.

    Table is a template parameter only so that tests can exchange a small
    stand-in type; the product uses UserWavetableExchange below.
*/
template <typename Table>
class BasicUserWavetableExchange
{
public:
    using TablePair = std::array<std::shared_ptr<const Table>, 2>;
    using RawTablePair = std::array<const Table*, 2>;

    struct Snapshot
    {
        std::uint64_t revision = 0;
        TablePair tables;
    };

    static constexpr std::uint64_t lastRevision = std::numeric_limits<std::uint64_t>::max();
    static constexpr std::size_t heapSnapshotCapacity = 4;

    /** initialRevision is the revision of the initial empty pair: 0 in the
        product. A larger value exists for diagnosis of revision exhaustion. */
    explicit BasicUserWavetableExchange (std::uint64_t initialRevision = 0) noexcept
    {
        inlineSnapshot.revision = initialRevision;
    }

    BasicUserWavetableExchange (const BasicUserWavetableExchange&) = delete;
    BasicUserWavetableExchange& operator= (const BasicUserWavetableExchange&) = delete;

    /** Publishes a new pair unless it equals the current one or no room is left.
        Never throws. Message thread. */
    UserWavetablePublicationResult publish (TablePair tables) noexcept
    {
        const std::lock_guard<std::mutex> lock (writerMutex);
        collectRetiredUnlocked();

        const auto* snapshot = current.load (std::memory_order_relaxed);

        if (sameTables (*snapshot, tables))
            return { UserWavetablePublicationStatus::unchanged, snapshot->revision };

        const auto inlineCounts = inlineSnapshotLive && inlineSnapshot.revision != 0 ? 1u : 0u;
        if (heapSnapshotCount + inlineCounts >= heapSnapshotCapacity)
            return { UserWavetablePublicationStatus::noRoom, snapshot->revision };

        if (snapshot->revision == lastRevision)
            return { UserWavetablePublicationStatus::revisionsExhausted, lastRevision };

        const auto newRevision = snapshot->revision + 1;
        std::unique_ptr<const Snapshot> published (new (std::nothrow) Snapshot { newRevision, std::move (tables) });

        if (published == nullptr)
            return { UserWavetablePublicationStatus::allocationFailed, snapshot->revision };

        auto& slot = heapSnapshots[heapSnapshotCount++];
        slot = std::move (published);
        current.store (slot.get(), std::memory_order_release);
        return { UserWavetablePublicationStatus::published, newRevision };
    }

    /** Makes the pair current at once, dropping every other snapshot. Only while
        the audio thread is stopped (it may hold no pointer into the old ones).
        Message thread. */
    UserWavetablePublicationResult replaceWhileQuiescent (TablePair tables) noexcept
    {
        const std::lock_guard<std::mutex> lock (writerMutex);
        const auto revision = current.load (std::memory_order_relaxed)->revision;

        if (revision == lastRevision)
            return { UserWavetablePublicationStatus::revisionsExhausted, lastRevision };

        inlineSnapshot.tables = std::move (tables);
        inlineSnapshot.revision = revision + 1;
        inlineSnapshotLive = true;
        current.store (&inlineSnapshot, std::memory_order_release);

        for (auto& slot : heapSnapshots)
            slot.reset();

        heapSnapshotCount = 0;
        return { UserWavetablePublicationStatus::published, revision + 1 };
    }

    /** Destroys the snapshots the audio thread has finished with; returns how
        many. Message thread. */
    std::size_t collectRetired() noexcept
    {
        const std::lock_guard<std::mutex> lock (writerMutex);
        return collectRetiredUnlocked();
    }

    /** Revision of the current snapshot. Any thread. */
    std::uint64_t getCurrentRevision() const noexcept
    {
        return current.load (std::memory_order_acquire)->revision;
    }

    /** Audio thread: the current snapshot. Its tables stay alive at least until
        the audio thread acknowledges a newer revision. */
    const Snapshot& acquireCurrent() const noexcept
    {
        return *current.load (std::memory_order_acquire);
    }

    /** Audio thread: the crossfade to this revision has ended; every older
        snapshot may now be freed by the message thread. */
    void acknowledge (std::uint64_t revision) noexcept
    {
        acknowledgedRevision.store (revision, std::memory_order_release);
    }

    std::uint64_t getAcknowledgedRevision() const noexcept
    {
        return acknowledgedRevision.load (std::memory_order_acquire);
    }

    static RawTablePair rawTables (const Snapshot& snapshot) noexcept
    {
        return { snapshot.tables[0].get(), snapshot.tables[1].get() };
    }

private:
    static bool sameTables (const Snapshot& snapshot, const TablePair& tables) noexcept
    {
        return snapshot.tables[0] == tables[0] && snapshot.tables[1] == tables[1];
    }

    std::size_t collectRetiredUnlocked() noexcept
    {
        const auto acknowledged = acknowledgedRevision.load (std::memory_order_acquire);
        std::size_t released = 0;

        if (inlineSnapshotLive && inlineSnapshot.revision != 0 && inlineSnapshot.revision < acknowledged)
        {
            inlineSnapshot.tables = {};
            inlineSnapshotLive = false;
            ++released;
        }

        std::size_t survivors = 0;

        for (std::size_t i = 0; i < heapSnapshotCount; ++i)
        {
            if (heapSnapshots[i]->revision < acknowledged)
            {
                heapSnapshots[i].reset();
                ++released;
            }
            else
            {
                if (survivors != i)
                    heapSnapshots[survivors] = std::move (heapSnapshots[i]);

                ++survivors;
            }
        }

        heapSnapshotCount = survivors;
        return released;
    }

    Snapshot inlineSnapshot;
    bool inlineSnapshotLive = true;
    std::array<std::unique_ptr<const Snapshot>, heapSnapshotCapacity> heapSnapshots;
    std::size_t heapSnapshotCount = 0;
    std::atomic<const Snapshot*> current { &inlineSnapshot };
    std::atomic<std::uint64_t> acknowledgedRevision { 0 };
    std::mutex writerMutex;
};

using UserWavetableExchange = BasicUserWavetableExchange<UserWavetable>;

} // namespace marlume::wavetable
