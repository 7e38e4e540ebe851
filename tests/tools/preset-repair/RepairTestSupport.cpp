/*
 * Sets up a scratch home folder under /tmp and, when the tests run as root, a temporary user
 * account, then runs the repair code in forked children and hands back what they print and how
 * they end. RepairEnvironment prepares the account, the folders and a copy of the tool once per
 * process, while RepairTreeTest empties and rebuilds the home around each test. runTool and
 * runWithCalls both go through runChild and drop to the test user inside the child, so the parent
 * keeps its rights for inspection and cleanup. Setup calls checked by require turn a failure into
 * an exception with the errno text.
 */
#include "RepairTestSupport.h"

#include "tools/preset-repair/RepairTool.h"

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/fs.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace marlume::repair::test
{
namespace
{
constexpr const char* fixturePrefix = "/tmp/marlume-repair-test-";
constexpr const char* userNamePrefix = "marlume-rt-";
constexpr const char* userComment = "MARLUME repair test process ";
constexpr uid_t firstTestUser = 61000;
constexpr auto childTimeLimit = std::chrono::seconds (20);

// The default argument reads errno at the call itself, before building the message can overwrite
// it.
[[noreturn]] void fail (const std::string& what, int error = errno)
{
    throw std::runtime_error (what + ": " + std::strerror (error));
}

void require (bool succeeded, const std::string& what)
{
    if (!succeeded)
        fail (what);
}

/** Forks; the child has its standard output and error on pipes and runs
    `child`, which must end the process. The parent collects both streams
    and the status, killing the child after the time limit. */
RunResult runChild (const std::function<void()>& child)
{
    int out[2], err[2];
    // Close-on-exec keeps the original pipe ends out of an executed program. The copies dup2 makes
    // on the standard streams do not inherit the flag, so they stay open.
    require (::pipe2 (out, O_CLOEXEC) == 0 && ::pipe2 (err, O_CLOEXEC) == 0, "pipe");
    // Text still buffered at the fork would exist in both processes, and a child that flushes its
    // streams would send the parent's text into the pipe as its own output.
    std::fflush (stdout);
    std::fflush (stderr);

    const pid_t pid = ::fork();
    require (pid >= 0, "fork");
    if (pid == 0)
    {
        ::dup2 (out[1], STDOUT_FILENO);
        ::dup2 (err[1], STDERR_FILENO);
        // A callable that returns, as after a failed execve, falls through to exit code 127. _exit
        // skips the exit handlers and static destructors copied from the parent.
        child();
        ::_exit (127);
    }

    ::close (out[1]);
    ::close (err[1]);

    RunResult result;
    pollfd streams[2]{{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* texts[2]{&result.out, &result.err};
    // One fixed point in time for the whole run, so a child that keeps printing cannot extend its
    // limit.
    const auto deadline = std::chrono::steady_clock::now() + childTimeLimit;
    bool killed = false;

    // Counts the streams not yet at end of file. That end arrives only after every write end is
    // closed, which is why the parent closes its own two above.
    for (int open = 2; open > 0;)
    {
        // Worked out anew each round: output after 5 s leaves about 15000 ms for the next poll.
        // Less than one whole millisecond rounds down to 0 and counts as expired.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
        {
            ::kill (pid, SIGKILL);
            killed = true;
            break;
        }
        if (::poll (streams, 2, static_cast<int> (left.count())) < 0 && errno != EINTR)
            break;

        for (int i = 0; i < 2; ++i)
        {
            // Tests for any event rather than POLLIN, because a closed pipe may report just
            // POLLHUP and still has to be read to see its end.
            if (streams[i].fd < 0 || streams[i].revents == 0)
                continue;
            char buffer[4096];
            const ssize_t got = ::read (streams[i].fd, buffer, sizeof (buffer));
            if (got > 0)
                texts[i]->append (buffer, static_cast<size_t> (got));
            else if (got == 0 || errno != EINTR)
            {
                ::close (streams[i].fd);
                // poll ignores negative descriptors and clears their revents, so a finished stream
                // can keep its slot and its index into texts.
                streams[i].fd = -1;
                --open;
            }
        }
    }
    // Streams are still open here when the loop ended early, by the time limit or a poll error.
    for (auto& stream : streams)
        if (stream.fd >= 0)
            ::close (stream.fd);

    int status = 0;
    while (::waitpid (pid, &status, 0) < 0 && errno == EINTR)
    {
    }
    // Folds both endings into one number: exit code 77 stays 77, and a child ended by SIGKILL
    // gives -9.
    result.status = WIFEXITED (status) ? WEXITSTATUS (status) : -WTERMSIG (status);
    // The marker sets the time limit apart from a SIGKILL that came from elsewhere, since both
    // give -9.
    if (killed)
        result.err += "[killed after the time limit]";
    return result;
}

/** In a child: become the test user for good, as the launcher's first run is. */
void becomeUser (const RepairEnvironment& env)
{
    // Without root the process already is the test user, and the calls below would be refused.
    if (::geteuid() != 0)
        return;
    const gid_t group = env.gid;
    // The order matters: once setuid has given up root, the process may no longer change its
    // groups. setgroups replaces root's supplementary groups, and setuid called as root also sets
    // the saved id, so there is no way back.
    if (::setgroups (1, &group) != 0 || ::setgid (env.gid) != 0 || ::setuid (env.uid) != 0)
    {
        std::fprintf (stderr, "test could not drop to the user: %s\n", std::strerror (errno));
        ::_exit (126);
    }
}

// Builds the null-terminated array that execve expects. It holds pointers into the caller's
// strings, so `program` and `arguments` must outlive it and stay unchanged.
std::vector<char*> argumentVector (const std::string& program, const std::vector<std::string>& arguments)
{
    std::vector<char*> vector{const_cast<char*> (program.c_str())};
    for (const auto& argument : arguments)
        vector.push_back (const_cast<char*> (argument.c_str()));
    vector.push_back (nullptr);
    return vector;
}

std::string systemProgram (const char* name)
{
    // The first folder holding an executable of that name wins; the sbin folders are named
    // outright because the PATH of the test process may lack them.
    for (const char* folder : {"/usr/sbin/", "/sbin/", "/usr/bin/", "/bin/"})
        if (::access ((std::string (folder) + name).c_str(), X_OK) == 0)
            return std::string (folder) + name;
    throw std::runtime_error (std::string ("no ") + name + " on this system");
}

/** Runs a system administration program as root, without a shell. */
RunResult administer (const std::vector<std::string>& command)
{
    // The first element names the program and the rest are its arguments, so `command` must not be
    // empty.
    const std::string program = systemProgram (command.front().c_str());
    const std::vector<std::string> arguments (command.begin() + 1, command.end());
    auto vector = argumentVector (program, arguments);
    const auto child = [&]
    {
        // A fixed PATH replaces the caller's environment. If execve fails, the lambda returns and
        // runChild reports status 127.
        char* const environment[]{const_cast<char*> ("PATH=/usr/sbin:/usr/bin:/sbin:/bin"), nullptr};
        ::execve (program.c_str(), vector.data(), environment);
    };
    return runChild (child);
}

// Takes the immutable and append-only flags off an entry, since the kernel refuses to delete a
// file that has them or to remove entries from such a folder. Failures are passed over here and
// show up when the removal itself fails.
void clearLockFlags (int folder, const char* name)
{
    // O_NONBLOCK keeps the open from waiting should the name be a FIFO, and O_NOFOLLOW makes it
    // fail on a link.
    const int fd = ::openat (folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return;
    int flags = 0;
    if (::ioctl (fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & (FS_IMMUTABLE_FL | FS_APPEND_FL)) != 0)
    {
        // Clears just these two bits and writes the other flags back as they were read.
        flags &= ~(FS_IMMUTABLE_FL | FS_APPEND_FL);
        ::ioctl (fd, FS_IOC_SETFLAGS, &flags);
    }
    ::close (fd);
}

// Empties a folder depth first, working from open descriptors and single names, so a link inside
// the tree is removed as an entry and its target is left alone.
void removeEntries (int folder)
{
    // closedir also closes the descriptor it was given; the duplicate leaves `folder` usable for
    // the calls below.
    const int copy = ::dup (folder);
    require (copy >= 0, "dup");
    DIR* stream = ::fdopendir (copy);
    require (stream != nullptr, "fdopendir");

    // Names are gathered before anything is removed, because readdir gives no firm promise about
    // entries that change while the folder is being read.
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir (stream))
        if (std::strcmp (entry->d_name, ".") != 0 && std::strcmp (entry->d_name, "..") != 0)
            names.emplace_back (entry->d_name);
    ::closedir (stream);

    for (const auto& name : names)
    {
        struct stat status;
        if (::fstatat (folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        // Links and FIFOs are not opened at all; they go straight to unlinkat.
        if (S_ISDIR (status.st_mode) || S_ISREG (status.st_mode))
            clearLockFlags (folder, name.c_str());
        if (S_ISDIR (status.st_mode))
        {
            ::fchmodat (folder, name.c_str(), 0700, 0);
            // The chmod just above makes this possible for a folder of mode 0, such as the
            // "Locked" one in the tree tests, when the tests do not run as root.
            const int child = ::openat (folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            require (child >= 0, "open " + name + " to remove it");
            removeEntries (child);
            ::close (child);
            require (::unlinkat (folder, name.c_str(), AT_REMOVEDIR) == 0, "remove folder " + name);
        }
        else
        {
            require (::unlinkat (folder, name.c_str(), 0) == 0, "remove " + name);
        }
    }
}
} // namespace

// --- Environment -----------------------------------------------------------------

RepairEnvironment& RepairEnvironment::get()
{
    // The lambda runs on the first call only, so the environment is registered once however often
    // get() is used. A second registration would make gtest set up and tear down twice.
    static RepairEnvironment* const environment = []
    {
        auto* created = new RepairEnvironment;
        ::testing::AddGlobalTestEnvironment (created); // gtest owns it from here
        return created;
    }();
    return *environment;
}

// Stale users go first so that their ids are free again for createUser. The home path is fixed
// before the account is made, since useradd records it, but the folder comes after, since it needs
// the new ids as its owner.
void RepairEnvironment::SetUp()
{
    root = ::geteuid() == 0;
    if (root)
        deleteStaleUsers();

    std::string pattern = std::string (fixturePrefix) + "XXXXXX";
    require (::mkdtemp (pattern.data()) != nullptr, "mkdtemp");
    top = pattern;
    // mkdtemp creates the folder with mode 0700; the test user must be able to pass through it to
    // reach its home and the tool.
    require (::chmod (top.c_str(), 0755) == 0, "chmod fixture");
    home = top + "/home";
    tool = top + "/tool/MARLUME-Preset-Repair";

    if (root)
        createUser();
    else
    {
        uid = ::getuid();
        gid = ::getgid();
    }

    makeFolder (home, 0700, uid, gid);
    makeFolder (top + "/tool", 0755, ::geteuid(), ::getegid());

    std::ifstream source (MARLUME_REPAIR_TOOL, std::ios::binary);
    require (source.good(), std::string ("read ") + MARLUME_REPAIR_TOOL);
    const std::string bytes ((std::istreambuf_iterator<char> (source)), std::istreambuf_iterator<char>());
    std::ofstream copy (tool, std::ios::binary);
    copy.write (bytes.data(), static_cast<std::streamsize> (bytes.size()));
    // Closing first brings any late write error into the check below. It also matters for running
    // the copy: Linux refuses to execute a file that is open for writing.
    copy.close();
    require (copy.good() && ::chmod (tool.c_str(), 0755) == 0, "copy the tool into the fixture");
}

void RepairEnvironment::TearDown()
{
    // `top` is still empty when SetUp failed before mkdtemp, and `userCreated` is false unless
    // useradd succeeded, so a partial setup is undone as far as it got.
    if (!top.empty())
        removeTree (top);
    if (userCreated)
        deleteUser();
}

void RepairEnvironment::createUser()
{
    // Another process can take the id between the lookup and useradd, so the search starts over up
    // to five times before the error is thrown.
    for (int attempt = 0; attempt < 5 && !userCreated; ++attempt)
    {
        uid_t candidate = firstTestUser;
        // The id must be free both as a user and as a group. With 61000 taken by a user and 61001
        // by a group, the candidate becomes 61002 and the name marlume-rt-61002.
        while (::getpwuid (candidate) != nullptr || ::getgrgid (candidate) != nullptr)
            ++candidate;

        userName = userNamePrefix + std::to_string (candidate);
        // The comment field ends in this process's id, which deleteStaleUsers reads back to tell
        // whether the run that made the account still exists.
        const auto result = administer ({"useradd", "--uid", std::to_string (candidate), "--user-group",
                                         "--no-create-home", "--home-dir", home, "--shell", "/usr/sbin/nologin",
                                         "--comment", userComment + std::to_string (::getpid()), userName});
        const passwd* entry = ::getpwnam (userName.c_str());
        if (result.status == 0 && entry != nullptr)
        {
            userCreated = true;
            // Both ids come from the finished account, because the group could have been given a
            // different number from the user.
            uid = entry->pw_uid;
            gid = entry->pw_gid;
        }
        else if (attempt == 4)
            throw std::runtime_error ("useradd failed: " + result.err);
    }
}

void RepairEnvironment::deleteUser()
{
    const auto result = administer ({"userdel", userName});
    // Reported but not thrown, so the group is still handled below.
    if (result.status != 0)
        std::fprintf (stderr, "userdel %s failed: %s\n", userName.c_str(), result.err.c_str());
    // userdel may already have removed the user's own group, depending on the system's settings.
    if (::getgrnam (userName.c_str()) != nullptr)
        administer ({"groupdel", userName});
    userCreated = false;
}

void RepairEnvironment::deleteStaleUsers()
{
    struct Stale
    {
        std::string name, home;
    };
    // The accounts are collected first and deleted after endpwent, since userdel rewrites the very
    // database being walked. The strings are copied because getpwent may reuse its storage on the
    // next call.
    std::vector<Stale> stale;

    ::setpwent();
    while (const passwd* entry = ::getpwent())
    {
        const std::string_view name = entry->pw_name;
        const std::string_view comment = entry->pw_gecos != nullptr ? entry->pw_gecos : "";
        // Name and comment must both match before an account is considered for deletion.
        if (!name.starts_with (userNamePrefix) || !comment.starts_with (userComment))
            continue;
        const auto digits = comment.substr (std::strlen (userComment));
        pid_t owner = 0;
        // A comment ending in 4711 gives owner 4711; one with no number after the text leaves the
        // account alone.
        if (std::from_chars (digits.data(), digits.data() + digits.size(), owner).ec != std::errc())
            continue;
        // Signal 0 sends nothing and just tests for the process. ESRCH means it is gone, while
        // EPERM would mean it exists under another user.
        if (::kill (owner, 0) != 0 && errno == ESRCH)
            stale.push_back ({std::string (name), entry->pw_dir != nullptr ? entry->pw_dir : ""});
    }
    ::endpwent();

    for (const auto& user : stale)
    {
        const auto slash = user.home.rfind ('/');
        // Cuts the last part off the home path: "/tmp/marlume-repair-test-Ab12Cd/home" gives
        // "/tmp/marlume-repair-test-Ab12Cd". A home without a slash gives an empty string, which
        // fails the prefix test, so no folder is removed.
        const std::string fixture = slash == std::string::npos ? "" : user.home.substr (0, slash);
        if (fixture.starts_with (fixturePrefix) && fixture.find ('/', 1) == std::strlen ("/tmp"))
            removeTree (fixture);
        administer ({"userdel", user.name});
        if (::getgrnam (user.name.c_str()) != nullptr)
            administer ({"groupdel", user.name});
    }
}

// --- Runs --------------------------------------------------------------------------

RunResult runTool (const std::vector<std::string>& arguments, As who)
{
    auto& env = RepairEnvironment::get();
    if (who == As::root && !env.isRoot())
        throw std::runtime_error ("a run as root needs the tests to run as root");

    auto vector = argumentVector (env.tool, arguments);
    const auto child = [&]
    {
        if (who == As::user)
            becomeUser (env);
        // The tests may have been started in a folder the user cannot enter; "/" gives each run
        // the same starting point. Exit codes 125, 126 and 127 tell a failed chdir, drop and start
        // apart.
        if (::chdir ("/") != 0)
            ::_exit (125);
        char* const environment[]{nullptr};
        ::execve (env.tool.c_str(), vector.data(), environment);
        std::fprintf (stderr, "test could not start %s: %s\n", env.tool.c_str(), std::strerror (errno));
    };
    return runChild (child);
}

// Calls the tool's entry function in the forked child without an exec. `calls` is therefore the
// child's copy, and what it notes in ordinary memory does not reach the parent.
RunResult runWithCalls (const std::vector<std::string>& arguments, SystemCalls& calls, As who)
{
    auto& env = RepairEnvironment::get();
    if (who == As::root && !env.isRoot())
        throw std::runtime_error ("a run as root needs the tests to run as root");

    const std::string program = "MARLUME-Preset-Repair";
    auto vector = argumentVector (program, arguments);
    const auto child = [&]
    {
        if (who == As::user)
            becomeUser (env);
        // The count leaves out the closing null pointer, as argc does in main.
        const int status = runRepairTool (static_cast<int> (vector.size() - 1), vector.data(), calls);
        // _exit does not flush stdio, and output to a pipe is buffered, so without these two calls
        // the text would be lost.
        std::fflush (stdout);
        std::fflush (stderr);
        ::_exit (status);
    };
    return runChild (child);
}

std::vector<std::string> repairArguments()
{
    const auto& env = RepairEnvironment::get();
    if (env.isRoot())
        return {"--user", std::to_string (env.uid)};
    return {"--test-root", env.home};
}

// --- Trees -------------------------------------------------------------------------

void makeFolder (const std::string& path, mode_t mode, uid_t owner, gid_t group)
{
    // mkdir's mode is cut by the umask and chmod's is not: 0777 under a umask of 022 would end as
    // 0755. mkdir also fails on an existing path, so a leftover folder is noticed.
    require (::mkdir (path.c_str(), 0700) == 0, "mkdir " + path);
    require (::lchown (path.c_str(), owner, group) == 0, "chown " + path);
    require (::chmod (path.c_str(), mode) == 0, "chmod " + path);
}

void makeFile (const std::string& path, mode_t mode, uid_t owner, gid_t group)
{
    // O_EXCL refuses an existing file. Writing goes through this descriptor before the final
    // chmod, which is how even a file of mode 0000 gets its content.
    const int fd = ::open (path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    require (fd >= 0, "create " + path);
    const bool written = ::write (fd, "<preset/>", 9) == 9;
    ::close (fd);
    require (written, "write " + path);
    require (::lchown (path.c_str(), owner, group) == 0, "chown " + path);
    require (::chmod (path.c_str(), mode) == 0, "chmod " + path);
}

void makeLink (const std::string& target, const std::string& path)
{
    // The target is stored as text and not looked up, so links may dangle or point at each other.
    require (::symlink (target.c_str(), path.c_str()) == 0, "symlink " + path);
}

void makeFifo (const std::string& path, uid_t owner, gid_t group)
{
    require (::mkfifo (path.c_str(), 0644) == 0, "mkfifo " + path);
    require (::lchown (path.c_str(), owner, group) == 0, "chown " + path);
}

bool giveAcl (const std::string& path, bool defaultRules, uid_t user)
{
    // The kernel's xattr form of an ACL: a version word, then (tag, permissions,
    // id) entries sorted by tag: owner rwx, the named user rw-, group r--,
    // mask rw-, others r--.
    auto entry = [] (std::uint16_t tag, std::uint16_t permissions, std::uint32_t id)
    {
        // One entry is 8 bytes: 2 for the tag, 2 for the permissions, 4 for the id. With the
        // 4-byte version the five entries make a value of 44 bytes.
        std::string bytes (8, '\0');
        std::memcpy (bytes.data(), &tag, 2);
        std::memcpy (bytes.data() + 2, &permissions, 2);
        std::memcpy (bytes.data() + 4, &id, 4);
        return bytes;
    };
    // Marks entries that apply to no particular id; only the named-user entry carries a real one.
    constexpr std::uint32_t noId = 0xFFFFFFFF;
    const std::uint32_t version = 2;
    std::string blob (reinterpret_cast<const char*> (&version), 4);
    blob += entry (0x01, 7, noId) + entry (0x02, 6, user) + entry (0x04, 4, noId) + entry (0x10, 6, noId) + entry (0x20, 4, noId);

    const char* name = defaultRules ? "system.posix_acl_default" : "system.posix_acl_access";
    return ::setxattr (path.c_str(), name, blob.data(), blob.size(), 0) == 0;
}

bool hasAcl (const std::string& path, bool defaultRules)
{
    const char* name = defaultRules ? "system.posix_acl_default" : "system.posix_acl_access";
    // A size of 0 asks for the length alone. Any error, including an absent attribute, counts as
    // having no ACL.
    return ::lgetxattr (path.c_str(), name, nullptr, 0) >= 0;
}

bool setLockFlags (const std::string& path, unsigned flags)
{
    const int fd = ::open (path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    int value = 0;
    bool set = ::ioctl (fd, FS_IOC_GETFLAGS, &value) == 0;
    if (set)
    {
        // Adds to the flags read above, so those already set survive.
        value |= static_cast<int> (flags);
        set = ::ioctl (fd, FS_IOC_SETFLAGS, &value) == 0;
    }
    ::close (fd);
    return set;
}

struct stat inspect (const std::string& path)
{
    struct stat status;
    require (::lstat (path.c_str(), &status) == 0, "lstat " + path);
    return status;
}

bool exists (const std::string& path)
{
    // Any lstat failure gives false, while a dangling link counts as existing.
    struct stat status;
    return ::lstat (path.c_str(), &status) == 0;
}

std::vector<std::string> entryNames (const std::string& folder)
{
    std::vector<std::string> names;
    DIR* stream = ::opendir (folder.c_str());
    require (stream != nullptr, "opendir " + folder);
    while (const dirent* entry = ::readdir (stream))
        if (std::strcmp (entry->d_name, ".") != 0 && std::strcmp (entry->d_name, "..") != 0)
            names.emplace_back (entry->d_name);
    ::closedir (stream);
    // The order is whatever the folder yields, so callers should not depend on it.
    return names;
}

void removeTree (const std::string& path)
{
    struct stat status;
    // A missing path is no error, which lets callers clear a place without checking it first.
    if (::lstat (path.c_str(), &status) != 0)
        return;
    if (!S_ISDIR (status.st_mode))
    {
        require (::unlink (path.c_str()) == 0, "remove " + path);
        return;
    }
    // The flags go before the mode, because an immutable folder refuses chmod too.
    clearLockFlags (AT_FDCWD, path.c_str());
    ::chmod (path.c_str(), 0700);
    const int folder = ::open (path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    require (folder >= 0, "open " + path + " to remove it");
    removeEntries (folder);
    ::close (folder);
    require (::rmdir (path.c_str()) == 0, "remove folder " + path);
}

// --- Per-test tree -----------------------------------------------------------------

void RepairTreeTest::SetUp()
{
    // These are names only; the folders from `product` down are not created here, so a test can
    // build them damaged or leave them out.
    home = env.home;
    config = home + "/.config";
    maker = config + "/Application Support/brasswillow";
    product = maker + "/MARLUME";
    presets = product + "/Presets";
    user = presets + "/User";
    uncategorized = user + "/Uncategorized";

    removeTree (home);
    makeFolder (home, 0700, env.uid, env.gid);
    makeFolder (config, 0700, env.uid, env.gid);
    makeFolder (config + "/Application Support", 0755, env.uid, env.gid);
    makeFolder (maker, 0755, env.uid, env.gid);
}

void RepairTreeTest::TearDown()
{
    // Leaves an empty home behind, as RepairEnvironment::SetUp made it, so whatever runs next
    // finds the folder in place.
    removeTree (home);
    makeFolder (home, 0700, env.uid, env.gid);
}

namespace
{
// Registered before main() runs the tests.
[[maybe_unused]] const bool environmentRegistered = (RepairEnvironment::get(), true);
} // namespace
} // namespace marlume::repair::test
