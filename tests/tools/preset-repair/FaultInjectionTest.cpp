// The repair's code run in a child process with single system calls failed,
// rerouted or made to report what a race or another file system would: the
// cases no real tree can set up on demand.

#include "RepairTestSupport.h"

#include <cerrno>
#include <optional>
#include <string_view>
#include <tuple>

#include <linux/fs.h>

namespace marlume::repair::test
{
namespace
{
/** The real calls, with the faults a test switches on. */
class FaultyCalls : public SystemCalls
{
public:
    // The access check
    bool swapFolderBeforeCheck = false;
    // Unset, writes go through. Set, the value is returned with nothing written: -1 is a failed
    // write, and a small count is a short one.
    std::optional<ssize_t> writeResult;
    int writeError = 0;
    // For this and the rename fault, 0 means off and any other value is the errno to fail with.
    int replacementError = 0;
    int renameError = 0;

    // The walk
    std::optional<ino_t> lockedInode;
    // Reported by `readLockFlags` for the descriptor whose inode matches `lockedInode`; the flags
    // on the real file aren't touched.
    unsigned lockedFlags = 0;
    // This name and the two after it are matched against the entry name passed to `fstatat`,
    // without its folder, so a test needs names that are unique in the tree.
    std::string mountedEntry;
    std::string entryClaimedRegular;
    std::string entryClaimedFolder;
    std::string repeatedEntry;
    int repeats = 0;

    int open (const char* path, int flags) override
    {
        // Moves the repaired folder aside and puts another in its place, as
        // a second program could between the walk and the check.
        if (swapFolderBeforeCheck && std::string_view (path).ends_with ("/Uncategorized"))
        {
            const std::string moved = std::string (path) + " (moved)";
            if (::rename (path, moved.c_str()) != 0 || ::mkdir (path, 0700) != 0)
                return -1;
        }
        return SystemCalls::open (path, flags);
    }

    int openat (int folder, const char* name, int flags, mode_t mode) override
    {
        // Only the second file of the access check has this ending, so the first is really created
        // and there is something to clean up.
        if (replacementError != 0 && std::string_view (name).ends_with ("-replace"))
            return fail (replacementError);
        return SystemCalls::openat (folder, name, flags, mode);
    }

    ssize_t write (int fd, const void* data, size_t size) override
    {
        if (!writeResult)
            return SystemCalls::write (fd, data, size);
        // A short write leaves `writeError` at 0, so the caller can't take its error text from
        // errno.
        errno = writeError;
        return *writeResult;
    }

    int renameat (int fromFolder, const char* from, int toFolder, const char* to) override
    {
        if (renameError != 0)
            return fail (renameError);
        return SystemCalls::renameat (fromFolder, from, toFolder, to);
    }

    /** Lists the entry `repeatedEntry` `repeats` times in all: a folder of
        that many entries without making them on disk. */
    dirent* readdir (DIR* stream) override
    {
        // With `repeats` at 3, the real read returns the entry once and sets the counter to 2, and
        // the next two calls return it again. The same pointer can be handed out because the
        // stream isn't read in between, and a later read is what may overwrite it.
        if (repeatsLeft > 0)
        {
            --repeatsLeft;
            return repeating;
        }
        dirent* entry = SystemCalls::readdir (stream);
        if (entry != nullptr && entry->d_name == repeatedEntry)
        {
            repeating = entry;
            repeatsLeft = repeats - 1;
        }
        return entry;
    }

    int fstatat (int folder, const char* name, struct stat& status, int flags) override
    {
        // The real call goes first, and a fault changes only a successful result, so real errors
        // still come through.
        const int result = SystemCalls::fstatat (folder, name, status, flags);
        // Flipping one bit is enough to make the device differ from that of the parent folder.
        if (result == 0 && name == mountedEntry)
            status.st_dev ^= 1;
        // Only the type bits are replaced; permissions, owner and inode stay those of the real
        // entry.
        if (result == 0 && name == entryClaimedRegular)
            status.st_mode = (status.st_mode & ~S_IFMT) | S_IFREG;
        if (result == 0 && name == entryClaimedFolder)
            status.st_mode = (status.st_mode & ~S_IFMT) | S_IFDIR;
        return result;
    }

    int readLockFlags (int fd, unsigned& flags) override
    {
        struct stat status;
        // Matched by inode because only a descriptor is available here, with no name. With no
        // inode set, the test stops at once and the real flags are read.
        if (lockedInode && ::fstat (fd, &status) == 0 && status.st_ino == *lockedInode)
        {
            flags = lockedFlags;
            return 0;
        }
        return SystemCalls::readLockFlags (fd, flags);
    }

private:
    dirent* repeating = nullptr;
    int repeatsLeft = 0;

