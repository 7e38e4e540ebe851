#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace marlume::presets
{
/**
    Lists the files below a preset folder on disk, following symbolic links.

    Users link category folders and packs in from elsewhere, so links are
    followed; but a link can also point back up (`User/loop -> ..`) or into a
    circle of links (`a -> b -> a`). JUCE's "no cycles" walk only remembers
    the paths it entered, so `User/loop -> ..` is entered once more under a new
    path and every preset is listed twice. This walk remembers each folder it
    entered by device and inode instead: every folder is read once, whatever
    the paths leading to it, so every file is listed once and the walk ends.

    A link to "/" would still make the walk visit the whole file system, so it
    stops after `maximumEntries` folder entries (all kinds counted) and returns
    what it found so far; a preset library is far below that.

    Entries that are not folders count as files: regular files, and links that
    lead nowhere (their size and time are then 0). Names that are not valid
    UTF-8 are skipped, since no juce::File can name them.

    Message thread (any thread: no shared state).
*/
class PresetFolderWalk
{
public:
    struct Entry
    {
        juce::File file;
        juce::int64 size = 0;             // bytes
        juce::int64 modificationTime = 0; // milliseconds since the epoch
    };

    static constexpr int maximumEntries = 100000;

    /** Files below `folder` whose names end with `suffix` (case-sensitive; an
        empty suffix takes every file), in the order the folders list them.
        Empty when `folder` is not a folder. */
    static std::vector<Entry> listFiles (const juce::File& folder, const juce::String& suffix = {});
};
} // namespace marlume::presets
