#pragma once

// Two-thread stress runs of the lock-free message-to-audio exchanges, shared by
// the unit tests (short runs) and the ThreadSanitizer target (long runs). Each
// returns an empty string on success and a description of the first fault
// otherwise. Only standard headers and the exchanges themselves: the
// sanitizer target compiles this without JUCE.

#include "common/TripleBuffer.h"
#include "dsp/synth/UserWavetableHandOver.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <thread>

namespace marlume::test
{

/** A value whose every word is derived from its sequence number, so a torn copy
    (words from two publications) is detectable. */
struct StampedValue
{
    std::uint64_t sequence = 0;
    std::array<std::uint64_t, 31> words {};

    static StampedValue make (std::uint64_t sequence) noexcept
    {
        StampedValue value;
        value.sequence = sequence;
        for (std::size_t i = 0; i < value.words.size(); ++i)
            value.words[i] = sequence * 0x9E3779B97F4A7C15ull + i;
        return value;
    }

    bool isConsistent() const noexcept { return *this == make (sequence); }
    bool operator== (const StampedValue&) const = default;
};

inline std::string stressTripleBuffer (std::uint32_t seed, std::uint64_t publications)
{
    dsp::TripleBuffer<StampedValue> buffer;
    std::atomic<bool> writerDone { false };
    std::string failure;

    std::thread writer ([&]
    {
        std::mt19937 random (seed);
        for (std::uint64_t sequence = 1; sequence <= publications; ++sequence)
        {
            buffer.publish (StampedValue::make (sequence));
            if (random() % 8 == 0)
                std::this_thread::yield();
        }
        writerDone.store (true, std::memory_order_release);
    });

    std::mt19937 random (seed ^ 0x5bd1e995u);
    StampedValue taken;
    std::uint64_t lastSequence = 0;

    for (;;)
    {
        const auto done = writerDone.load (std::memory_order_acquire);

        if (buffer.take (taken))
        {
            if (! taken.isConsistent())
            {
                failure = "torn value at sequence " + std::to_string (taken.sequence);
                break;
            }
            if (taken.sequence <= lastSequence)
            {
                failure = "sequence went back from " + std::to_string (lastSequence) + " to " + std::to_string (taken.sequence);
                break;
            }
            lastSequence = taken.sequence;
        }

        if (done && ! buffer.take (taken))
            break;

        if (random() % 16 == 0)
            std::this_thread::yield();
    }

    writer.join();

    if (failure.empty() && lastSequence != publications)
        failure = "reader ended at " + std::to_string (lastSequence) + " instead of " + std::to_string (publications);

    return failure;
}

/** A stand-in for a compiled user wavetable that knows whether it is alive and
    on which thread it died. */
struct StressTable
{
    StressTable (std::uint64_t stampToUse, std::atomic<int>& destroyedOnAudio, const std::atomic<std::thread::id>& audioThread)
        : stamp (stampToUse), destroyedOnAudioThread (destroyedOnAudio), audioThreadId (audioThread)
    {
    }

    ~StressTable()
    {
        if (std::this_thread::get_id() == audioThreadId.load())
            destroyedOnAudioThread.fetch_add (1);
        stamp = 0;
    }

    std::uint64_t stamp;
    std::atomic<int>& destroyedOnAudioThread;
    const std::atomic<std::thread::id>& audioThreadId;
};

/** Reads every table it has been given since its transitions last finished (as
    crossfading voices may); a table freed too early is a use after free, which
    the sanitizers report, and a zeroed stamp, which this counts. */
struct StressSynth
{
    static constexpr std::size_t capacity = 64;

    std::array<const StressTable*, capacity> held {};
    std::size_t heldCount = 0;
    std::array<const StressTable*, 2> current {};
    std::uint64_t badReads = 0;

    void setUserWavetables (const std::array<const StressTable*, 2>& tables) noexcept
    {
        if (tables == current)
            return;
        current = tables;
        for (const auto* table : tables)
            if (table != nullptr && heldCount < capacity)
                held[heldCount++] = table;
    }

    void finishUserWavetableTransitions() noexcept
    {
        heldCount = 0;
        for (const auto* table : current)
            if (table != nullptr)
                held[heldCount++] = table;
    }

    void render() noexcept
    {
        for (std::size_t i = 0; i < heldCount; ++i)
            if (held[i]->stamp == 0)
                ++badReads;
    }
};

inline std::string stressUserWavetableHandOver (std::uint32_t seed, int publications)
{
    std::atomic<std::thread::id> audioThreadId {};
    std::atomic<int> destroyedOnAudioThread { 0 };
    std::atomic<bool> running { true };
    StressSynth synth;

    {
        dsp::UserWavetableHandOver<StressTable> handOver;
        handOver.prepare (48000.0, synth);

        std::thread audio ([&]
        {
            audioThreadId.store (std::this_thread::get_id());
            std::mt19937 random (seed);
            while (running.load (std::memory_order_acquire))
            {
                handOver.takeCurrent (synth);
                synth.render();
                handOver.finishBlock (synth, static_cast<int> (random() % 700));
            }
        });

        while (audioThreadId.load() == std::thread::id())
            std::this_thread::yield();

        std::mt19937 random (seed * 7u + 1u);
        std::shared_ptr<const StressTable> kept;

        for (int i = 1; i <= publications; ++i)
        {
            auto table = std::make_shared<const StressTable> (static_cast<std::uint64_t> (i), destroyedOnAudioThread, audioThreadId);
            typename dsp::UserWavetableHandOver<StressTable>::TablePair pair { table, random() % 3 == 0 ? kept : nullptr };

            if (random() % 4 == 0)
                kept = table;

            handOver.publish (std::move (pair));

            if (random() % 2 == 0)
                handOver.collectRetired();

            if (random() % 8 == 0)
                std::this_thread::yield();
        }

        running.store (false, std::memory_order_release);
        audio.join();
        handOver.collectRetired();
    }

    if (synth.badReads != 0)
        return "the audio thread read " + std::to_string (synth.badReads) + " freed tables";

    if (destroyedOnAudioThread.load() != 0)
        return std::to_string (destroyedOnAudioThread.load()) + " tables were freed on the audio thread";

    return {};
}

} // namespace marlume::test
