/*
 * Proves that a save works by carrying one out. verify() gives up root rights, compares the folder
 * reached by path with the one held open, and then does its file work relative to that descriptor.
 * A step that fails ends the check with an exception.
 */
#include "tools/preset-repair/AccessVerifier.h"

#include "presets/PresetFolderChain.h"
#include "tools/preset-repair/Descriptor.h"
#include "tools/preset-repair/Failure.h"
#include "tools/preset-repair/Repair.h"

#include <cerrno>
#include <stdexcept>

#include <fcntl.h>

namespace marlume::repair
{
namespace
{
constexpr int probeFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW;
// Without a terminating null, sizeof gives 7, the count write() must return.
constexpr char probeContent[]{'M', 'A', 'R', 'L', 'U', 'M', 'E'};
} // namespace

AccessVerifier::AccessVerifier (SystemCalls& calls, uid_t user, gid_t group)
    : system (calls)
    , uid (user)
    , gid (group)
{
}

// Takes the same constants in the same order as Repair::repairChain(); if the two differed,
// verify() would look for the repaired folder in the wrong place.
std::string AccessVerifier::originalFolderPath (const std::string& home)
{
    namespace names = presets::folder_chain;
    std::string path = home;
    for (const char* name : {names::applicationDataFolderInHome, names::applicationSupport, names::vendor,
                             names::product, names::presets, names::user, names::uncategorizedFolder})
        path.append ("/").append (name);
    return path;
}

void AccessVerifier::dropToUser()
{
    if (system.geteuid() != 0)
        return;

    // Once setuid() has given up root, the process may no longer change its groups, so it comes
    // last. && stops at the first failing call, whose errno check() then reads.
    check (system.setgroups (gid) == 0 && system.setgid (gid) == 0 && system.setuid (uid) == 0,
           "Verify preset access as the signed-in user");
}

void AccessVerifier::verify (const std::string& folderPath, int repairedFolder)
{
    dropToUser();

    const Descriptor reached (system.open (folderPath.c_str(), Repair::walkingFlags));
    check (reached.fd >= 0, "Verify access through the original preset path");

    struct stat repaired, found;
    check (system.fstat (repairedFolder, repaired) == 0 && system.fstat (reached.fd, found) == 0,
           "Verify the original preset folder identity");
    // The open refuses a link only in the last path component and follows one higher up. Both
    // numbers must match, since an inode number is unique only within one file system.
    if (repaired.st_dev != found.st_dev || repaired.st_ino != found.st_ino)
        throw std::runtime_error ("The preset folder changed during repair; save again");

    const std::string probeName = ".marlume-access-" + std::to_string (system.getpid()) + "-" + std::to_string (system.arc4random());
    const std::string replacementName = probeName + "-replace";

    const Descriptor probe (system.openat (repairedFolder, probeName.c_str(), probeFlags, 0600));
    check (probe.fd >= 0, "Verify creating a preset in the original folder");

    bool replacementCreated = false;
    try
    {
        const ssize_t written = system.write (probe.fd, probeContent, sizeof (probeContent));
        // A short write reports no error of its own: call it an I/O error
        // rather than print a stale errno.
        if (written >= 0 && written != static_cast<ssize_t> (sizeof (probeContent)))
            errno = EIO;
        check (written == static_cast<ssize_t> (sizeof (probeContent)) && system.fsync (probe.fd) == 0,
               "Verify writing a preset");

        Descriptor replacement (system.openat (repairedFolder, replacementName.c_str(), probeFlags, 0600));
        check (replacement.fd >= 0, "Verify temporary preset creation");
        // Set only after the open succeeded, so the handler never removes another process's file
        // of this name.
        replacementCreated = true;

        check (system.renameat (repairedFolder, replacementName.c_str(), repairedFolder, probeName.c_str()) == 0,
               "Verify atomic preset replacement");
    }
    catch (...)
    {
        system.unlinkat (repairedFolder, probeName.c_str(), 0);
        if (replacementCreated)
            system.unlinkat (repairedFolder, replacementName.c_str(), 0);
        throw;
    }

    // After the rename this name belongs to the second file and the first has none, so one removal
    // is enough.
    check (system.unlinkat (repairedFolder, probeName.c_str(), 0) == 0, "Verify temporary preset cleanup");
}
} // namespace marlume::repair
