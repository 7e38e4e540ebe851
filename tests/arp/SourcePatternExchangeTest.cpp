/*
 * Checks the ring that passes whole patterns from a publisher to a consumer, first on one thread
 * and then under two-thread stress. Stamped patterns make a mixed-up or outdated snapshot show in
 * a plain comparison.
 */
#include "arp/SourcePatternExchange.h"
#include "tests/arp/ArpRingStress.h"

#include <gtest/gtest.h>

namespace
{
using marlume::arp::SourcePatternExchange;
using marlume::arp::SourcePatternSnapshot;

using marlume::arp::test::stampedPattern;

// Four slots hold three pending patterns, so a fourth publish is refused rather than overwriting
// one. consumeLatest takes the newest and discards the older ones, which is why the ring is empty
// afterwards.
TEST (SourcePatternExchange, HoldsThreePendingAndHandsOverTheNewest)
{
    auto exchange = std::make_unique<SourcePatternExchange>();
    SourcePatternSnapshot target = stampedPattern (99);

    EXPECT_FALSE (exchange->consumeLatest (target));
    EXPECT_EQ (target, stampedPattern (99)) << "an empty ring leaves the target alone";

    EXPECT_TRUE (exchange->publish (stampedPattern (1)));
    EXPECT_TRUE (exchange->publish (stampedPattern (2)));
    EXPECT_TRUE (exchange->publish (stampedPattern (3)));
    EXPECT_FALSE (exchange->publish (stampedPattern (4)));

    EXPECT_TRUE (exchange->consumeLatest (target));
    EXPECT_EQ (target, stampedPattern (3));
    EXPECT_FALSE (exchange->consumeLatest (target));

    for (std::uint32_t round = 5; round < 20; ++round)
    {
        EXPECT_TRUE (exchange->publish (stampedPattern (round)));
        EXPECT_TRUE (exchange->consumeLatest (target));
        EXPECT_EQ (target, stampedPattern (round)) << "the indices wrap around the four slots";
    }
}

TEST (SourcePatternExchange, TwoThreadsNeverSeeATornOrStalePattern)
{
    for (std::uint32_t seed = 1; seed <= 2; ++seed)
        EXPECT_EQ (marlume::arp::test::stressSourcePatternExchange (seed, 20000), "");
}

// The helper reports problems as text, so a failed comparison prints what went wrong.
TEST (NuvraArpVisualEvents, TwoThreadsSeeWholeEventsInOrder)
{
    for (std::uint32_t seed = 1; seed <= 2; ++seed)
        EXPECT_EQ (marlume::arp::test::stressVisualEvents (seed, 20000), "");
}
} // namespace
