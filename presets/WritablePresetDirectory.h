#pragma once

#include <juce_core/juce_core.h>

namespace marlume::presets
{
/**
    Makes sure a preset folder exists and that its owner may use it.

    A missing folder is created with its parents. An existing folder whose
    owner has lost one of the read, write and execute bits (a restore from a
    backup, a copy tool that dropped the x bit) gets the three owner bits back,
    every other bit kept, but only when all of this holds: the folder is a
    real folder (not a link), it belongs to the calling user, the caller is
    not root (root must never hand a folder to itself), and no folder from it
    up to "/" is a symbolic link (a link may lead into somebody else's tree).

    The folder is opened without following links and its mode is read and
    changed through that descriptor, so the folder checked is the folder
    changed even if its path is swapped meanwhile.

    A failure reads: the system's error text, " [", the folder's full path,
    "]" (for example "Permission denied [/home/me/.config/...]"); callers
    put their own text in front. Message thread.
*/
juce::Result ensureWritablePresetDirectory (const juce::File& folder);
} // namespace marlume::presets