    // Fails the way a system call does, with the reason in errno and -1 as the result.
    static int fail (int error)
    {
        errno = error;
        return -1;
    }
};

As runner()
{
    // As root the tool repairs as root and drops to the user for the check.
    return RepairEnvironment::get().isRoot() ? As::root : As::user;
}

class FaultInjection : public RepairTreeTest
{
protected:
    void SetUp() override
    {
        RepairTreeTest::SetUp();
        // "Uncategorized" isn't made here: the repair creates it, except where a test does so
        // itself.
        for (const auto& folder : {product, presets, user})
            makeFolder (folder, 0700, env.uid, env.gid);
    }

    // The shared prefix finds leftover files of the access check whatever the rest of their names.
    // Used where a folder may hold other things or have been moved.
    bool probesLeft (const std::string& folder) const
    {
        for (const auto& name : entryNames (folder))
            if (name.starts_with (".marlume-access-"))
                return true;
        return false;
    }
};

TEST_F (FaultInjection, AFailedAccessCheckLeavesNoProbeBehind)
{
    // Each row fails one step of the check. Permission errors, EACCES and EPERM, are expected to
    // end with status 77 and other errors with 1; a short write is reported as an input/output
    // error. The lambdas capture nothing, so they fit a plain function pointer.
    const struct
    {
        const char* what;
        void (*configure) (FaultyCalls&);
        int status;
        std::string error;
    } cases[]{
        {"write refused", [] (FaultyCalls& c)
         { c.writeResult = -1; c.writeError = ENOSPC; },
         1,
         "Verify writing a preset: No space left on device\n"},
        {"short write", [] (FaultyCalls& c)
         { c.writeResult = 3; },
         1,
         "Verify writing a preset: Input/output error\n"},
        {"second file refused", [] (FaultyCalls& c)
         { c.replacementError = EACCES; },
         77,
         "Verify temporary preset creation: Permission denied\n"},
        {"rename refused", [] (FaultyCalls& c)
         { c.renameError = EPERM; },
         77,
         "Verify atomic preset replacement: Operation not permitted\n"},
        {"rename failed", [] (FaultyCalls& c)
         { c.renameError = EIO; },
         1,
         "Verify atomic preset replacement: Input/output error\n"},
    };

    for (const auto& c : cases)
    {
        // A new object for each row, so one row's fault can't carry over to the next.
        FaultyCalls calls;
        c.configure (calls);
        const auto result = runWithCalls (repairArguments(), calls, runner());
        EXPECT_EQ (result.status, c.status) << c.what;
        EXPECT_EQ (result.err, c.error) << c.what;
        EXPECT_EQ (result.out, "") << c.what;
        EXPECT_TRUE (entryNames (uncategorized).empty()) << c.what << ": the probe or its replacement is left";
    }

    // The same code with nothing failed passes: the faults above are what failed.
    FaultyCalls calls;
    const auto result = runWithCalls (repairArguments(), calls, runner());
    EXPECT_EQ (result.status, 0) << result.err;
    EXPECT_EQ (result.out, successLine);
}

TEST_F (FaultInjection, TheWalkSeesAtMostOneHundredThousandEntries)
{
    // Every entry below "User" counts, whatever its kind: "Uncategorized",
    // "Many" and 99,998 listings of the one pipe in it make 100,000.
    makeFolder (uncategorized, 0700, env.uid, env.gid);
    makeFolder (user + "/Many", 0700, env.uid, env.gid);
    makeFifo (user + "/Many/entry", env.uid, env.gid);

    // The two rows sit on either side of the limit: 1 + 1 + 99,998 is exactly 100,000 and passes,
    // and one more listing makes 100,001 and is refused.
    for (const auto& [repeats, status, error] : {std::tuple (99998, 0, std::string()),
                                                 std::tuple (99999, 1, std::string ("Preset folder exceeds the repair limit\n"))})
    {
        FaultyCalls calls;
        calls.repeatedEntry = "entry";
        calls.repeats = repeats;
        const auto result = runWithCalls (repairArguments(), calls, runner());
        EXPECT_EQ (result.status, status) << repeats;
        EXPECT_EQ (result.err, error) << repeats;
    }
}

TEST_F (FaultInjection, AFolderSwappedBeforeTheCheckIsNotTrusted)
{
    FaultyCalls calls;
    calls.swapFolderBeforeCheck = true;
    const auto result = runWithCalls (repairArguments(), calls, runner());
    EXPECT_EQ (result.status, 1);
    EXPECT_EQ (result.err, "The preset folder changed during repair; save again\n");
    // Both places are searched, the folder put in by the swap and the original under its new name,
    // since a probe could have been left in either.
    EXPECT_FALSE (probesLeft (uncategorized));
    EXPECT_FALSE (probesLeft (uncategorized + " (moved)"));
}

TEST_F (FaultInjection, LockFlagsStopAFolderAndSpareAFile)
{
    makeFile (user + "/Locked.marlumepreset", 0644, env.uid, env.gid);
    makeFile (user + "/Open.marlumepreset", 0644, env.uid, env.gid);
    makeFolder (user + "/Frozen", 0755, env.uid, env.gid);

    for (unsigned flag : {unsigned (FS_IMMUTABLE_FL), unsigned (FS_APPEND_FL)})
    {
        FaultyCalls calls;
        calls.lockedInode = inspect (user + "/Locked.marlumepreset").st_ino;
        calls.lockedFlags = flag;
        // Taken before the run as the baseline for the change time compared below.
        const auto locked = inspect (user + "/Locked.marlumepreset");

        auto result = runWithCalls (repairArguments(), calls, runner());
        ASSERT_EQ (result.status, 0) << result.err;
        EXPECT_EQ (inspect (user + "/Locked.marlumepreset").st_mode & 07777, 0644u);
        // The mode alone wouldn't show a chmod to the same value or a change of owner, but either
        // would move the change time.
        EXPECT_EQ (inspect (user + "/Locked.marlumepreset").st_ctim.tv_nsec, locked.st_ctim.tv_nsec);
        // The unlocked neighbour is tightened from 0644 to 0600, so the locked file was passed
        // over and the walk went on.
        EXPECT_EQ (inspect (user + "/Open.marlumepreset").st_mode & 07777, 0600u);

        // In the run above this folder wasn't locked and may have been given another mode. Putting
        // 0755 back lets the last check of the loop show that the locked folder was left alone.
        ASSERT_EQ (::chmod ((user + "/Frozen").c_str(), 0755), 0);
        // The lock moves from the file to the folder, and the expected result changes with it: a
        // locked file is skipped, a locked folder stops the repair.
        calls.lockedInode = inspect (user + "/Frozen").st_ino;
        result = runWithCalls (repairArguments(), calls, runner());
        EXPECT_EQ (result.status, 1);
        EXPECT_EQ (result.err, "A system-locked preset folder cannot be repaired\n");
        EXPECT_EQ (inspect (user + "/Frozen").st_mode & 07777, 0755u);
    }
}

TEST_F (FaultInjection, EntriesThatAreNotWhatTheWalkSawAreRefused)
{
    makeFolder (user + "/Mounted", 0755, env.uid, env.gid);
    makeFolder (home + "/outside folder", 0755, env.uid, env.gid);
    makeFile (home + "/outside.marlumepreset", 0644, env.uid, env.gid);
    makeLink (home + "/outside folder", user + "/Folder trap");
    makeLink (home + "/outside.marlumepreset", user + "/Trap.marlumepreset");
    // State of the link targets before any run. Both links stay in the tree for all three cases,
    // and nothing may reach through them to these two.
    const auto outsideFolder = inspect (home + "/outside folder");
    const auto outsideFile = inspect (home + "/outside.marlumepreset");

    // Each row falsifies one entry in what the walk is told, while the tree on disk stays the
    // same. The last row leaves the refusal to the open itself: the link is claimed to be a
    // folder, but opening it without following fails.
    const struct
    {
        const char* what;
        void (*configure) (FaultyCalls&);
        std::string error;
    } cases[]{
        {"another file system", [] (FaultyCalls& c)
         { c.mountedEntry = "Mounted"; },
         "Refusing a mounted preset subfolder\n"},
        // A link put in place of a checked file: the metadata open takes the
        // link itself, and the type check refuses it.
        {"link for a file", [] (FaultyCalls& c)
         { c.entryClaimedRegular = "Trap.marlumepreset"; },
         "Refusing an unexpected filesystem entry\n"},
        {"link for a folder", [] (FaultyCalls& c)
         { c.entryClaimedFolder = "Folder trap"; },
         "Open preset folder without following links: Not a directory\n"},
    };

    for (const auto& c : cases)
    {
        FaultyCalls calls;
        c.configure (calls);
        const auto result = runWithCalls (repairArguments(), calls, runner());
        EXPECT_EQ (result.status, 1) << c.what;
        EXPECT_EQ (result.err, c.error) << c.what;
        // Change time and mode are checked together, so even a change that put the same mode back
        // would be noticed.
        EXPECT_EQ (inspect (home + "/outside folder").st_ctim.tv_nsec, outsideFolder.st_ctim.tv_nsec) << c.what;
        EXPECT_EQ (inspect (home + "/outside folder").st_mode & 07777, 0755u) << c.what;
        EXPECT_EQ (inspect (home + "/outside.marlumepreset").st_ctim.tv_nsec, outsideFile.st_ctim.tv_nsec) << c.what;
        EXPECT_EQ (inspect (home + "/outside.marlumepreset").st_mode & 07777, 0644u) << c.what;
    }
}
} // namespace
} // namespace marlume::repair::test
