#pragma once

// Two-thread stress runs of the generative arpeggiator's lock-free rings,
// shared by the unit tests (short runs) and the ThreadSanitizer target (long
// runs). Each returns an empty string on success and a description of the
// first fault otherwise. No JUCE: the sanitizer target compiles the two rings
// and this header alone.

#include "arp/NuvraArpVisualEvents.h"
#include "arp/SourcePatternExchange.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <thread>

namespace marlume::arp::test
{
// A pattern whose every field derives from its sequence number, so a torn
// copy shows.
inline SourcePatternSnapshot stampedPattern (std::uint32_t sequence)
{
    SourcePatternSnapshot snapshot;
    snapshot.seed = sequence;
    snapshot.eventCount = (std::int32_t) (sequence % 129);
    snapshot.lengthBeats = sequence * 0.5;
    for (auto& event : snapshot.events)
        event.startBeat = sequence;
    return snapshot;
}

inline std::string stressSourcePatternExchange (std::uint32_t seed, std::uint32_t publications)
{
    auto exchange = std::make_unique<SourcePatternExchange>();
    std::atomic<bool> done{false};

    std::thread producer ([&]
                          {
        std::mt19937 random (seed);
        for (std::uint32_t sequence = 1; sequence <= publications;)
        {
            if (exchange->publish (stampedPattern (sequence)))
                ++sequence;
            if (random() % 4 == 0)
                std::this_thread::yield();
        }
        done.store (true, std::memory_order_release); });

    std::string failure;
    auto target = std::make_unique<SourcePatternSnapshot>();
    std::uint32_t last = 0;

    for (;;)
    {
        const auto finished = done.load (std::memory_order_acquire);

        if (exchange->consumeLatest (*target))
        {
            if (failure.empty() && !(*target == stampedPattern (target->seed)))
                failure = "torn pattern " + std::to_string (target->seed);
            if (failure.empty() && target->seed <= last)
                failure = "pattern " + std::to_string (target->seed) + " after " + std::to_string (last);
            last = target->seed;
        }
        else if (finished)
        {
            break;
        }
        else
        {
            // Nothing new: let the producer run (on a loaded machine a
            // consumer spinning on an empty exchange starves it for minutes).
            std::this_thread::yield();
        }
    }

    producer.join();
    if (failure.empty() && last != publications)
        failure = "the newest pattern never arrived";
    return failure;
}

// The producer posts blocks of stamped note events; the consumer follows
// the editor's contract (switching the epoch now and then, draining after a
// drop) and checks that every entry it acts on is whole and in order.
inline std::string stressVisualEvents (std::uint32_t seed, int blocks)
{
    auto ring = std::make_unique<NuvraArpVisualEvents>();
    auto block = std::make_unique<ScheduledMidiBlock>();
    ring->setConsumerActive (true);
    std::atomic<bool> done{false};

    std::thread producer ([&]
                          {
        std::mt19937 random (seed);
        std::uint64_t noteId = 1;
        TransportSnapshot transport;
        transport.sampleRate = 48000.0;
        transport.numSamples = 256;

        for (int b = 0; b < blocks; ++b)
        {
            block->count = 0;
            const auto count = (int) (random() % 64);
            for (int i = 0; i < count; ++i, ++noteId)
                block->add ({ i % 2 == 0, (std::int32_t) (noteId % 128), (std::int32_t) (noteId % 127), 1, i, noteId });

            ring->publish (*block, transport);
            transport.freeRunSeconds += 256.0 / 48000.0;
            if (random() % 8 == 0)
                std::this_thread::yield();
        }
        done.store (true, std::memory_order_release); });

    std::string failure;
    std::mt19937 random (seed + 1);
    std::uint64_t lastNoteId = 0;
    std::uint64_t lastDropped = 0;
    NuvraArpVisualEvents::Event event;

    for (;;)
    {
        const auto finished = done.load (std::memory_order_acquire);

        if (random() % 500 == 0)
            ring->setConsumerActive (ring->getEpoch() % 2 == 0);

        const auto dropped = ring->getDroppedCount();
        if (dropped != lastDropped)
        {
            lastDropped = dropped;
            ring->discardPending();
            continue;
        }

        auto any = false;
        for (int i = 0; i < 256 && ring->pop (event); ++i)
        {
            any = true;
            if (event.epoch % 2 == 0)
                failure = failure.empty() ? "an event posted while hidden" : failure;
            if (event.note != (std::int32_t) (event.noteId % 128) || event.velocity != (std::int32_t) (event.noteId % 127))
                failure = failure.empty() ? "torn event " + std::to_string (event.noteId) : failure;
            if (event.noteId <= lastNoteId)
                failure = failure.empty() ? "event " + std::to_string (event.noteId) + " after " + std::to_string (lastNoteId) : failure;
            lastNoteId = event.noteId;
        }

        if (!any && finished)
            break;
        if (!any)
            std::this_thread::yield();
    }

    producer.join();
    return failure;
}
} // namespace marlume::arp::test
