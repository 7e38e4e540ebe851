/*
 * Keeps a published pointer and a hazard pointer in step so that the writer can replace a snapshot
 * while the reader is still using it. publish swaps the pointer, moves the old snapshot to the
 * retired list and ends in collectRetired, which frees what the hazard does not name. On the
 * reader's side, acquire numbers each successful acquisition, and releaseGuard compares that
 * number to tell the newest guard from older ones.
 */
#include "modulation/AssignmentSnapshotExchange.h"

#include "modulation/AssignmentSnapshotCompiler.h"

#include <algorithm>

namespace marlume::modulation
{

//==============================================================================
AssignmentSnapshotExchange::ReadGuard::ReadGuard (ReadGuard&& other) noexcept
    : exchange (other.exchange), snapshot (other.snapshot), acquisition (other.acquisition)
{
    // Emptying the source leaves one guard answerable for this acquisition; the moved-from
    // destructor then does nothing.
    other.exchange = nullptr;
    other.snapshot = nullptr;
}

AssignmentSnapshotExchange::ReadGuard& AssignmentSnapshotExchange::ReadGuard::operator= (ReadGuard&& other) noexcept
{
    if (this != &other)
    {
        // In `guard = exchange.acquire()` this releases, say, acquisition 1 when the counter
        // already stands at 2, so the hazard set for the new guard stays.
        release();
        exchange = other.exchange;
        snapshot = other.snapshot;
        acquisition = other.acquisition;
        other.exchange = nullptr;
        other.snapshot = nullptr;
    }

    return *this;
}

AssignmentSnapshotExchange::ReadGuard::~ReadGuard()
{
    release();
}

void AssignmentSnapshotExchange::ReadGuard::release() noexcept
{
    if (exchange != nullptr && snapshot != nullptr)
        exchange->releaseGuard (snapshot, acquisition);

    // Makes a second release, or the destructor after an explicit release, do nothing.
    exchange = nullptr;
    snapshot = nullptr;
}

//==============================================================================
AssignmentSnapshotExchange::AssignmentSnapshotExchange()
{
    // Compiling an empty route list gives acquire a non-null snapshot from the start.
    auto initial = std::make_unique<const AssignmentSnapshot> (AssignmentSnapshotCompiler().compile (nullptr, 0));
    published.exchange (initial.get(), std::memory_order_seq_cst);
    publishedAssignmentCount = initial->resolved.size();
    current = std::move (initial);
}

AssignmentSnapshotExchange::~AssignmentSnapshotExchange()
{
    published.exchange (nullptr, std::memory_order_seq_cst);
    retired.clear();
    current.reset();
}

bool AssignmentSnapshotExchange::publish (AssignmentSnapshot snapshot)
{
    // An equal snapshot uses up no generation, but the reader may have moved on since the last
    // call, so retired ones are still collected.
    if (current != nullptr && AssignmentSnapshotCompiler::snapshotsEqual (*current, snapshot))
    {
        collectRetired();
        return false;
    }

    snapshot.generation = ++lastGeneration;
    auto next = std::make_unique<const AssignmentSnapshot> (std::move (snapshot));

    published.exchange (next.get(), std::memory_order_seq_cst);
    publishedAssignmentCount = next->resolved.size();

    if (current != nullptr)
        retired.push_back (std::move (current));

    current = std::move (next);
    collectRetired();
    return true;
}

void AssignmentSnapshotExchange::collectRetired()
{
    // A null hazard matches no entry, so the whole list is freed; otherwise at most one entry
    // survives.
    const auto* hazard = readHazard.load (std::memory_order_seq_cst);

    retired.erase (std::remove_if (retired.begin(), retired.end(),
                                   [hazard] (const std::unique_ptr<const AssignmentSnapshot>& s) { return s.get() != hazard; }),
                   retired.end());
}

AssignmentSnapshotExchange::ReadGuard AssignmentSnapshotExchange::acquire() noexcept
{
    for (;;)
    {
        const auto* candidate = published.load (std::memory_order_seq_cst);
        readHazard.exchange (candidate, std::memory_order_seq_cst);

        // If a publication lands between the two loads, the candidate may already have been
        // retired and freed, so it must not be dereferenced before this check passes.
        if (published.load (std::memory_order_seq_cst) == candidate)
            return ReadGuard (this, candidate, ++readerAcquisitions);
    }
}

void AssignmentSnapshotExchange::releaseGuard (const AssignmentSnapshot* snapshot, std::uint64_t acquisition) noexcept
{
    // Only the newest guard owns the hazard.
    if (acquisition == readerAcquisitions)
        releaseReadHazard (snapshot);
}

void AssignmentSnapshotExchange::releaseReadHazard (const AssignmentSnapshot* snapshot) noexcept
{
    // A copy is needed because a failed exchange overwrites `expected` with the hazard's current
    // value.
    auto expected = snapshot;
    readHazard.compare_exchange_strong (expected, nullptr, std::memory_order_seq_cst);
}

} // namespace marlume::modulation
