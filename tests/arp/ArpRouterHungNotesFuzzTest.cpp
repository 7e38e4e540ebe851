/*
 * Runs the arp router through a seeded fuzz of 60,000 blocks and turns whatever failures it
 * reports into test failures. The lambda handed to the fuzz calls each piece of work between fresh
 * allocation and lock counters and adds their counts to totals that must end at zero.
 */
#include "tests/arp/ArpRouterFuzz.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/LockCounter.h"

#include <gtest/gtest.h>

namespace
{
using namespace marlume::arp::test;

TEST (ArpRouterHungNotesFuzz, EverythingStopsOnceKeysPedalsLatchAndPowerAreOffWithoutAllocatingOrLocking)
{
    std::size_t allocations = 0;
    std::size_t locks = 0;
    constexpr int blocks = 60000;

    const auto report = runArpRouterFuzz (20261213u, blocks, [&] (bool counting, auto&& work)
                                          {
                                              const marlume::test::ScopedAllocationCounter allocationCounter;
                                              const marlume::test::ScopedLockCounter lockCounter;
                                              work();
                                              // Work runs either way; when counting is false its
                                              // allocations and locks just stay out of the totals.
                                              if (counting)
                                              {
                                                  allocations += allocationCounter.getCount();
                                                  locks += lockCounter.getCount();
                                              } });

    for (const auto& failure : report.failures)
        ADD_FAILURE() << failure;
    EXPECT_EQ (allocations, 0u);
    EXPECT_EQ (locks, 0u);
    EXPECT_EQ (report.checkpoints, blocks / 1500);
    // These minimums keep a nearly silent run from passing, since silence leaves no hung notes
    // either.
    EXPECT_GT (report.notesHeard, 20000);
    for (const auto count : report.blocksPerPath)
        EXPECT_GT (count, 2000);
}
} // namespace
