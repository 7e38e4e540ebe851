/*
 * Repairs the preset tree from the top down, holding each folder open while its contents are
 * handled. repairChain() opens the fixed folders and starts descendants(), which opens each
 * subfolder with openDirectory() and calls itself on it; metadata() makes the changes on an opened
 * item. repairChain() has to come first, because it records the home folder's device number that
 * the other steps compare with. All levels add to one entry count.
 */
#include "tools/preset-repair/Repair.h"

#include "presets/PresetFolderChain.h"
#include "tools/preset-repair/Failure.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string_view>

#include <linux/fs.h>

namespace marlume::repair
{
namespace names = presets::folder_chain;

namespace
{
/** Folders below "User" that are walked; one level deeper ends the run. */
constexpr unsigned depthLimit = 17;

/** Entries the whole walk may see, whatever their kind. */
constexpr std::uint32_t entryLimit = 100000;

/** The flags only CAP_LINUX_IMMUTABLE may change: the system's lock. */
constexpr unsigned lockFlags = FS_IMMUTABLE_FL | FS_APPEND_FL;

// The comparison is case-sensitive, and a name that is nothing but the extension also counts.
bool isPresetFile (std::string_view name)
{
    const std::string_view extension = names::presetFileExtension;
    return name == names::categoryRegistryFile || name == names::packFavoritesFile || name.ends_with (extension);
}

/** A directory stream on a copy of a folder's descriptor, closed on unwinding. */
class FolderStream
{
public:
    FolderStream (SystemCalls& calls, int folder)
        : system (calls)
    {
        // closedir() also closes the descriptor under the stream, so the stream gets a copy and
        // the caller keeps its own.
        const int copy = system.dup (folder);
        check (copy >= 0, "Read preset folder");
        stream = system.fdopendir (copy);
        if (stream == nullptr)
        {
            // close() may change errno, so the value is saved first. The destructor does not run
            // when the constructor throws, so the copy is closed here.
            const int error = errno;
            ::close (copy);
            throw Failure ("Read preset folder", error);
        }
    }

    ~FolderStream() { system.closedir (stream); }

    FolderStream (const FolderStream&) = delete;
    FolderStream& operator= (const FolderStream&) = delete;

    DIR* get() const noexcept { return stream; }

private:
    SystemCalls& system;
    DIR* stream = nullptr;
};
} // namespace

Repair::Repair (SystemCalls& calls, uid_t user, gid_t group)
    : system (calls)
    , uid (user)
    , gid (group)
{
}

Descriptor Repair::repairChain (const std::string& home)
{
    Descriptor homeFolder (system.open (home.c_str(), walkingFlags));
    check (homeFolder.fd >= 0, "Open the user's existing preset location");

    struct stat status;
    check (system.fstat (homeFolder.fd, status) == 0, "Inspect user folder");
    // Checked before anything is created or changed, so a wrong home folder ends the run with the
    // tree untouched.
    if (status.st_uid != uid)
        throw std::runtime_error ("Unexpected user folder owner");
    device = status.st_dev;
    chain.push_back (std::move (homeFolder));

    // The maker's folders belong to the system's layout: they must exist and
    // stay as they are.
    for (const char* name : {names::applicationDataFolderInHome, names::applicationSupport, names::vendor})
    {
        Descriptor next (system.openat (chain.back().fd, name, walkingFlags, 0));
        check (next.fd >= 0, "Open preset folder");
        chain.push_back (std::move (next));
    }

    for (const char* name : {names::product, names::presets, names::user})
        chain.push_back (openDirectory (chain.back().fd, name, true));

    descendants (chain.back().fd, 0);
    return openDirectory (chain.back().fd, names::uncategorizedFolder, true);
}

Descriptor Repair::openDirectory (int parent, const char* name, bool create)
{
    if (create)
    {
        check (system.mkdirat (parent, name, 0700) == 0 || errno == EEXIST, "Create preset folder");
        const Descriptor folder (system.openForMetadata (parent, name, true));
        check (folder.fd >= 0, "Open preset folder without following links");
        metadata (folder.fd, true);
    }

    // Reading a folder needs read permission, which metadata() may first have to restore, so this
    // open comes last.
    Descriptor walking (system.openat (parent, name, walkingFlags, 0));
    check (walking.fd >= 0, "Open preset folder");
    return walking;
}

void Repair::descendants (int folder, unsigned depth)
{
    // Depth 0 is "User", so 16 is the deepest level read. A folder at level 17 has already been
    // through openDirectory(), and so been repaired, when this throws.
    if (depth >= depthLimit)
        throw std::runtime_error ("Preset folder nesting exceeds the repair limit");

    const FolderStream stream (system, folder);
    // readdir() returns null both at the end and on an error, and leaves errno alone at the end.
    // Only with errno at 0 before each call can the check after the loop tell the two apart.
    errno = 0;
    while (const dirent* entry = system.readdir (stream.get()))
    {
        const char* name = entry->d_name;
        if (std::strcmp (name, ".") != 0 && std::strcmp (name, "..") != 0)
        {
            if (++entryCount > entryLimit)
                throw std::runtime_error ("Preset folder exceeds the repair limit");

            struct stat status;
            check (system.fstatat (folder, name, status, AT_SYMLINK_NOFOLLOW) == 0, "Inspect preset folder entry");
            if (status.st_dev != device)
                throw std::runtime_error ("Refusing a mounted preset subfolder");

            if (S_ISDIR (status.st_mode))
            {
                const Descriptor child = openDirectory (folder, name, true);
                descendants (child.fd, depth + 1);
            }
            else if (S_ISREG (status.st_mode) && isPresetFile (name))
            {
                const Descriptor file (system.openForMetadata (folder, name, false));
                check (file.fd >= 0, "Open existing preset without following links");
                metadata (file.fd, false);
            }
            // Symbolic links, other files, pipes, sockets and devices stay
            // as they are.
        }
        errno = 0;
    }
    check (errno == 0, "Read preset folder entries");
}

void Repair::metadata (int fd, bool isFolder)
{
    struct stat status;
    // Looks at the opened item itself, since the name may have passed to something else after
    // descendants() inspected it.
    check (system.fstat (fd, status) == 0, "Inspect preset access");
    if (status.st_dev != device)
        throw std::runtime_error ("Refusing an unexpected filesystem entry");

    // The metadata open does not fail on a symbolic link (see SystemCalls):
    // this type check is what refuses one that replaced the entry.
    if (isFolder ? !S_ISDIR (status.st_mode) : !S_ISREG (status.st_mode))
        throw std::runtime_error ("Refusing an unexpected filesystem entry");

    // Returns without an error, so one such file does not keep the rest of the tree from being
    // repaired.
    if (!isFolder && status.st_nlink != 1)
        return;

    unsigned flags = 0;
    check (system.readLockFlags (fd, flags) == 0, "Inspect preset access");
    if ((flags & lockFlags) != 0)
    {
        if (isFolder)
            throw std::runtime_error ("A system-locked preset folder cannot be repaired");
        return;
    }

    // Giving an item to another owner takes root rights, so the call is made only when an id
    // differs. A user's run over items that already have the right ids does without it.
    if (status.st_uid != uid || status.st_gid != gid)
        check (system.changeOwner (fd, uid, gid) == 0, "Restore preset folder ownership");

    check (system.removeExtendedAccessRules (fd, isFolder) == 0, "Restore private preset access rules");
    // Set last, so the mode ends as exactly 0700 or 0600 whatever the steps before did to the
    // permission bits.
    check (system.changeMode (fd, isFolder ? 0700 : 0600) == 0, "Restore private preset permissions");
}
} // namespace marlume::repair
