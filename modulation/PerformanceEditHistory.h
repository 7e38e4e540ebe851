#pragma once

#include "modulation/PerformanceSourceSettings.h"
#include "modulation/ResponseCurveModel.h"

#include <array>
#include <optional>
#include <vector>

namespace marlume::modulation
{
/**
    The performance-source editor's own undo and redo: whole snapshots of
    the edited settings and both response curves (key, velocity), oldest
    first, at most 64 undo steps.

    The editor records a snapshot before each edit (`recordBeforeEdit`),
    and on undo or redo hands over what it shows now and takes back what
    it should show. Outside changes to the settings or the stored curves
    `clear` it. Message thread.
*/
class PerformanceEditHistory
{
public:
    static constexpr size_t maximumUndoSteps = 64;

    struct HistoryState
    {
        PerformanceSourceSettings settings;
        std::array<ResponseCurveModel, 2> curves; // key, velocity

        /** Every setting and every map value and point equal (floats with
            ==, so a NaN never matches). */
        bool operator== (const HistoryState&) const noexcept = default;
    };

    /** Opens a step: appends the snapshot unless it equals the newest one,
        drops the oldest beyond 64, and clears the redo side. True when a
        snapshot was appended. */
    bool recordBeforeEdit (const HistoryState& current);

    /** The state to show after an undo, or nothing when there is none;
        `current` moves to the redo side. */
    std::optional<HistoryState> undo (const HistoryState& current);

    /** The mirror of `undo`. */
    std::optional<HistoryState> redo (const HistoryState& current);

    void clear() noexcept;

    bool canUndo() const noexcept { return ! undoHistory.empty(); }
    bool canRedo() const noexcept { return ! redoHistory.empty(); }
    size_t getNumUndoSteps() const noexcept { return undoHistory.size(); }
    size_t getNumRedoSteps() const noexcept { return redoHistory.size(); }

private:
    std::vector<HistoryState> undoHistory;
    std::vector<HistoryState> redoHistory;
};
} // namespace marlume::modulation
