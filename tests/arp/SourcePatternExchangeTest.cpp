#include "arp/SourcePatternExchange.h"
#include "tests/arp/ArpRingStress.h"

#include <gtest/gtest.h>

namespace
{
using marlume::arp::SourcePatternExchange;
using marlume::arp::SourcePatternSnapshot;

// A snapshot whose every event carries its sequence number, so a torn copy
// shows.
SourcePatternSnapshot stamped (std::uint32_t sequence)
{
    SourcePatternSnapshot snapshot;
    snapshot.seed = sequence;
    snapshot.eventCount = (std::int32_t) (sequence % 129);
    for (auto& event : snapshot.events)
        event.startBeat = sequence;
    return snapshot;
}

bool isConsistent (const SourcePatternSnapshot& snapshot)
{
    return snapshot == stamped (snapshot.seed);
}

TEST (SourcePatternExchange, HoldsThreePendingAndHandsOverTheNewest)
{
    auto exchange = std::make_unique<SourcePatternExchange>();
    SourcePatternSnapshot target = stamped (99);

    EXPECT_FALSE (exchange->consumeLatest (target));
    EXPECT_EQ (target, stamped (99)) << "an empty ring leaves the target alone";

    EXPECT_TRUE (exchange->publish (stamped (1)));
    EXPECT_TRUE (exchange->publish (stamped (2)));
    EXPECT_TRUE (exchange->publish (stamped (3)));
    EXPECT_FALSE (exchange->publish (stamped (4)));

    EXPECT_TRUE (exchange->consumeLatest (target));
    EXPECT_EQ (target, stamped (3));
    EXPECT_FALSE (exchange->consumeLatest (target));

    for (std::uint32_t round = 5; round < 20; ++round)
    {
        EXPECT_TRUE (exchange->publish (stamped (round)));
        EXPECT_TRUE (exchange->consumeLatest (target));
        EXPECT_EQ (target, stamped (round)) << "the indices wrap around the four slots";
    }
}

TEST (SourcePatternExchange, TwoThreadsNeverSeeATornOrStalePattern)
{
    for (std::uint32_t seed = 1; seed <= 2; ++seed)
        EXPECT_EQ (marlume::arp::test::stressSourcePatternExchange (seed, 20000), "");
}

TEST (NuvraArpVisualEvents, TwoThreadsSeeWholeEventsInOrder)
{
    for (std::uint32_t seed = 1; seed <= 2; ++seed)
        EXPECT_EQ (marlume::arp::test::stressVisualEvents (seed, 20000), "");
}
} // namespace
