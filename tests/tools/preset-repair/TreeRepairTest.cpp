// The repair of a preset tree, run through the built program: what it
// changes, what it must leave alone, and where it refuses.

#include "RepairTestSupport.h"

#include <linux/fs.h>
#include <unistd.h>

namespace marlume::repair::test
{
namespace
{
// Compares identity and metadata. The change time moves on any chmod, chown, new hard link or
// attribute change, so even a change that was put back again shows. The access time is left out,
// since merely reading is allowed.
bool sameInode (const struct stat& a, const struct stat& b)
{
    return a.st_ino == b.st_ino && a.st_mode == b.st_mode && a.st_uid == b.st_uid && a.st_gid == b.st_gid && a.st_nlink == b.st_nlink && a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

std::string readLink (const std::string& path)
{
    char target[4096];
    const ssize_t length = ::readlink (path.c_str(), target, sizeof (target));
    // readlink adds no terminator, so the length bounds the text. A failure gives an empty string,
    // which matches none of the expected targets.
    return length < 0 ? std::string() : std::string (target, static_cast<size_t> (length));
}

// Picks the strongest identity available, in step with repairArguments, which passes "--user" as
// root and "--test-root" otherwise.
As runner()
{
    return RepairEnvironment::get().isRoot() ? As::root : As::user;
}

// buildDamagedTree makes the tree and records the items that must not change; expectRepaired
// checks the result against that record, so it has to come after the build and the run.
class TreeRepair : public RepairTreeTest
{
protected:
    /** A user folder in bad shape. With `rootItems` (needs root) some of it
        belongs to root, as after a copy made with administrator rights. */
    void buildDamagedTree (bool rootItems)
    {
        const uid_t owner = rootItems ? 0 : env.uid;
        const gid_t group = rootItems ? 0 : env.gid;

        makeFolder (product, 0755, env.uid, env.gid);
        makeFolder (presets, 0755, env.uid, env.gid);
        makeFolder (user, 0777, env.uid, env.gid);
        // Set before the folder is filled, because items created in a folder with default rules
        // inherit them. Files then start with an access ACL, and subfolders with a default one as
        // well.
        giveAcl (user, true, env.uid);

        makeFile (user + "/Root Owned.marlumepreset", 0644, owner, group);
        // A file system without ACLs refuses them; the rest of the tree
        // still shows the repair.
        giveAcl (user + "/Root Owned.marlumepreset", false, env.uid);
        makeFile (user + "/Categories.xml", 0664, owner, group);
        makeFile (user + "/Favorites.xml", 0666, env.uid, env.gid);
        // A name that is nothing but the extension still counts as a preset, while the ".bak" name
        // below must be left alone.
        makeFile (user + "/.marlumepreset", 0644, env.uid, env.gid);
        makeFile (user + "/Keep.marlumepreset.bak", 0644, env.uid, env.gid);
        // A walk that followed these two links would circle back through the parent or leave for
        // the whole system.
        makeLink ("..", user + "/loop");
        makeLink ("/", user + "/root");

        // As root, mode 0700 shuts the user out of this root-owned folder. Without root items it
        // is 0755, so there is still a mode to repair.
        makeFolder (user + "/Bass", rootItems ? 0700 : 0755, owner, group);
        makeFile (user + "/Bass/Sub Bass.marlumepreset", 0644, env.uid, env.gid);
        // The two links point at each other, so resolving either one never reaches a file.
        makeLink ("b", user + "/Bass/a");
        makeLink ("a", user + "/Bass/b");

        makeFolder (user + "/Locked", 0700, env.uid, env.gid);
        makeFile (user + "/Locked/Inside.marlumepreset", 0666, env.uid, env.gid);
        // Closed only after the file is inside, since an ordinary user could not create anything
        // in a folder of mode 0.
        ASSERT_EQ (::chmod ((user + "/Locked").c_str(), 0), 0);

        // The set-user-ID bit has to go too: expectRepaired compares all of 07777 with 0700.
        makeFolder (user + "/Pads", 04755, env.uid, env.gid);
        makeFile (user + "/Pads/Closed.marlumepreset", 0000, env.uid, env.gid);
        makeFile (user + "/Pads/notes.txt", 0644, owner, group);
        // Opening a FIFO for reading normally waits for a writer, so a run that did so carelessly
        // would hit the time limit.
        makeFifo (user + "/Pads/fifo", env.uid, env.gid);
        makeFile (user + "/Pads/Linked.marlumepreset", 0644, owner, group);
        // A second name outside the preset tree raises the link count to 2. Changing this preset
        // would change the file under the other name as well, so it is expected to stay as it is.
        ASSERT_EQ (::link ((user + "/Pads/Linked.marlumepreset").c_str(), (home + "/Linked elsewhere").c_str()), 0);

        // Taken after everything is built: link() moves the change time and count of the linked
        // file, and creating the product folder alters `maker`.
        for (const char* name : {"/Keep.marlumepreset.bak", "/loop", "/root", "/Bass/a", "/Bass/b",
                                 "/Pads/notes.txt", "/Pads/fifo", "/Pads/Linked.marlumepreset"})
            untouched.emplace_back (user + name, inspect (user + name));
        untouched.emplace_back (maker, inspect (maker));
        untouched.emplace_back (config, inspect (config));
        systemRoot = inspect ("/");
    }

    void expectRepaired()
    {
        // `uncategorized` is not part of the damaged tree, so finding it here shows that the run
        // created it.
        for (const auto& folder : {product, presets, user, user + "/Bass", user + "/Locked", user + "/Pads", uncategorized})
        {
            const auto status = inspect (folder);
            EXPECT_TRUE (S_ISDIR (status.st_mode)) << folder;
            EXPECT_EQ (status.st_mode & 07777, 0700u) << folder;
            EXPECT_EQ (status.st_uid, env.uid) << folder;
            EXPECT_EQ (status.st_gid, env.gid) << folder;
            EXPECT_FALSE (hasAcl (folder, false)) << folder;
            EXPECT_FALSE (hasAcl (folder, true)) << folder;
        }

        for (const char* name : {"/Root Owned.marlumepreset", "/Categories.xml", "/Favorites.xml", "/.marlumepreset",
                                 "/Bass/Sub Bass.marlumepreset", "/Locked/Inside.marlumepreset",
                                 "/Pads/Closed.marlumepreset"})
        {
            const auto status = inspect (user + name);
            EXPECT_EQ (status.st_mode & 07777, 0600u) << name;
            EXPECT_EQ (status.st_uid, env.uid) << name;
            EXPECT_EQ (status.st_gid, env.gid) << name;
            // Default rules exist on folders alone, so a file needs just the access check.
            EXPECT_FALSE (hasAcl (user + name, false)) << name;
        }

        for (const auto& [path, before] : untouched)
            EXPECT_TRUE (sameInode (before, inspect (path))) << path << " was changed";
        // Other processes can add or remove entries in "/" during the test, which would move its
        // change time, so only owner, group and mode are compared.
        const auto rootNow = inspect ("/");
        EXPECT_EQ (rootNow.st_uid, systemRoot.st_uid);
        EXPECT_EQ (rootNow.st_gid, systemRoot.st_gid);
        EXPECT_EQ (rootNow.st_mode, systemRoot.st_mode);
        EXPECT_EQ (readLink (user + "/loop"), "..");
        EXPECT_EQ (readLink (user + "/root"), "/");
        EXPECT_EQ (readLink (user + "/Bass/a"), "b");
        EXPECT_TRUE (entryNames (uncategorized).empty()) << "the access check leaves nothing behind";
    }

    std::vector<std::pair<std::string, struct stat>> untouched;
    struct stat systemRoot
    {
    };
};

TEST_F (TreeRepair, RootOwnedDamageNeedsRootAndTheRootRunRestoresIt)
{
    if (!env.isRoot())
    {
        GTEST_SKIP() << "root-owned damage needs the tests to run as root";
    }

    buildDamagedTree (true);

    // The launcher's first run, as the user: the first root-owned item stops
    // it, whichever the folder lists first, and asks for more rights.
    const auto asUser = runTool (repairArguments(), As::user);
    // Status 77 goes with a refused permission here, where the other refusals in these tests end
    // with 1.
    EXPECT_EQ (asUser.status, 77);
    EXPECT_EQ (asUser.err, "Restore preset folder ownership: Operation not permitted\n");
    EXPECT_EQ (asUser.out, "");

    // Works on the tree as the user's run left it, perhaps partly repaired. The snapshots were
    // taken before both runs, so expectRepaired covers the two together.
    const auto asRoot = runTool (repairArguments(), As::root);
    EXPECT_EQ (asRoot.status, 0) << asRoot.err;
    EXPECT_EQ (asRoot.out, successLine);
    EXPECT_EQ (asRoot.err, "");
    expectRepaired();
}

TEST_F (TreeRepair, TheUserRepairsDamageItOwns)
{
    // Also runs when the tests are root: the items then belong to the test user, and the child
    // drops to that user first.
    buildDamagedTree (false);

    const auto result = runTool (repairArguments(), As::user);
    EXPECT_EQ (result.status, 0) << result.err;
    EXPECT_EQ (result.out, successLine);
    EXPECT_EQ (result.err, "");
    expectRepaired();
}

TEST_F (TreeRepair, TheAccessCheckRunsAsTheUserAfterARootRepair)
{
    if (!env.isRoot())
    {
        GTEST_SKIP() << "needs root";
    }

    // With mode 0700 and root as owner, .config can be passed by root but not by the user. The
    // repair itself succeeds, and only access through the full path as the user fails.
    ASSERT_EQ (::lchown (config.c_str(), 0, 0), 0);

    const auto result = runTool (repairArguments(), As::root);
    // The same status as a refused change, although this run already had root's rights.
    EXPECT_EQ (result.status, 77);
    EXPECT_EQ (result.err, "Verify access through the original preset path: Permission denied\n");
    EXPECT_EQ (result.out, "");

    // Seen from the test process, which is root and can still pass .config.
    const auto folder = inspect (uncategorized);
    EXPECT_EQ (folder.st_uid, env.uid) << "the walk created the folder for the user";
    EXPECT_EQ (folder.st_mode & 07777, 0700u);
    EXPECT_TRUE (entryNames (uncategorized).empty());
}

TEST_F (TreeRepair, AMissingMakerFolderIsNeverCreated)
{
    removeTree (maker);

    const auto result = runTool (repairArguments(), runner());
    EXPECT_EQ (result.status, 1);
    EXPECT_EQ (result.err, "Open preset folder: No such file or directory\n");
    // The parent being empty shows that neither the maker's folder nor anything below it was made.
    EXPECT_TRUE (entryNames (config + "/Application Support").empty());
}

TEST_F (TreeRepair, AChainFolderThatIsNoFolderEndsTheRunUntouched)
{
    makeFolder (product, 0755, env.uid, env.gid);
    makeFolder (home + "/elsewhere", 0755, env.uid, env.gid);
    makeLink (home + "/elsewhere", presets);
    // Taken once the target is complete, so any later change to it comes from the run.
    const auto target = inspect (home + "/elsewhere");

    auto result = runTool (repairArguments(), runner());
    EXPECT_EQ (result.status, 1);
    EXPECT_EQ (result.err, "Open preset folder without following links: Not a directory\n");
    EXPECT_TRUE (sameInode (target, inspect (home + "/elsewhere")));
    // A run that went through the link would have put its "User" folder here.
    EXPECT_TRUE (entryNames (home + "/elsewhere").empty());

    // Removes the link itself; a plain file then takes the same place and must lead to the same
    // message.
    ASSERT_EQ (::unlink (presets.c_str()), 0);
    makeFile (presets, 0644, env.uid, env.gid);
    result = runTool (repairArguments(), runner());
    EXPECT_EQ (result.status, 1);
    EXPECT_EQ (result.err, "Open preset folder without following links: Not a directory\n");
    EXPECT_EQ (inspect (presets).st_mode & 07777, 0644u);
}

TEST_F (TreeRepair, SixteenLevelsAreWalkedAndTheSeventeenthEndsTheRun)
{
    makeFolder (product, 0700, env.uid, env.gid);
    makeFolder (presets, 0700, env.uid, env.gid);
    makeFolder (user, 0700, env.uid, env.gid);
    std::string folder = user;
    // `folder` grows with each pass, from user/d1 to user/d1/d2 and on to the path ending in d16.
    // The "User" folder itself is not counted as a level.
    for (int level = 1; level <= 16; ++level)
        makeFolder (folder += "/d" + std::to_string (level), 0755, env.uid, env.gid);

    // The deepest allowed tree must succeed before one more level is added, which pins the limit
    // from both sides.
    auto result = runTool (repairArguments(), runner());
    EXPECT_EQ (result.status, 0) << result.err;
    EXPECT_EQ (inspect (folder).st_mode & 07777, 0700u) << "the 16th level is repaired";

    const std::string seventeenth = folder + "/d17";
    makeFolder (seventeenth, 0755, env.uid, env.gid);
    makeFile (seventeenth + "/Deep.marlumepreset", 0644, env.uid, env.gid);

    result = runTool (repairArguments(), runner());
    EXPECT_EQ (result.status, 1);
    EXPECT_EQ (result.err, "Preset folder nesting exceeds the repair limit\n");
    EXPECT_EQ (inspect (seventeenth).st_mode & 07777, 0700u) << "the 17th level itself is repaired";
    // The preset keeps 0644 because the run ends before it looks inside d17.
    EXPECT_EQ (inspect (seventeenth + "/Deep.marlumepreset").st_mode & 07777, 0644u) << "but not walked";
}

TEST_F (TreeRepair, AHomeFolderOfAnotherOwnerIsRefused)
{
    if (!env.isRoot())
    {
        GTEST_SKIP() << "needs root";
    }

    ASSERT_EQ (::lchown (home.c_str(), 0, 0), 0);
    // Mode 0755 still lets the user enter and read the home, so the refusal comes from the owner
    // and not from a lack of access.
    ASSERT_EQ (::chmod (home.c_str(), 0755), 0);

    // Root is refused as well: its rights do not override the owner check, and the status is 1
    // rather than 77.
    for (As who : {As::root, As::user})
    {
        const auto result = runTool (repairArguments(), who);
        EXPECT_EQ (result.status, 1);
        EXPECT_EQ (result.err, "Unexpected user folder owner\n");
    }
    // The check comes before the walk, so no product folder has been created.
    EXPECT_FALSE (exists (product));
}

TEST_F (TreeRepair, SystemLockedItemsAreLeftAloneOrStopTheRepair)
{
    if (!env.isRoot())
    {
        GTEST_SKIP() << "lock flags need root";
    }

    makeFolder (product, 0700, env.uid, env.gid);
    makeFolder (presets, 0700, env.uid, env.gid);
    makeFolder (user, 0700, env.uid, env.gid);
    makeFile (user + "/Appending.marlumepreset", 0644, 0, 0);
    makeFile (user + "/Sealed.marlumepreset", 0000, env.uid, env.gid);
    // If one flag is refused after the other was set, the skip is still clean, since TearDown
    // removes the tree through removeTree, which clears the flags.
    if (!setLockFlags (user + "/Appending.marlumepreset", FS_APPEND_FL) || !setLockFlags (user + "/Sealed.marlumepreset", FS_IMMUTABLE_FL))
    {
        GTEST_SKIP() << "this file system refuses lock flags; the fake layer covers them";
    }
    // Recorded after the flags are set, because setting them moves the change time.
    const auto appending = inspect (user + "/Appending.marlumepreset");
    const auto sealed = inspect (user + "/Sealed.marlumepreset");

    // The user cannot read the flags of a file it may not read: it goes on
    // as if there were none, and the kernel refuses the change.
    auto result = runTool (repairArguments(), As::user);
    EXPECT_EQ (result.status, 77);
    // The append-only file is root's but has mode 0644, so the user can read its flags and pass
    // over it. The sealed one has mode 0000 and is the one that stops the run, whichever is listed
    // first.
    EXPECT_EQ (result.err, "Restore private preset access rules: Operation not permitted\n");

    // Root reads them and leaves locked files as they are.
    result = runTool (repairArguments(), As::root);
    EXPECT_EQ (result.status, 0) << result.err;
    EXPECT_TRUE (sameInode (appending, inspect (user + "/Appending.marlumepreset")));
    EXPECT_TRUE (sameInode (sealed, inspect (user + "/Sealed.marlumepreset")));

    // A locked file can be skipped, but a locked folder ends the run, even for root.
    makeFolder (user + "/Frozen", 0755, env.uid, env.gid);
    ASSERT_TRUE (setLockFlags (user + "/Frozen", FS_IMMUTABLE_FL));
    result = runTool (repairArguments(), As::root);
    EXPECT_EQ (result.status, 1);
    EXPECT_EQ (result.err, "A system-locked preset folder cannot be repaired\n");
    // The mode is still the one given at creation, so the folder was refused before any change to
    // it.
    EXPECT_EQ (inspect (user + "/Frozen").st_mode & 07777, 0755u);
}
} // namespace
} // namespace marlume::repair::test
