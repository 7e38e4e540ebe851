/*
 * Checks a chain and sums its latencies before it is published, and tells how far two chains
 * differ. The rack engine finalises each candidate first, then uses the whole-chain comparison to
 * avoid publishing the same chain again. When a chain is adopted, the lane comparison decides
 * which parallel lanes restart; it reads the latency sums, so both chains must have been finalised
 * or be empty.
 */
#include "fx/FxChainSnapshot.h"

#include "fx/RackEffectProcessor.h"

namespace marlume::fx
{
bool FxChainSnapshot::finaliseSerialLatency() noexcept
{
    std::int64_t serialTotal = 0;
    std::array<std::int64_t, 2> branchTotals{};
    auto valid = count <= capacity;

    for (int i = 0; valid && i < count; ++i)
    {
        const auto& entry = entries[(size_t)i];
        if (entry.processor == nullptr || entry.slotIndex > 15 || entry.lane > 1 || entry.branch > 1)
        {
            valid = false;
            break;
        }

        const auto contract = entry.processor->getLatencyContract();
        if (!contract.isAcceptable())
        {
            valid = false;
            break;
        }

        serialTotal += contract.latencySamples;
        branchTotals[entry.branch] += contract.latencySamples;
        // The 64-bit sums are tested after each addition, so a total above the limit is caught
        // before it is narrowed to the 32-bit fields below.
        valid = serialTotal <= maximumTotalLatencySamples && branchTotals[entry.branch] <= maximumTotalLatencySamples;
    }

    if (!valid)
    {
        serialLatencySamples = 0;
        branchLatencySamples = {};
        return false;
    }

    // Latencies of 100 and 50 on lane A and 30 on lane B give 180 in series and {150, 30} per
    // lane.
    serialLatencySamples = (std::int32_t)serialTotal;
    branchLatencySamples = {(std::int32_t)branchTotals[0], (std::int32_t)branchTotals[1]};
    return true;
}

bool FxChainSnapshot::hasSameChainAs (const FxChainSnapshot& other) const noexcept
{
    if (count != other.count || rackBypass != other.rackBypass || parallel.enabled != other.parallel.enabled)
        return false;

    if (parallel.enabled && !(parallel.levelA == other.parallel.levelA && parallel.levelB == other.parallel.levelB && parallel.panA == other.parallel.panA && parallel.panB == other.parallel.panB && parallel.blend == other.parallel.blend))
        return false;

    for (int i = 0; i < count && i < capacity; ++i)
    {
        const auto& a = entries[(size_t)i];
        const auto& b = other.entries[(size_t)i];
        if (a.processor != b.processor || a.generation != b.generation || a.slotIndex != b.slotIndex || a.lane != b.lane || a.parameterBankKind != b.parameterBankKind || a.bypassed != b.bypassed)
            return false;

        if (parallel.enabled && a.branch != b.branch)
            return false;
    }

    return true;
}

bool FxChainSnapshot::hasSameBranchRoutingAs (const FxChainSnapshot& other, ParallelFxBranch branch) const noexcept
{
    // Both sums count, even for one lane: a lane's aligning delay depends on the other lane's
    // latency too.
    if (parallel.enabled != other.parallel.enabled || branchLatencySamples != other.branchLatencySamples)
        return false;

    const auto wanted = static_cast<std::uint8_t> (branch);
    int j = 0;

    for (int i = 0; i < count && i < capacity; ++i)
    {
        const auto& a = entries[(size_t)i];
        if (a.branch != wanted)
            continue;

        // Steps over the other lane's entries, so a change in how the lanes interleave does not
        // count as a difference.
        while (j < other.count && j < capacity && other.entries[(size_t)j].branch != wanted)
            ++j;

        if (j >= other.count || j >= capacity)
            return false;

        const auto& b = other.entries[(size_t)j++];
        if (a.processor != b.processor || a.generation != b.generation || a.slotIndex != b.slotIndex || a.lane != b.lane)
            return false;
    }

    // An entry left over on this lane means the other chain is longer there.
    for (; j < other.count && j < capacity; ++j)
        if (other.entries[(size_t)j].branch == wanted)
            return false;

    return true;
}
} // namespace marlume::fx
