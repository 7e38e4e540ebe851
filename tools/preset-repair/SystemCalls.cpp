/*
 * Forwards the repair's system calls to glibc, one per method, and adds Linux forms that act on an
 * item already held open. Results and errno reach the caller as the call left them, except that a
 * missing ACL or unreadable lock flags count as success. The object holds no state, so the right
 * order of calls is the caller's duty.
 */
#include "tools/preset-repair/SystemCalls.h"

#include "tools/preset-repair/Descriptor.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include <fcntl.h>
#include <grp.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace marlume::repair
{
namespace
{
/** "/proc/self/fd/N": a name of the very inode that `fd` holds open. */
struct InodeName
{
    explicit InodeName (int fd) { std::snprintf (text, sizeof (text), "/proc/self/fd/%d", fd); }
    // The prefix takes 14 characters, an int with its sign at most 11 and the closing zero 1: 26
    // in all, so the name is never cut short.
    char text[32];
};

int removeRules (const char* path, const char* attribute)
{
    if (::removexattr (path, attribute) == 0 || errno == ENODATA || errno == EOPNOTSUPP)
        return 0;
    return -1;
}
} // namespace

int SystemCalls::open (const char* path, int flags)
{
    // No mode is passed on, so the flags must not ask for a new file (O_CREAT); openat takes a
    // mode for that.
    return ::open (path, flags);
}

int SystemCalls::openat (int folder, const char* name, int flags, mode_t mode)
{
    return ::openat (folder, name, flags, mode);
}

int SystemCalls::mkdirat (int folder, const char* name, mode_t mode)
{
    return ::mkdirat (folder, name, mode);
}

int SystemCalls::fstat (int fd, struct stat& status)
{
    return ::fstat (fd, &status);
}

int SystemCalls::fstatat (int folder, const char* name, struct stat& status, int flags)
{
    return ::fstatat (folder, name, &status, flags);
}

int SystemCalls::dup (int fd)
{
    return ::dup (fd);
}

// On success the stream owns fd and closedir closes it too; on failure fd still belongs to the
// caller.
DIR* SystemCalls::fdopendir (int fd)
{
    return ::fdopendir (fd);
}

// nullptr means either the end or an error; only errno, set to 0 before the call, tells them
// apart.
dirent* SystemCalls::readdir (DIR* stream)
{
    return ::readdir (stream);
}

int SystemCalls::closedir (DIR* stream)
{
    return ::closedir (stream);
}

ssize_t SystemCalls::write (int fd, const void* data, size_t size)
{
    return ::write (fd, data, size);
}

int SystemCalls::fsync (int fd)
{
    return ::fsync (fd);
}

int SystemCalls::renameat (int fromFolder, const char* from, int toFolder, const char* to)
{
    return ::renameat (fromFolder, from, toFolder, to);
}

int SystemCalls::unlinkat (int folder, const char* name, int flags)
{
    return ::unlinkat (folder, name, flags);
}

uid_t SystemCalls::getuid()
{
    return ::getuid();
}

uid_t SystemCalls::geteuid()
{
    return ::geteuid();
}

pid_t SystemCalls::getpid()
{
    return ::getpid();
}

passwd* SystemCalls::getpwuid (uid_t user)
{
    return ::getpwuid (user);
}

// Replaces the whole supplementary list with one group. This needs privilege, so it must come
// before setuid gives up root.
int SystemCalls::setgroups (gid_t onlyGroup)
{
    return ::setgroups (1, &onlyGroup);
}

int SystemCalls::setgid (gid_t group)
{
    return ::setgid (group);
}

int SystemCalls::setuid (uid_t user)
{
    return ::setuid (user);
}

std::uint32_t SystemCalls::arc4random()
{
    return ::arc4random();
}

int SystemCalls::openForMetadata (int folder, const char* name, bool isFolder)
{
    return ::openat (folder, name, O_PATH | O_NOFOLLOW | O_CLOEXEC | (isFolder ? O_DIRECTORY : 0));
}

int SystemCalls::changeOwner (int fd, uid_t user, gid_t group)
{
    return ::fchownat (fd, "", user, group, AT_EMPTY_PATH);
}

int SystemCalls::changeMode (int fd, mode_t mode)
{
    return ::chmod (InodeName (fd).text, mode);
}

int SystemCalls::removeExtendedAccessRules (int fd, bool isFolder)
{
    const InodeName inode (fd);
    if (removeRules (inode.text, "system.posix_acl_access") != 0)
        return -1;
    // Only folders carry a default ACL. If removing the access ACL failed above, this one is left
    // untouched.
    return isFolder ? removeRules (inode.text, "system.posix_acl_default") : 0;
}

int SystemCalls::readLockFlags (int fd, unsigned& flags)
{
    flags = 0;
    // O_NONBLOCK: a leased file answers at once instead of waiting for the
    // lease holder.
    const Descriptor readable (::open (InodeName (fd).text, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    // EACCES reports success with flags still 0 from above; other failures, such as /proc not
    // being mounted, return -1.
    if (readable.fd < 0)
        return errno == EACCES ? 0 : -1;

    // The kernel writes an int here, although the request macro is declared with long.
    int value = 0;
    if (::ioctl (readable.fd, FS_IOC_GETFLAGS, &value) != 0)
        return (errno == ENOTTY || errno == EOPNOTSUPP) ? 0 : -1;

    flags = static_cast<unsigned> (value);
    return 0;
}

char* SystemCalls::resolvePath (const char* path)
{
    return ::realpath (path, nullptr);
}
} // namespace marlume::repair
