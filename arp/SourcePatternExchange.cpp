/*
 * Passes snapshots through a ring whose two indices are each stored by one side only. Equal
 * indices mean empty, so one slot stays free to tell full from empty.
 */
#include "arp/SourcePatternExchange.h"

namespace marlume::arp
{
bool SourcePatternExchange::publish (const SourcePatternSnapshot& snapshot) noexcept
{
    const auto write = writeIndex.load (std::memory_order_relaxed);
    // The mask wraps 3 + 1 to 0 and needs a power-of-two slotCount.
    const auto next = (write + 1) & (slotCount - 1);

    if (next == readIndex.load (std::memory_order_acquire))
        return false;

    slots[write] = snapshot;
    writeIndex.store (next, std::memory_order_release);
    return true;
}

bool SourcePatternExchange::consumeLatest (SourcePatternSnapshot& target) noexcept
{
    const auto read = readIndex.load (std::memory_order_relaxed);
    const auto write = writeIndex.load (std::memory_order_acquire);

    if (read == write)
        return false;

    // Every pending slot would be copied in turn; only the newest survives.
    target = slots[(write + slotCount - 1) & (slotCount - 1)];
    // Stored after the copy, since it frees the slots for reuse.
    readIndex.store (write, std::memory_order_release);
    return true;
}
} // namespace marlume::arp
