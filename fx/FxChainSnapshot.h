#pragma once

#include "fx/ParallelFxBranch.h"
#include "fx/ParallelFxSettings.h"

#include <array>
#include <cstdint>

namespace marlume::fx
{
class RackEffectProcessor;

/** One effect of a published chain. The processor belongs to its slot's lane. */
struct FxChainEntry
{
    RackEffectProcessor* processor = nullptr;
    std::int64_t generation = 0;
    std::uint8_t slotIndex = 0; ///< slot id minus 1
    std::uint8_t lane = 0;      ///< which of the slot's two lanes holds the processor
    std::uint8_t parameterBankKind = 0;
    bool bypassed = false;
    std::uint8_t branch = 0; ///< ParallelFxBranch: 0 lane A, 1 lane B
};

/** One published chain of the rack: the effects in processing order, the
    routing and the latencies. A plain value; the message thread writes it
    into the half of the engine's hand-over that the audio thread is not
    reading, and the audio thread copies it whole. */
struct FxChainSnapshot
{
    static constexpr int capacity = 16;
    static constexpr std::int32_t maximumTotalLatencySamples = 262144; ///< 2^18, in series and per lane

    std::array<FxChainEntry, capacity> entries{};
    std::uint64_t serial = 0;              ///< publication serial
    std::int32_t serialLatencySamples = 0; ///< sum of every entry's latency
    std::uint8_t count = 0;
    bool rackBypass = false;
    ParallelFxSettings parallel{};                      ///< sanitised
    std::array<std::int32_t, 2> branchLatencySamples{}; ///< sums on lane A and lane B

    /** Checks every entry (processor, indices, latency contract) and stores the
        serial and per-lane latency sums; on any failure the sums are 0 and the
        result false. Message thread (reads the processors' contracts). */
    bool finaliseSerialLatency() noexcept;

    /** Same count, bypass, routing mode (and parallel settings when parallel)
        and, entry by entry, the same processors in the same places. */
    bool hasSameChainAs (const FxChainSnapshot& other) const noexcept;

    /** Whether one lane's entries and latencies match `other`'s: the same
        processors in the same order, with the same routing mode. */
    bool hasSameBranchRoutingAs (const FxChainSnapshot& other, ParallelFxBranch branch) const noexcept;

    /** The larger lane latency when parallel, else the serial latency. */
    std::int32_t getReportedLatencySamples() const noexcept
    {
        return parallel.enabled ? (branchLatencySamples[0] > branchLatencySamples[1] ? branchLatencySamples[0] : branchLatencySamples[1])
                                : serialLatencySamples;
    }
};
} // namespace marlume::fx
