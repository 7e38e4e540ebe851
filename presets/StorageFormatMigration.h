#pragma once

#include <juce_core/juce_core.h>

namespace marlume::presets
{
class PresetManager;

/**
    Brings every user preset into storage format 2 when a preset manager is
    built: a UUID in the file, sanitised metadata, and the file at its
    canonical place (category folder of its category attribute, safe name).

    Presets of older versions (no id, or a storage format below 2), presets
    moved by hand into the wrong folder and presets the legacy copy put flat
    into the user folder are rewritten there; a file already in storage
    format 2 with an id at its place is never touched, so running this again
    changes nothing. When the place is taken by another preset the file goes
    beside it as "name--<first 8 id characters>"; when that is taken too, or
    anything fails, the file stays where it is. Nothing is reported.

    The folder walk follows links, so a file can be reached through a link
    that leads out of the user folder, and a name or category read from a
    file can be a home-folder path ("~", "~root"). Such files are left alone:
    a file is rewritten or deleted, and a new file written, only when its
    path with every link resolved lies inside the user folder with every
    link resolved, and names and categories must pass the path guard. Linked
    presets stay listed and loadable where they are.

    Two instances starting together would each give a name-only preset its
    own new id and each place a copy, so the work runs under the user
    folder's advisory lock (PresetFolderLock.h).

    Message thread, inside the manager's constructor.
*/
struct StorageFormatMigration
{
    static void run (const PresetManager& manager);

    /** How long an instance waits for another one's migration to end before
        it leaves the work to the next start. */
    static constexpr int maximumLockWaitMilliseconds = 5000;
};
} // namespace marlume::presets
