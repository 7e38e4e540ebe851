// ThreadSanitizer stress of MIDI learn's audio-to-message hand-over: a raw
// single-producer ring pushed into faster than it is drained, and the whole
// exchange (learning into the route table, both rings, arming) driven by an
// audio thread while a message thread arms, drains and rebuilds the table.
// Any data race makes the sanitizer fail the run; the checks below fail it
// when a record arrives torn, out of order, out of range, or goes missing
// without being counted as dropped.

#include "plugin/MidiLearnExchange.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <thread>

namespace
{
using marlume::product::MidiLearnExchange;
using marlume::product::MidiLearnRouteTable;
using marlume::product::SingleProducerRing;

struct SequencedRecord
{
    std::uint32_t sequence = 0;
    std::uint32_t check = 0;
};

constexpr std::uint32_t checkOf (std::uint32_t sequence) noexcept
{
    return sequence * 2654435761u ^ 0x5bd1e995u;
}

/** A small ring, so that it is full often: records pop in order, intact, and
    every record pushed is either popped or reported as dropped. The producer
    pushes at least `count` records, and on until the ring has been full once
    (a consumer that keeps up would leave the full case untested), within a
    minute. */
std::string stressRing (std::uint32_t seed, std::uint32_t count)
{
    SingleProducerRing<SequencedRecord, 64> ring;
    std::atomic<bool> producerDone { false };
    std::uint32_t dropped = 0, pushed = 0;

    std::thread producer ([&]
    {
        std::mt19937 random (seed);
        const auto giveUpAt = std::chrono::steady_clock::now() + std::chrono::minutes (1);
        for (std::uint32_t sequence = 0;
             sequence < count || (dropped == 0 && (sequence % 1024 != 0 || std::chrono::steady_clock::now() < giveUpAt));
             ++sequence, ++pushed)
        {
            if (! ring.push ({ sequence, checkOf (sequence) }))
                ++dropped;

            if (random() % 512 == 0)
                std::this_thread::yield();
        }
        producerDone.store (true, std::memory_order_release);
    });

    std::uint32_t popped = 0;
    std::int64_t lastSequence = -1;
    std::string failure;
    SequencedRecord record;

    for (;;)
    {
        const auto done = producerDone.load (std::memory_order_acquire);

        while (ring.pop (record))
        {
            ++popped;
            if (record.check != checkOf (record.sequence) && failure.empty())
                failure = "torn record " + std::to_string (record.sequence);
            if ((std::int64_t) record.sequence <= lastSequence && failure.empty())
                failure = "out of order at " + std::to_string (record.sequence);
            lastSequence = record.sequence;
        }

        if (done)
            break;
    }

    producer.join();

    if (failure.empty() && popped + dropped != pushed)
        failure = "lost records: popped " + std::to_string (popped) + ", dropped " + std::to_string (dropped);

    if (failure.empty() && dropped == 0)
        failure = "the ring was never full";

    return failure;
}

/** The exchange as the processor drives it. Every controller has an any-channel
    route to an index in the lower half of the manifest, which is never armed
    (a learn clears every cell of the index it learns) and which the message
    thread keeps while it rebuilds the channel rows; so every message yields
    exactly one value record, queued or counted as dropped. The audio thread
    sends at least `messages`, and on until something has been learned (on a
    busy machine the message thread may not have armed a learn before), within
    a minute. */
std::string stressExchange (std::uint32_t seed, std::uint32_t messages)
{
    constexpr std::int32_t manifestSize = 64;
    auto exchange = std::make_unique<MidiLearnExchange>();
    exchange->setManifestSize (manifestSize);

    constexpr std::int32_t firstLearnable = manifestSize / 2;
    auto anyChannelRoute = [] (int cc) { return (std::int32_t) (cc % firstLearnable); };
    for (int cc = 0; cc < MidiLearnRouteTable::numControllers; ++cc)
        exchange->getRoutes().set (MidiLearnRouteTable::anyChannelRow, cc, anyChannelRoute (cc));

    std::atomic<bool> audioDone { false }, learned { false };
    std::uint32_t sent = 0;

    std::thread audio ([&]
    {
        std::mt19937 random (seed);
        std::uniform_int_distribution<int> channel (-2, 20), controller (-10, 140), value (-20, 200);

        const auto giveUpAt = std::chrono::steady_clock::now() + std::chrono::minutes (1);
        for (std::uint32_t message = 0;
             message < messages
             || (! learned.load (std::memory_order_relaxed)
                 && (message % 1024 != 0 || std::chrono::steady_clock::now() < giveUpAt));
             ++message, ++sent)
            exchange->handleController (channel (random), controller (random), value (random));

        audioDone.store (true, std::memory_order_release);
    });

    std::mt19937 random (seed * 7919u);
    std::uint64_t valuesPopped = 0, bindingsPopped = 0;
    std::string failure;

    auto fail = [&failure] (const std::string& text)
    {
        if (failure.empty())
            failure = text;
    };

    for (;;)
    {
        const auto done = audioDone.load (std::memory_order_acquire);

        // Arm learnable and invalid indices; an invalid one must never be learned.
        if (random() % 4 == 0)
            exchange->arm (random() % 8 == 0 ? -1 : firstLearnable + (std::int32_t) (random() % (firstLearnable + 8)));

        MidiLearnExchange::LearnedBinding binding;
        auto drainedBinding = false;
        while (exchange->popBinding (binding))
        {
            ++bindingsPopped;
            drainedBinding = true;
            learned.store (true, std::memory_order_relaxed);
            if (binding.parameterIndex < 0 || binding.parameterIndex >= manifestSize || binding.channel < 1
                || binding.channel > 16 || binding.cc < 0 || binding.cc > 127)
                fail ("binding out of range");
        }

        MidiLearnExchange::ControllerValue value;
        while (exchange->popValue (value))
        {
            ++valuesPopped;
            if (value.parameterIndex < 0 || value.parameterIndex >= manifestSize || ! (value.value >= 0.0f)
                || value.value > 1.0f)
                fail ("value out of range");
        }

        // A rebuild: channel rows to a fresh pattern, the any-channel row kept.
        if (drainedBinding)
        {
            exchange->takeDirty();
            const auto pattern = (int) (random() % 5);
            for (int row = 1; row < MidiLearnRouteTable::numRows; ++row)
                for (int cc = 0; cc < MidiLearnRouteTable::numControllers; ++cc)
                    exchange->getRoutes().set (row, cc, (row + cc) % 5 == pattern ? firstLearnable + (row * cc) % firstLearnable : -1);
            exchange->getRoutes().find ((std::int32_t) (random() % manifestSize));
        }

        if (done)
            break;
    }

    audio.join();

    if (failure.empty() && exchange->getRoutes().get (0, 5) != anyChannelRoute (5))
        fail ("the any-channel row changed");

    // No more than one learn is ever pending here, so only values can be dropped.
    if (failure.empty() && valuesPopped + exchange->getDroppedCount() != sent)
        fail ("lost values: popped " + std::to_string (valuesPopped) + ", dropped "
              + std::to_string (exchange->getDroppedCount()));

    if (failure.empty() && bindingsPopped == 0)
        fail ("nothing was learned");

    return failure;
}
} // namespace

int main()
{
    int failures = 0;

    for (std::uint32_t seed = 1; seed <= 4; ++seed)
    {
        if (const auto ring = stressRing (seed, 400000); ! ring.empty())
        {
            std::printf ("ring, seed %u: %s\n", seed, ring.c_str());
            ++failures;
        }

        if (const auto exchange = stressExchange (seed, 200000); ! exchange.empty())
        {
            std::printf ("exchange, seed %u: %s\n", seed, exchange.c_str());
            ++failures;
        }
    }

    std::printf (failures == 0 ? "MIDI learn stress passed\n" : "MIDI learn stress failed\n");
    return failures == 0 ? 0 : 1;
}
