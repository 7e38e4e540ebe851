/*
 * Two stacks of whole snapshots, newest at the back: undo and redo each pop one stack and push the
 * caller's current state onto the other.
 */
#include "modulation/PerformanceEditHistory.h"

namespace marlume::modulation
{
bool PerformanceEditHistory::recordBeforeEdit (const HistoryState& current)
{
    const auto appended = undoHistory.empty() || ! (undoHistory.back() == current);
    if (appended)
        undoHistory.push_back (current);

    if (undoHistory.size() > maximumUndoSteps)
        undoHistory.erase (undoHistory.begin());

    // The undone states do not follow from the new edit, so they go even when no snapshot was
    // appended.
    redoHistory.clear();
    return appended;
}

std::optional<PerformanceEditHistory::HistoryState> PerformanceEditHistory::undo (const HistoryState& current)
{
    if (undoHistory.empty())
        return std::nullopt;

    redoHistory.push_back (current);
    auto restored = std::move (undoHistory.back());
    undoHistory.pop_back();
    return restored;
}

std::optional<PerformanceEditHistory::HistoryState> PerformanceEditHistory::redo (const HistoryState& current)
{
    if (redoHistory.empty())
        return std::nullopt;

    // The limit needs no check here, since the undo that filled redoHistory freed a place in
    // undoHistory.
    undoHistory.push_back (current);
    auto restored = std::move (redoHistory.back());
    redoHistory.pop_back();
    return restored;
}

void PerformanceEditHistory::clear() noexcept
{
    undoHistory.clear();
    redoHistory.clear();
}
} // namespace marlume::modulation
