#pragma once

#include <juce_core/juce_core.h>

namespace marlume::presets
{
/**
    An advisory lock on a preset folder, held for the object's lifetime.

    Work that rewrites a whole folder (the storage-format migration every
    preset manager runs when it is built) must not run twice at once on the
    same files: two plug-in instances starting together, in one host or in
    two, would each give a name-only preset its own new id and each place a
    copy. The lock is `flock` on the folder itself, so no lock file is ever
    added to the folder; it belongs to the open folder, so two objects of one
    process exclude each other as two processes do, and it ends with the
    process if that dies holding it.

    Waiting is bounded: a second instance waits for the first one's work to
    end, but never hangs on a folder somebody else keeps locked. Where the
    file system cannot lock at all, the work proceeds unlocked, as it would
    without this object.

    Message thread (any thread; no shared state).
*/
class PresetFolderLock
{
public:
    enum class State
    {
        held,        // this object holds the lock
        unsupported, // the folder could not be opened or locked: proceed unlocked
        timedOut     // another holder kept it for the whole wait: skip the work
    };

    PresetFolderLock (const juce::File& folder, juce::RelativeTime maximumWait);
    ~PresetFolderLock();

    State getState() const noexcept { return state; }

    /** True unless another holder kept the lock for the whole wait. */
    bool mayProceed() const noexcept { return state != State::timedOut; }

    PresetFolderLock (const PresetFolderLock&) = delete;
    PresetFolderLock& operator= (const PresetFolderLock&) = delete;

private:
    int descriptor = -1;
    State state = State::unsupported;
};
} // namespace marlume::presets
