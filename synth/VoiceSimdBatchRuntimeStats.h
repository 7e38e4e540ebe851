#pragma once

#include <array>
#include <atomic>
#include <cstdint>

namespace marlume::synth
{
/**
    How often each road of the synthesiser's voice batching ran. The audio
    thread adds with relaxed atomic adds; the editor's diagnostics read the
    words from the message thread. The engine clears them at prepare, at
    reset and when the batch switch changes.
*/
struct VoiceSimdBatchRuntimeStats
{
    enum Counter : std::size_t
    {
        renderBuilds = 0,    // renderVoices calls with the batch switch on
        trackingBuilds,      // builds made by the global pitch tracking
        vectorChecks,        // groups of four activities tested at once
        scalarChecks,        // activities tested one by one
        emptyWords,          // mask words without a sounding voice
        activeVoices,        // sounding voices found by renderVoices
        mixedBlocks,         // batched sub-blocks in which some voices did not qualify
        mixedDeferredVoices, // the qualifying voices of those sub-blocks
        mixedFallbackVoices, // the others
        numCounters
    };

    std::array<std::atomic<std::uint64_t>, numCounters> counters{};

    void add (Counter counter, std::uint64_t amount) noexcept
    {
        counters[counter].fetch_add (amount, std::memory_order_relaxed);
    }

    std::uint64_t get (Counter counter) const noexcept { return counters[counter].load (std::memory_order_relaxed); }

    void clear() noexcept
    {
        for (auto& c : counters)
            c.store (0, std::memory_order_relaxed);
    }
};
} // namespace marlume::synth
