#pragma once

#include "tools/preset-repair/SystemCalls.h"

#include <string>

namespace marlume::repair
{
/**
    Proves, after the repair, that the user can save presets in the repaired
    folder.

    As that user (a run as root drops to the user for good first), it opens
    "User/Uncategorized" again by its ordinary path, makes sure that this is
    the very folder the walk repaired (not one a link now leads to), and does
    there what a preset save does: create a file exclusively, write and flush
    it, create a second file and rename it over the first, delete the result.
    The probe is ".marlume-access-<pid>-<random>", the second file the same
    name with "-replace"; neither survives the check, whether it passes or
    fails before the rename is done.
*/
class AccessVerifier
{
public:
    AccessVerifier (SystemCalls& system, uid_t user, gid_t group);

    /** The path by which the preset manager reaches the folder, from `home`. */
    static std::string originalFolderPath (const std::string& home);

    /** Runs the check on `repairedFolder`, the walking descriptor of
        "User/Uncategorized", reached again through `folderPath`. Throws
        Failure or a fixed-text std::runtime_error when access is not proven. */
    void verify (const std::string& folderPath, int repairedFolder);

private:
    void dropToUser();

    SystemCalls& system;
    const uid_t uid;
    const gid_t gid;
};
} // namespace marlume::repair
