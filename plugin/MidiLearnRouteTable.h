#pragma once

#include <array>
#include <atomic>
#include <cstdint>

namespace marlume::product
{
/**
    The table the audio thread looks up for every controller message: for each
    channel row and controller number, the manifest index of the learnable
    target it drives, or -1.

    Row 0 answers any channel, rows 1 to 16 one MIDI channel each; columns are
    controller numbers 0 to 127. Every cell is a 32-bit atomic written whole
    (relaxed order: a cell is an independent value, and whichever thread reads
    it sees either the old or the new index, never a torn one). The audio
    thread writes cells when it learns a binding; the message thread rebuilds
    the whole table from its list of bindings. A learn and a concurrent
    rebuild may overwrite each other's cell; the message thread's next
    rebuild, after it has taken the learned binding into its list, settles it.

    Every function is lock-free and allocation-free and may run on either
    thread; arguments out of range are ignored (writes) or read as -1.
*/
class MidiLearnRouteTable
{
public:
    static constexpr int numRows = 17;
    static constexpr int numControllers = 128;
    static constexpr int anyChannelRow = 0;
    static constexpr std::int32_t noRoute = -1;

    struct Location
    {
        int row = -1;
        int controller = -1;
    };

    MidiLearnRouteTable() noexcept { clear(); }

    MidiLearnRouteTable (const MidiLearnRouteTable&) = delete;
    MidiLearnRouteTable& operator= (const MidiLearnRouteTable&) = delete;

    static constexpr bool isValidCell (int row, int controller) noexcept
    {
        return row >= 0 && row < numRows && controller >= 0 && controller < numControllers;
    }

    std::int32_t get (int row, int controller) const noexcept
    {
        return isValidCell (row, controller) ? cells[(size_t) row][(size_t) controller].load (std::memory_order_relaxed)
                                             : noRoute;
    }

    void set (int row, int controller, std::int32_t index) noexcept
    {
        if (isValidCell (row, controller))
            cells[(size_t) row][(size_t) controller].store (index, std::memory_order_relaxed);
    }

    /** Every cell back to -1. */
    void clear() noexcept
    {
        for (auto& row : cells)
            for (auto& cell : row)
                cell.store (noRoute, std::memory_order_relaxed);
    }

    /** Every cell holding the index back to -1; a negative index changes nothing. */
    void removeIndex (std::int32_t index) noexcept
    {
        if (index < 0)
            return;

        for (auto& row : cells)
            for (auto& cell : row)
                if (cell.load (std::memory_order_relaxed) == index)
                    cell.store (noRoute, std::memory_order_relaxed);
    }

    /** The first cell holding the index, scanning row 0 first, then rows 1 to 16,
        each from controller 0 up; {-1, -1} when none does or the index is negative. */
    Location find (std::int32_t index) const noexcept
    {
        if (index >= 0)
            for (int row = 0; row < numRows; ++row)
                for (int controller = 0; controller < numControllers; ++controller)
                    if (get (row, controller) == index)
                        return { row, controller };

        return {};
    }

private:
    std::array<std::array<std::atomic<std::int32_t>, numControllers>, numRows> cells;
};
} // namespace marlume::product
