#pragma once

#include "wavetable/authoring/Document.h"

#include <cstddef>
#include <optional>
#include <vector>

namespace marlume::wavetable::authoring
{
/** One entry of the wavetable editor's history: the draft, the frame it had
    selected and the name typed so far (which need not be the draft's own). */
struct DraftSnapshot
{
    Document document;
    int selectedFrame = 0;
    juce::String nameText;
};

/**
    The wavetable editor's undo and redo stacks, newest entry at the back.

    A checkpoint records the state before an edit and empties the redo stack;
    undo and redo move one entry across, pushing the state they replace onto
    the other stack. Both stacks together keep at most 16 entries and at most
    2,097,152 samples (four drafts of 256 frames of 2,048 samples): past
    either limit the oldest undo entry goes first, the oldest redo entry once
    the undo stack is empty. Only a checkpoint empties the redo stack.

    Plain value, message thread (it copies whole drafts).
*/
class DraftHistory
{
public:
    static constexpr std::size_t maxEntries = 16;
    static constexpr std::size_t maxSamples = 2097152;

    /** Records the state before an edit. */
    void checkpoint (DraftSnapshot current);

    /** The state to take over, with `current` kept for redo; nothing (and
        nothing kept) when there is nothing to undo. */
    std::optional<DraftSnapshot> undo (DraftSnapshot current);
    std::optional<DraftSnapshot> redo (DraftSnapshot current);

    bool canUndo() const noexcept { return ! undoStack.empty(); }
    bool canRedo() const noexcept { return ! redoStack.empty(); }

    const std::vector<DraftSnapshot>& getUndoStack() const noexcept { return undoStack; }
    const std::vector<DraftSnapshot>& getRedoStack() const noexcept { return redoStack; }

    void clear();

private:
    std::optional<DraftSnapshot> restore (std::vector<DraftSnapshot>& from, std::vector<DraftSnapshot>& to, DraftSnapshot current);
    void trim();

    std::vector<DraftSnapshot> undoStack, redoStack;
};
} // namespace marlume::wavetable::authoring
