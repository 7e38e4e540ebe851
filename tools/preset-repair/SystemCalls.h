#pragma once

#include <cstdint>

#include <dirent.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/types.h>

namespace marlume::repair
{
/**
    Every system call the repair makes, behind one object.

    Most are glibc's calls as they are. Six stand in for calls that the
    tool's design takes from macOS and that Linux lacks or spells otherwise;
    each is one function here, so the walk reads the same on both systems:

    - openForMetadata (open with O_EVTONLY): O_PATH | O_NOFOLLOW | O_CLOEXEC,
      plus O_DIRECTORY for a folder. Like O_EVTONLY it needs no read
      permission on the item. Unlike it, O_PATH | O_NOFOLLOW opens a symbolic
      link itself instead of failing: callers check the type of what they got.
    - changeOwner (fchown): fchownat on the descriptor with AT_EMPTY_PATH,
      which accepts an O_PATH descriptor.
    - changeMode (fchmod, which refuses O_PATH descriptors): chmod of
      /proc/self/fd/N, which names the opened inode, not a path that could
      have been swapped since.
    - removeExtendedAccessRules (acl_set_fd_np with an empty list): removes
      the POSIX access ACL (and a folder's default ACL) through
      /proc/self/fd/N. No ACL, or a file system without them, is nothing to
      remove.
    - readLockFlags (st_flags): FS_IOC_GETFLAGS on a read-only reopen of
      /proc/self/fd/N, for files and folders only. Linux has the immutable and
      append-only flags, which only CAP_LINUX_IMMUTABLE may change, and no
      flags a user may clear: they play macOS's system lock flags. Flags that
      cannot be read (no read permission, a file system without them) read as
      none.
    - resolvePath (realpath into a fixed buffer): realpath allocating its
      result, since a Linux path may be longer than any small buffer.

    The calls are virtual so that tests can fail or reroute single ones in a
    child process; the program itself uses this class as it is.
*/
class SystemCalls
{
public:
    virtual ~SystemCalls() = default;

    // glibc as it is
    virtual int open (const char* path, int flags);
    virtual int openat (int folder, const char* name, int flags, mode_t mode);
    virtual int mkdirat (int folder, const char* name, mode_t mode);
    virtual int fstat (int fd, struct stat& status);
    virtual int fstatat (int folder, const char* name, struct stat& status, int flags);
    virtual int dup (int fd);
    virtual DIR* fdopendir (int fd);
    virtual dirent* readdir (DIR* stream);
    virtual int closedir (DIR* stream);
    virtual ssize_t write (int fd, const void* data, size_t size);
    virtual int fsync (int fd);
    virtual int renameat (int fromFolder, const char* from, int toFolder, const char* to);
    virtual int unlinkat (int folder, const char* name, int flags);
    virtual uid_t getuid();
    virtual uid_t geteuid();
    virtual pid_t getpid();
    virtual passwd* getpwuid (uid_t user);
    virtual int setgroups (gid_t onlyGroup);
    virtual int setgid (gid_t group);
    virtual int setuid (uid_t user);
    virtual std::uint32_t arc4random();

    // Linux stand-ins for the macOS calls (see above)
    virtual int openForMetadata (int folder, const char* name, bool isFolder);
    virtual int changeOwner (int fd, uid_t user, gid_t group);
    virtual int changeMode (int fd, mode_t mode);
    virtual int removeExtendedAccessRules (int fd, bool isFolder);
    virtual int readLockFlags (int fd, unsigned& flags);
    /** The resolved path, allocated with malloc (the caller frees it), or
        nullptr with errno set. */
    virtual char* resolvePath (const char* path);
};
} // namespace marlume::repair
