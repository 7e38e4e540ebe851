#include "arp/SourcePatternExchange.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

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
    auto exchange = std::make_unique<SourcePatternExchange>();
    std::atomic<bool> done{false};
    constexpr std::uint32_t publications = 20000;

    std::thread producer ([&]
                          {
        for (std::uint32_t sequence = 1; sequence <= publications;)
        {
            if (exchange->publish (stamped (sequence)))
                ++sequence;
            else
                std::this_thread::yield();
        }
        done.store (true, std::memory_order_release); });

    SourcePatternSnapshot target;
    std::uint32_t last = 0;
    auto torn = 0;
    auto backwards = 0;

    for (;;)
    {
        const auto finished = done.load (std::memory_order_acquire);
        if (exchange->consumeLatest (target))
        {
            torn += isConsistent (target) ? 0 : 1;
            backwards += target.seed > last ? 0 : 1;
            last = target.seed;
        }
        else if (finished)
        {
            break;
        }
    }

    producer.join();
    EXPECT_EQ (torn, 0);
    EXPECT_EQ (backwards, 0);
    EXPECT_EQ (last, publications);
}
} // namespace
