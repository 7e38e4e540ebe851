#pragma once

#include "tools/preset-repair/Descriptor.h"
#include "tools/preset-repair/SystemCalls.h"

#include <cstdint>
#include <string>
#include <vector>

#include <fcntl.h>

namespace marlume::repair
{
/**
    Walks from the home folder to the user preset folder and repairs the
    metadata of the product's preset tree.

    The chain is home / ".config" / "Application Support" / "brasswillow",
    which must exist and are never created or changed, then "MARLUME",
    "Presets" and "User", created when missing and repaired. Below "User" every
    folder and every preset file ("*.marlumepreset", "Categories.xml",
    "Favorites.xml") gets the user as owner, the user's primary group, no
    ACL and mode 0700 or 0600. Last comes "User/Uncategorized", the preset
    manager's default folder, whose walking descriptor the access check
    writes into.

    Everything the tree holds is the user's to shape, and this may run as
    root, so the walk trusts no name in it: every item is opened relative to
    its already opened parent and never through a symbolic link; links are
    skipped, not followed; an entry on another file system ends the run; a
    preset file with a second hard link, or a locked one, is left untouched
    (a hard link could name a file outside the tree); a locked folder ends
    the run. Depth (16 levels below "User") and entries (100,000 in the whole
    walk) are bounded, so no tree can make the walk run away. Nothing is
    rolled back after a failure: what was repaired stays repaired.

    One thread; the walk holds two descriptors per open level (the folder
    and its directory stream's copy) plus the chain's, and builds no list of
    entries.
*/
class Repair
{
public:
    /** open() flags of a folder that is walked through: read-only, a folder,
        the last component not followed. */
    static constexpr int walkingFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

    Repair (SystemCalls& system, uid_t user, gid_t group);

    /** Opens the chain from `home`, repairs the "User" tree and returns the
        walking descriptor of "User/Uncategorized". The chain's descriptors
        stay open as long as this object. */
    Descriptor repairChain (const std::string& home);

    /** Creates the folder `name` in `parent` when `create` is set and it is
        missing, repairs its metadata, and returns a new walking descriptor. */
    Descriptor openDirectory (int parent, const char* name, bool create);

    /** Walks the tree below `folder` and repairs it; `depth` is 0 for "User". */
    void descendants (int folder, unsigned depth);

    /** Repairs the owner, ACL and mode of the opened folder or file `fd`. */
    void metadata (int fd, bool isFolder);

private:
    SystemCalls& system;
    const uid_t uid;
    const gid_t gid;
    dev_t device = 0;
    std::uint32_t entryCount = 0;
    std::vector<Descriptor> chain;
};
} // namespace marlume::repair
