/*
 * Keeps whole-draft snapshots on two stacks that share one budget. Undo and redo are the same move
 * with the stacks swapped, and each change that adds an entry ends in trim.
 */
#include "wavetable/authoring/DraftHistory.h"

namespace marlume::wavetable::authoring
{
void DraftHistory::checkpoint (DraftSnapshot current)
{
    undoStack.push_back (std::move (current));
    redoStack.clear();
    trim();
}

std::optional<DraftSnapshot> DraftHistory::undo (DraftSnapshot current)
{
    return restore (undoStack, redoStack, std::move (current));
}

std::optional<DraftSnapshot> DraftHistory::redo (DraftSnapshot current)
{
    return restore (redoStack, undoStack, std::move (current));
}

void DraftHistory::clear()
{
    undoStack.clear();
    redoStack.clear();
}

std::optional<DraftSnapshot> DraftHistory::restore (std::vector<DraftSnapshot>& from, std::vector<DraftSnapshot>& to,
                                                    DraftSnapshot current)
{
    if (from.empty())
        return std::nullopt;

    to.push_back (std::move (current));
    auto taken = std::move (from.back());
    from.pop_back();
    // The state pushed may hold more samples than the one taken, so the limits are checked again.
    // The taken entry has already left both stacks and cannot be trimmed away.
    trim();
    return taken;
}

void DraftHistory::trim()
{
    for (;;)
    {
        std::size_t samples = 0;
        for (const auto* stack : { &undoStack, &redoStack })
            for (const auto& entry : *stack)
                samples += entry.document.samples.size();

        if (undoStack.size() + redoStack.size() <= maxEntries && samples <= maxSamples)
            return;

        // An entry that alone exceeds maxSamples is erased too, which can leave both stacks empty;
        // their totals are then zero and the loop ends.
        auto& oldest = undoStack.empty() ? redoStack : undoStack;
        oldest.erase (oldest.begin());
    }
}
} // namespace marlume::wavetable::authoring
