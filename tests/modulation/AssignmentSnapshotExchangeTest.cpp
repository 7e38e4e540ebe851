/*
 * Pins down how assignment snapshots pass from a publisher to a reader. publish() swaps in a newly
 * compiled snapshot, acquire() returns a guard that keeps the snapshot it names alive, and
 * replaced snapshots stay on a retired list while a guard protects them. The tests drive both
 * sides from one thread, so the retired counts after a publish are exact. The assignment amount
 * serves as a tag that tells one snapshot from the next.
 */
#include "modulation/AssignmentSnapshotCompiler.h"
#include "modulation/AssignmentSnapshotExchange.h"

#include <gtest/gtest.h>

namespace marlume::modulation
{
namespace
{
// Compiles a single assignment next to the built-in one, so the result has two resolved entries
// and this one sits at index 1. Two calls with the same amount give equal snapshots, and different
// amounts give different ones.
AssignmentSnapshot snapshotWithMacroDepth (float amount)
{
    Assignment a;
    a.source = SourceID (8);
    a.target = TargetID (13);
    a.amount = amount;
    KnobRangeRegistry registry;
    return AssignmentSnapshotCompiler (registry).compile (&a, 1);
}
} // namespace

TEST (AssignmentSnapshotExchange, FreshExchangePublishesTheBuiltInSnapshot)
{
    AssignmentSnapshotExchange exchange;
    EXPECT_EQ (exchange.getPublishedAssignmentCount(), 1u);
    EXPECT_EQ (exchange.getPublishedGeneration(), 0u);

    auto guard = exchange.acquire();
    ASSERT_NE (guard.get(), nullptr);
    EXPECT_EQ (guard.get()->generation, 0u);
    EXPECT_EQ (guard.get()->resolved.size(), 1u);
}

TEST (AssignmentSnapshotExchange, GenerationsAdvanceOnlyForChangedSnapshots)
{
    AssignmentSnapshotExchange exchange;

    // Compiling an empty list gives the built-in snapshot again, which the exchange already holds,
    // so nothing is published.
    EXPECT_FALSE (exchange.publish (AssignmentSnapshotCompiler().compile (nullptr, 0)));
    EXPECT_EQ (exchange.getPublishedGeneration(), 0u);

    EXPECT_TRUE (exchange.publish (snapshotWithMacroDepth (0.5f)));
    EXPECT_EQ (exchange.getPublishedGeneration(), 1u);
    EXPECT_EQ (exchange.getPublishedAssignmentCount(), 2u);

    // This is a separately compiled object with equal contents, so the comparison has to go by
    // content and not by address.
    EXPECT_FALSE (exchange.publish (snapshotWithMacroDepth (0.5f)));
    EXPECT_EQ (exchange.getPublishedGeneration(), 1u);

    EXPECT_TRUE (exchange.publish (snapshotWithMacroDepth (0.25f)));
    EXPECT_EQ (exchange.getPublishedGeneration(), 2u);
    EXPECT_EQ (exchange.acquire().get()->generation, 2u);
}

TEST (AssignmentSnapshotExchange, HeldSnapshotOutlivesLaterPublications)
{
    AssignmentSnapshotExchange exchange;
    // Retires the built-in snapshot. No guard holds it, so it is already gone when the retired
    // count is read below.
    exchange.publish (snapshotWithMacroDepth (0.1f));

    auto guard = exchange.acquire();
    const auto* a = guard.get();
    ASSERT_EQ (a->generation, 1u);

    exchange.publish (snapshotWithMacroDepth (0.2f)); // retires A
    exchange.publish (snapshotWithMacroDepth (0.3f)); // retires B, frees it, keeps A
    EXPECT_EQ (exchange.getNumRetired(), 1u);
    EXPECT_EQ (a->resolved.at (1).amount, 0.1f); // still readable

    guard.release();
    EXPECT_EQ (guard.get(), nullptr);
    // The release only ends the protection of A. This call has to free it without waiting for
    // another publish.
    exchange.collectRetired();
    EXPECT_EQ (exchange.getNumRetired(), 0u);
    EXPECT_EQ (exchange.acquire().get()->generation, 3u);
}

TEST (AssignmentSnapshotExchange, StaleReleaseLeavesTheHazardAlone)
{
    AssignmentSnapshotExchange exchange;
    exchange.publish (snapshotWithMacroDepth (0.1f));

    auto first = exchange.acquire();
    const auto* a = first.get();
    exchange.publish (snapshotWithMacroDepth (0.2f));

    // The reader moves on: the hazard now names B.
    auto second = exchange.acquire();
    ASSERT_NE (second.get(), a);

    // Releasing the old guard must not clear the protection of B.
    first.release();
    // Retires B and frees A, which no guard names any more. Had the old guard cleared the hazard,
    // B would be freed here too, the count would be 0 and the read below would touch freed memory.
    exchange.publish (snapshotWithMacroDepth (0.3f));
    EXPECT_EQ (exchange.getNumRetired(), 1u); // B kept
    EXPECT_EQ (second.get()->resolved.at (1).amount, 0.2f);

    second.release();
    exchange.collectRetired();
    EXPECT_EQ (exchange.getNumRetired(), 0u);
}

TEST (AssignmentSnapshotExchange, ReacquiringIntoTheSameGuardKeepsTheSnapshotProtected)
{
    // The block pattern `guard = exchange.acquire()` with routes unchanged:
    // releasing the old guard must not clear the hazard the new one relies on.
    AssignmentSnapshotExchange exchange;
    exchange.publish (snapshotWithMacroDepth (0.1f));

    auto guard = exchange.acquire();
    const auto* a = guard.get();
    guard = exchange.acquire();
    ASSERT_EQ (guard.get(), a);

    // Retires the snapshot that the guard holds. If the assignment had cleared the hazard, this
    // publish would free it and the count would be 0.
    exchange.publish (snapshotWithMacroDepth (0.2f));
    EXPECT_EQ (exchange.getNumRetired(), 1u);
    EXPECT_EQ (guard.get()->resolved.at (1).amount, 0.1f);

    guard.release();
    exchange.collectRetired();
    EXPECT_EQ (exchange.getNumRetired(), 0u);
}

TEST (AssignmentSnapshotExchange, MovingGuardsTransfersProtection)
{
    AssignmentSnapshotExchange exchange;
    exchange.publish (snapshotWithMacroDepth (0.1f));

    auto source = exchange.acquire();
    const auto* a = source.get();
    AssignmentSnapshotExchange::ReadGuard moved (std::move (source));
    // Reading the guard after the move is intended: a moved-from guard is empty, so it can be
    // released again without effect.
    EXPECT_EQ (source.get(), nullptr);
    EXPECT_EQ (moved.get(), a);
    source.release(); // an empty guard changes nothing

    exchange.publish (snapshotWithMacroDepth (0.2f));
    EXPECT_EQ (exchange.getNumRetired(), 1u);

    AssignmentSnapshotExchange::ReadGuard assigned;
    assigned = std::move (moved);
    EXPECT_EQ (assigned.get(), a);
    // The snapshot is retired by now, so only the protection that moved along with the guard keeps
    // it from being collected here.
    exchange.collectRetired();
    EXPECT_EQ (exchange.getNumRetired(), 1u);

    // Move assignment over a held guard releases the held snapshot first.
    assigned = exchange.acquire();
    exchange.collectRetired();
    EXPECT_EQ (exchange.getNumRetired(), 0u);
}

TEST (AssignmentSnapshotExchange, DestructionFreesCurrentAndRetired)
{
    // Under AddressSanitizer's leak check (sanitizer targets) this also proves
    // that nothing is lost; here it must simply not crash or double-free.
    auto exchange = std::make_unique<AssignmentSnapshotExchange>();
    exchange->publish (snapshotWithMacroDepth (0.1f));
    {
        auto guard = exchange->acquire();
        exchange->publish (snapshotWithMacroDepth (0.2f));
        EXPECT_EQ (exchange->getNumRetired(), 1u);
        // No collectRetired() follows, so whatever is left, current or retired, falls to the
        // destructor. The guard has to be gone before the exchange is.
        guard.release();
    }
    exchange.reset();
}

} // namespace marlume::modulation
